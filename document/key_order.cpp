#include "document/key_order.h"

// String keys compare character by character where they first differ:
// letters by code point, a non-letter before a letter, and otherwise the
// runs of digits that start there by value (then by length, then by code
// point). Pure ASCII keys, the usual case, compare their bytes in place with
// class tables, and most comparisons between them never reach the bytes at
// all: each carries codes for its first characters (see codeCharacters).
// Other keys are decoded as they are compared, in place as well.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "document/byte_sets.h"
#include "document/unicode_tables.h"
#include "document/utf8_decode.h"

namespace document {
namespace {

// Rank of each kind where numbers tie or kinds are not comparable.
enum Rank : std::uint8_t {
  kRankBoolean = 1,
  kRankSigned = 2,
  kRankUnsigned = 3,
  kRankFloat = 4,
  kRankNull = 5,
  kRankString = 6,
};

// Character codes of ASCII keys. Equal codes at a position mean equal
// bytes. In ascending order:
//   0          end of the key
//   1 .. 66    the other characters, by code point
//   67 .. 166  a digit at most 9 places from the end of its run, by its
//              magnitude: a "0" that only zeros precede in its run (a
//              leading zero) by the count of significant digits of the run
//              from there (0 for a run of zeros), any other digit by its
//              distance from the run's end; within one magnitude the
//              leading zero first, then the other digits by value
//   167 .. 176 a digit further from its run's end (its value may wrap)
//   177 .. 228 letters, by code point
// Where the codes of two keys first differ, the bytes before them are
// equal: a run that began earlier began at the same place in both keys,
// and a leading zero in one key meets a leading zero or a digit other than
// "0" in the other. The same digit in both (two leading zeros among them)
// means equal bytes of runs that differ further on: the order lies where
// the bytes first differ, and the comparison walks on to there. Otherwise
// the bytes differ. Digits of the same magnitude that are not leading zeros
// stand in runs of the same remaining length, which compare as their digits
// do; digits of different magnitudes settle by magnitude, the value of a
// leading zero's run being that of its significant digits. A leading zero
// against a digit of its own magnitude, and a long-run digit, settle
// nothing: the bytes decide.
constexpr std::uint8_t kCodeFirstDigit = 67;
constexpr std::size_t kDigitCodesPerMagnitude = 11;  // a leading zero, then 0 to 9
constexpr std::size_t kLongestCodedRun = 9;
constexpr std::uint8_t kCodeFirstLongRunDigit = 167;
constexpr std::uint8_t kCodeFirstLetter = 177;

// slot 0 is the leading zero, slot 1 + d the digit d.
constexpr std::uint8_t digitCode(std::size_t magnitude, std::size_t slot) {
  return magnitude == 0
             ? kCodeFirstDigit
             : static_cast<std::uint8_t>(kCodeFirstDigit + 1 + (magnitude - 1) * kDigitCodesPerMagnitude + slot);
}

constexpr std::array<std::uint8_t, 128> makeCharacterCodes() {
  std::array<std::uint8_t, 128> codes{};
  std::uint8_t other = 1;
  std::uint8_t letter = kCodeFirstLetter;
  for (std::size_t c = 0; c < 128; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (isAsciiLetter(b)) {
      codes[c] = letter++;
    } else if (!isAsciiDigit(b)) {
      codes[c] = other++;
    }
  }
  return codes;
}
constexpr std::array<std::uint8_t, 128> kCharacterCodes = makeCharacterCodes();

// What a code tells the comparison about the digit it stands for.
struct CodeMeaning {
  bool digit = false;  // a digit within reach of its run's end
  bool leadingZero = false;
  bool neverSettles = false;
  std::uint8_t magnitude = 0;
  std::uint8_t value = 0;
};

constexpr std::array<CodeMeaning, 256> makeCodeMeanings() {
  std::array<CodeMeaning, 256> meanings{};
  for (std::size_t d = 0; d < 10; ++d) meanings[kCodeFirstLongRunDigit + d].neverSettles = true;
  for (std::size_t magnitude = 0; magnitude <= kLongestCodedRun; ++magnitude) {
    CodeMeaning& zero = meanings[digitCode(magnitude, 0)];
    zero.digit = true;
    zero.leadingZero = true;
    zero.magnitude = static_cast<std::uint8_t>(magnitude);
    if (magnitude == 0) continue;
    for (std::size_t d = 0; d < 10; ++d) {
      CodeMeaning& m = meanings[digitCode(magnitude, 1 + d)];
      m.digit = true;
      m.magnitude = static_cast<std::uint8_t>(magnitude);
      m.value = static_cast<std::uint8_t>(d);
    }
  }
  return meanings;
}
constexpr std::array<CodeMeaning, 256> kCodeMeanings = makeCodeMeanings();

// Whether the first differing codes x and y of two keys settle their order.
constexpr bool codesSettle(std::uint8_t x, std::uint8_t y) {
  const CodeMeaning& mx = kCodeMeanings[x];
  const CodeMeaning& my = kCodeMeanings[y];
  if (mx.neverSettles || my.neverSettles) return false;
  if (!mx.digit || !my.digit) return true;
  if (mx.leadingZero || my.leadingZero) return mx.magnitude != my.magnitude;
  return mx.magnitude == my.magnitude || mx.value != my.value;
}

bool allAscii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Length of the common prefix of a and b from `from` on, both at least
// count bytes long.
[[gnu::always_inline]] inline std::size_t commonPrefix(const char* a, const char* b, std::size_t from,
                                                       std::size_t count) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= count; i += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
    if (i < count && count >= 8) {
      // The last eight bytes, which overlap some found equal already.
      const std::size_t last = count - 8;
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + last, 8);
      std::memcpy(&y, b + last, 8);
      return x == y ? count : last + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

SortKey classify(const Value& key, std::uint32_t entry) {
  SortKey k{};
  k.entry = entry;
  k.rank = kRankNull;
  switch (key.kind()) {
    case Kind::Boolean:
      k.rank = kRankBoolean;
      k.number = key.asBool() ? 1.0 : 0.0;
      k.detail = key.asBool() ? 1 : 0;
      break;
    case Kind::Signed:
      k.rank = kRankSigned;
      k.number = static_cast<double>(key.asSigned());
      k.detail = static_cast<std::uint64_t>(key.asSigned());
      break;
    case Kind::Unsigned:
      k.rank = kRankUnsigned;
      k.number = static_cast<double>(key.asUnsigned());
      k.detail = key.asUnsigned();
      break;
    case Kind::Float:
      k.rank = kRankFloat;
      k.number = key.asFloat();
      break;
    case Kind::String: {
      const std::string_view text = key.asString();
      k.rank = kRankString;
      k.text = text.data();
      k.detail = text.size();
      k.ascii = allAscii(text);
      break;
    }
    default:
      // Null; collections never stand as keys, and would sort with null.
      break;
  }
  return k;
}

bool isAsciiString(const SortKey& k) { return k.rank == kRankString && k.ascii; }

// Fills the codes of an ASCII key from position skip on (they start as 0). nonZeroBefore
// tells whether a digit other than "0" stands in the run of digits that
// ends just before skip (all keys share those bytes).
void codeCharacters(SortKey& k, std::size_t skip, bool nonZeroBefore) {
  const auto* s = reinterpret_cast<const unsigned char*>(k.text);
  const std::size_t size = k.detail;
  const std::size_t end = std::min(size, skip + SortKey::kCodedChars);
  unsigned char codes[SortKey::kCodedChars] = {};
  std::size_t p = skip;
  while (p < end) {
    const unsigned char c = s[p];
    if (!isAsciiDigit(c)) {
      codes[p - skip] = kCharacterCodes[c];
      nonZeroBefore = false;
      ++p;
      continue;
    }
    // A run of digits, coded whole. Its end is looked for no further than
    // kLongestCodedRun past the last coded place: any digit farther than
    // that from the end takes the long-run code all the same.
    const std::size_t limit = std::min(size, end + kLongestCodedRun);
    std::size_t runEnd = p;
    while (runEnd < limit && isAsciiDigit(s[runEnd])) ++runEnd;
    // The first digit other than "0": the zeros before it lead the run
    // unless such a digit came before it in the shared prefix.
    std::size_t significant = p;
    if (!nonZeroBefore) {
      while (significant < runEnd && s[significant] == '0') ++significant;
    }
    for (std::size_t q = p; q < std::min(runEnd, end); ++q) {
      const std::size_t rest = runEnd - q;
      const auto digit = static_cast<std::size_t>(s[q] - '0');
      std::uint8_t code = 0;
      if (rest > kLongestCodedRun) {
        code = static_cast<std::uint8_t>(kCodeFirstLongRunDigit + digit);
      } else if (q < significant) {
        code = digitCode(runEnd - significant, 0);
      } else {
        code = digitCode(rest, 1 + digit);
      }
      codes[q - skip] = code;
    }
    nonZeroBefore = nonZeroBefore || significant < runEnd;
    p = runEnd;
  }
  // The first code in the highest byte of each word.
  for (std::size_t w = 0; w < SortKey::kCodedChars / 8; ++w) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) word = word << 8 | codes[w * 8 + i];
    k.codes[w] = word;
  }
}

// Same numeric value and kind: the exact order within the kind. Equal
// floats are equal.
bool exactlyPrecedes(const SortKey& a, const SortKey& b) {
  switch (a.rank) {
    case kRankSigned: return static_cast<std::int64_t>(a.detail) < static_cast<std::int64_t>(b.detail);
    case kRankBoolean:
    case kRankUnsigned: return a.detail < b.detail;
    default: return false;
  }
}

// Two pure ASCII keys that share their first `from` bytes.
bool asciiPrecedes(const char* aText, std::size_t aSize, const char* bText, std::size_t bSize, std::size_t from) {
  const auto* a = reinterpret_cast<const unsigned char*>(aText);
  const auto* b = reinterpret_cast<const unsigned char*>(bText);
  const std::size_t shared = std::min(aSize, bSize);
  const std::size_t i = commonPrefix(aText, bText, from, shared);
  if (i == shared) return aSize < bSize;

  const unsigned char x = a[i];
  const unsigned char y = b[i];
  const bool xLetter = isAsciiLetter(x);
  const bool yLetter = isAsciiLetter(y);
  if (xLetter && yLetter) return x < y;
  if (xLetter || yLetter) return yLetter;
  // Two empty runs: equal values, equal lengths.
  if (!isAsciiDigit(x) && !isAsciiDigit(y)) return x < y;

  // A zero that continues a number ("10" against "1a" after a shared "1")
  // counts the shared leading digits, so both runs start from 1.
  std::uint64_t start = 0;
  if (x == '0' || y == '0') {
    for (std::size_t j = i; j > 0 && isAsciiDigit(a[j - 1]); --j) {
      if (a[j - 1] != '0') {
        start = 1;
        break;
      }
    }
  }
  // Values wrap as a signed 64-bit number does.
  std::uint64_t aValue = start;
  std::size_t aEnd = i;
  while (aEnd < aSize && isAsciiDigit(a[aEnd])) aValue = aValue * 10 + (a[aEnd++] - '0');
  std::uint64_t bValue = start;
  std::size_t bEnd = i;
  while (bEnd < bSize && isAsciiDigit(b[bEnd])) bValue = bValue * 10 + (b[bEnd++] - '0');
  if (aValue != bValue) return static_cast<std::int64_t>(aValue) < static_cast<std::int64_t>(bValue);
  if (aEnd != bEnd) return aEnd < bEnd;
  return x < y;
}

// A digit run read character by character from pos; count is its length in
// characters.
std::int64_t decodedRunValue(std::string_view text, std::size_t pos, std::uint64_t start, std::size_t& count) {
  std::uint64_t v = start;
  count = 0;
  while (pos < text.size()) {
    const DecodedChar c = decodeUtf8(text, pos);
    if (!isUnicodeDigit(c.code)) break;
    v = v * 10 + (static_cast<std::uint64_t>(c.code) - 48);
    pos += c.size;
    ++count;
  }
  return static_cast<std::int64_t>(v);
}

// Any two string keys: decoded in step where they may differ, each byte
// outside a well-formed sequence as one U+FFFD.
bool decodedPrecedes(std::string_view a, std::string_view b) {
  const std::size_t differ = commonPrefix(a.data(), b.data(), 0, std::min(a.size(), b.size()));
  // Decoding starts after the last ASCII non-digit before the first
  // differing byte: an ASCII byte always stands alone, so everything before
  // it decodes alike in both keys, and a non-digit ends any run of digits.
  std::size_t from = differ;
  while (from > 0) {
    const auto c = static_cast<unsigned char>(a[from - 1]);
    if (c < 0x80 && !isAsciiDigit(c)) break;
    --from;
  }

  std::size_t aPos = from;
  std::size_t bPos = from;
  bool nonZeroDigitBefore = false;  // in the run of shared digits just passed
  DecodedChar x{};
  DecodedChar y{};
  for (;;) {
    if (aPos == a.size() || bPos == b.size()) return aPos == a.size() && bPos != b.size();
    x = decodeUtf8(a, aPos);
    y = decodeUtf8(b, bPos);
    if (x.code != y.code) break;
    if (isUnicodeDigit(x.code)) {
      nonZeroDigitBefore = nonZeroDigitBefore || x.code != '0';
    } else {
      nonZeroDigitBefore = false;
    }
    aPos += x.size;
    bPos += y.size;
  }

  const bool xLetter = isUnicodeLetter(x.code);
  const bool yLetter = isUnicodeLetter(y.code);
  if (xLetter && yLetter) return x.code < y.code;
  if (xLetter || yLetter) return yLetter;

  const std::uint64_t start = (x.code == '0' || y.code == '0') && nonZeroDigitBefore ? 1 : 0;
  std::size_t aCount = 0;
  std::size_t bCount = 0;
  const std::int64_t aValue = decodedRunValue(a, aPos, start, aCount);
  const std::int64_t bValue = decodedRunValue(b, bPos, start, bCount);
  if (aValue != bValue) return aValue < bValue;
  if (aCount != bCount) return aCount < bCount;
  return x.code < y.code;
}

// Runs of digits longer than this may wrap in asciiPrecedes.
constexpr std::size_t kLongestSafeRun = 18;

// Whether a key is pure ASCII, with no letter straight after a digit and no
// run of digits longer than kLongestSafeRun.
bool tokensApartByBytes(std::string_view key) {
  std::size_t run = 0;
  for (const char byte : key) {
    const auto c = static_cast<unsigned char>(byte);
    if (isAsciiDigit(c)) {
      if (++run > kLongestSafeRun) return false;
      continue;
    }
    if (c >= 0x80 || (run != 0 && isAsciiLetter(c))) return false;
    run = 0;
  }
  return true;
}

// The same, eight bytes at a time (where the first byte of a word is its
// lowest): each word's digits and letters marked in
// the top bit of their bytes (ASCII bytes plus a constant stay below 0x100),
// a digit's mark moved onto the byte after it. A word of eight digits may
// belong to a longer run, which the bytes decide.
bool tokensApart(std::string_view key) {
  const std::size_t n = key.size();
  if (n < 8 || std::endian::native != std::endian::little) return tokensApartByBytes(key);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x80 * kOnes;
  std::uint64_t digitBefore = 0;  // the mark of a digit that ends the bytes before
  for (std::size_t at = 0; at < n; at += 8) {
    std::uint64_t word = 0;
    if (at + 8 <= n) {
      std::memcpy(&word, key.data() + at, 8);
    } else {
      // The last eight bytes, those looked at already shifted out: zeros,
      // which are neither digits nor letters, take their place at the top.
      std::memcpy(&word, key.data() + n - 8, 8);
      word >>= 8 * (at + 8 - n);
    }
    if ((word & kTops) != 0) return false;
    const std::uint64_t digits = (word + (0x80 - '0') * kOnes) & ~(word + (0x80 - '9' - 1) * kOnes) & kTops;
    const std::uint64_t folded = word | 0x20 * kOnes;
    const std::uint64_t letters = (folded + (0x80 - 'a') * kOnes) & ~(folded + (0x80 - 'z' - 1) * kOnes) & kTops;
    if ((((digits << 8) | digitBefore) & letters) != 0) return false;
    if (digits == kTops) return tokensApartByBytes(key);
    digitBefore = (digits >> 56) & 0x80;
  }
  return true;
}

// Whether the keys of a mapping already stand in the order the sort puts
// them in, told from each key and the next; then the sort, which only ever
// moves a key past one that it finds greater, leaves every key in place.
// For string keys that tokensApart passes, the comparison is the order of
// the keys' tokens one after another (the end of the key, then other
// non-letters by byte, runs of digits by value then length, letters by
// byte), a total order: keys in order pair by pair are in order
// throughout. Elsewhere the comparison can form cycles, and the sort
// decides.
bool inOrderAlready(std::span<const Mapping::Entry> entries) {
  std::string_view before;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value& key = entries[i].key;
    if (key.kind() != Kind::String) return false;
    const std::string_view text = key.asString();
    if (!tokensApart(text)) return false;
    if (i > 0 && !asciiPrecedes(before.data(), before.size(), text.data(), text.size(), 0)) return false;
    before = text;
  }
  return true;
}

std::uint8_t codeAt(const SortKey& k, std::size_t index) {
  return static_cast<std::uint8_t>(k.codes[index / 8] >> (56 - 8 * (index % 8)));
}

// The same digit in both keys (a leading zero is a "0"), standing in runs
// of different lengths or of different magnitudes: the bytes are equal
// there, so the order lies further on.
constexpr bool sameDigit(const CodeMeaning& x, const CodeMeaning& y) {
  return x.digit && y.digit && x.value == y.value;
}

// What the first differing codes of two keys tell, looked up at once where
// the sort compares. The codes fall into classes that the verdict treats
// alike: every character that is not a digit (the codes differ, and their
// order settles), every long-run digit (nothing settles), and each digit
// code within reach of its run's end on its own.
enum PairVerdict : std::uint8_t { kUnsettled, kSettles, kSameDigit };

constexpr std::size_t kClassOther = 0;
constexpr std::size_t kClassLongRun = 1;
constexpr std::size_t kFirstDigitClass = 2;
constexpr std::size_t kClassCount = kFirstDigitClass + (kCodeFirstLongRunDigit - kCodeFirstDigit);

constexpr std::array<std::uint8_t, 256> makeCodeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t code = 0; code < 256; ++code) {
    if (code >= kCodeFirstDigit && code < kCodeFirstLongRunDigit) {
      classes[code] = static_cast<std::uint8_t>(kFirstDigitClass + (code - kCodeFirstDigit));
    } else if (kCodeMeanings[code].neverSettles) {
      classes[code] = kClassLongRun;
    } else {
      classes[code] = kClassOther;
    }
  }
  return classes;
}
constexpr std::array<std::uint8_t, 256> kCodeClasses = makeCodeClasses();

// A code that stands for its class.
constexpr std::uint8_t codeOfClass(std::size_t cls) {
  if (cls == kClassOther) return 1;
  if (cls == kClassLongRun) return kCodeFirstLongRunDigit;
  return static_cast<std::uint8_t>(kCodeFirstDigit + (cls - kFirstDigitClass));
}

constexpr std::array<std::uint8_t, kClassCount * kClassCount> makePairVerdicts() {
  std::array<std::uint8_t, kClassCount * kClassCount> verdicts{};
  for (std::size_t cx = 0; cx < kClassCount; ++cx) {
    for (std::size_t cy = 0; cy < kClassCount; ++cy) {
      const std::uint8_t x = codeOfClass(cx);
      const std::uint8_t y = codeOfClass(cy);
      std::uint8_t verdict = kUnsettled;
      if (sameDigit(kCodeMeanings[x], kCodeMeanings[y])) {
        verdict = kSameDigit;
      } else if (codesSettle(x, y)) {
        verdict = kSettles;
      }
      verdicts[cx * kClassCount + cy] = verdict;
    }
  }
  return verdicts;
}
constexpr std::array<std::uint8_t, kClassCount* kClassCount> kPairVerdicts = makePairVerdicts();

// The verdict on two codes that differ.
inline std::uint8_t pairVerdict(std::uint8_t x, std::uint8_t y) {
  return kPairVerdicts[std::size_t{kCodeClasses[x]} * kClassCount + kCodeClasses[y]];
}

enum class CodedOrder { Before, After, Unsettled };

// The order of two ASCII keys whose codes first differ at index, the same
// digit in both (runs of different lengths, or leading zeros of different
// magnitudes): the bytes agree on as long as both carry the same digits,
// and the first characters that differ decide as any first difference does.
[[gnu::noinline]] CodedOrder codedOrderPastSameDigits(const SortKey& a, const SortKey& b, std::size_t index) {
  for (;;) {
    if (++index == SortKey::kCodedChars) return CodedOrder::Unsettled;
    const std::uint8_t x = codeAt(a, index);
    const std::uint8_t y = codeAt(b, index);
    if (x == y) return CodedOrder::Unsettled;
    const std::uint8_t verdict = pairVerdict(x, y);
    if (verdict == kSameDigit) continue;
    if (verdict == kUnsettled) return CodedOrder::Unsettled;
    return x < y ? CodedOrder::Before : CodedOrder::After;
  }
}

// The order of two classified keys of one mapping, whose ASCII string keys
// share their first `skip` bytes and carry codes from there on.
struct KeyLess {
  std::size_t skip = 0;

  bool operator()(const SortKey& a, const SortKey& b) const {
    if (isAsciiString(a) && isAsciiString(b)) {
      for (std::size_t w = 0; w < SortKey::kCodedChars / 8; ++w) {
        const std::uint64_t x = a.codes[w];
        const std::uint64_t y = b.codes[w];
        if (x == y) continue;
        const int shift = 56 - (std::countl_zero(x ^ y) & ~7);
        const auto cx = static_cast<std::uint8_t>(x >> shift);
        const auto cy = static_cast<std::uint8_t>(y >> shift);
        const std::uint8_t verdict = pairVerdict(cx, cy);
        if (verdict == kSettles) [[likely]]
          return cx < cy;
        if (verdict == kUnsettled) break;
        const CodedOrder order = codedOrderPastSameDigits(a, b, w * 8 + static_cast<std::size_t>(56 - shift) / 8);
        if (order == CodedOrder::Unsettled) break;
        return order == CodedOrder::Before;
      }
      return asciiPrecedes(a.text, a.detail, b.text, b.detail, skip);
    }
    if (a.rank == kRankString && b.rank == kRankString) {
      return decodedPrecedes(std::string_view(a.text, a.detail), std::string_view(b.text, b.detail));
    }
    if (a.rank <= kRankFloat && b.rank <= kRankFloat) {
      // NaN differs from everything and is smaller than nothing.
      if (a.number != b.number) return a.number < b.number;
      if (a.rank != b.rank) return a.rank < b.rank;
      return exactlyPrecedes(a, b);
    }
    return a.rank < b.rank;
  }
};

// Codes the ASCII string keys of a mapping from the end of the prefix that
// all of them share: note() each key as it is classified, which narrows the
// prefix (one comparison with the first key), then code() them all, each
// once.
class AsciiCoder {
 public:
  std::size_t shared() const { return shared_; }

  void note(const SortKey& k) {
    if (!isAsciiString(k)) return;
    if (first_ == nullptr) {
      first_ = k.text;
      shared_ = k.detail;
      return;
    }
    shared_ = commonPrefix(first_, k.text, 0, std::min<std::size_t>(shared_, k.detail));
  }

  void code(std::vector<SortKey>& keys) const {
    // Whether a digit other than "0" stands in the run of digits that the
    // shared prefix ends with.
    bool nonZeroBefore = false;
    for (std::size_t j = shared_; j > 0 && isAsciiDigit(static_cast<unsigned char>(first_[j - 1])); --j) {
      if (first_[j - 1] != '0') nonZeroBefore = true;
    }
    for (SortKey& k : keys) {
      if (isAsciiString(k)) codeCharacters(k, shared_, nonZeroBefore);
    }
  }

 private:
  const char* first_ = nullptr;
  std::size_t shared_ = 0;
};

// Runs of this many keys are sorted by insertion before the merges.
constexpr std::size_t kInsertionRun = 16;

// yes when choose, else no. Which run a merge takes from next is a coin
// toss to a branch predictor; the compilers make this a conditional move.
const SortKey* pick(bool choose, const SortKey* yes, const SortKey* no) { return choose ? yes : no; }

// Whether merging the run [left, right) with the run that starts at right
// would leave both in place: when every comparison the merge makes, of the
// right run's first key with each left key in turn, finds it not smaller.
// Keys that come in order (the file's own order, often) then cost no moves.
// A right key smaller than the last left key settles it at once.
bool mergeKeepsOrder(const SortKey* left, const SortKey* right, const KeyLess& less) {
  if (less(*right, right[-1])) return false;
  for (const SortKey* k = left; k != right; ++k) {
    if (less(*right, *k)) return false;
  }
  return true;
}

// Bottom-up merge sort that only ever compares and moves elements inside
// the range, so an inconsistent comparison can misorder but never overrun,
// loop or drop an element (std::sort gives no such promise). Each merge
// moves its left run aside into scratch and merges back into place. Where
// the comparison is inconsistent the order that comes out depends on which
// pairs are compared, and this is the order the writer has always produced.
// With passOver, a merge that would leave its runs in place is passed over
// (mergeKeepsOrder), which comes out the same; a parameter of the template,
// so that the sort as the writer runs it tests nothing more.
template <bool passOver>
void mergeSort(std::vector<SortKey>& items, std::vector<SortKey>& scratch, const KeyLess& less) {
  const std::size_t n = items.size();
  for (std::size_t begin = 0; begin < n; begin += kInsertionRun) {
    const std::size_t end = std::min(begin + kInsertionRun, n);
    for (std::size_t i = begin + 1; i < end; ++i) {
      const SortKey item = items[i];
      std::size_t j = i;
      while (j > begin && less(item, items[j - 1])) {
        items[j] = items[j - 1];
        --j;
      }
      items[j] = item;
    }
  }
  if (n <= kInsertionRun) return;
  std::size_t widest = kInsertionRun;
  while (widest * 2 < n) widest *= 2;
  scratch.resize(widest);
  SortKey* data = items.data();
  for (std::size_t width = kInsertionRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::size_t mid = lo + width;
      const std::size_t hi = std::min(lo + 2 * width, n);
      if (passOver && mergeKeepsOrder(data + lo, data + mid, less)) continue;
      std::copy(data + lo, data + mid, scratch.data());
      const SortKey* left = scratch.data();
      const SortKey* leftEnd = left + width;
      std::size_t right = mid;
      std::size_t out = lo;
      // out stays below right: the right run is read before it is written.
      while (left < leftEnd && right < hi) {
        const bool takeRight = less(data[right], *left);
        data[out++] = *pick(takeRight, data + right, left);
        right += static_cast<std::size_t>(takeRight);
        left += static_cast<std::size_t>(!takeRight);
      }
      while (left < leftEnd) data[out++] = *left++;
    }
  }
}

// Keys that sort alike wherever they stand: the same kind and the same
// value, a float by its bits.
bool sameKeys(const Mapping::Entry* a, const Mapping::Entry* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const Value& x = a[i].key;
    const Value& y = b[i].key;
    // The same bytes: the same kind and value (a float of the same bits, a
    // longer string at the same place), whatever the kind.
    if (x.sameBytes(y)) continue;
    if (x.kind() != y.kind()) return false;
    if (x.kind() == Kind::Sequence || x.kind() == Kind::Mapping) continue;  // these sort by kind alone
    if (x.kind() == Kind::Float) {
      // By bits: +0 and -0 are equal keys but need not sort alike.
      if (std::bit_cast<std::uint64_t>(x.asFloat()) != std::bit_cast<std::uint64_t>(y.asFloat())) return false;
    } else if (!Value::sameKey(x, y)) {
      // Short strings and the other scalars compare as their bytes, without
      // a call or a look at the heap.
      return false;
    }
  }
  return true;
}

}  // namespace

bool keyPrecedes(const Value& a, const Value& b) {
  std::vector<SortKey> keys;
  AsciiCoder coder;
  for (const Value* key : {&a, &b}) {
    keys.push_back(classify(*key, static_cast<std::uint32_t>(keys.size())));
    coder.note(keys.back());
  }
  coder.code(keys);
  KeyLess less;
  less.skip = coder.shared();
  return less(keys[0], keys[1]);
}

void KeySorter::appendOrder(const Mapping& mapping, std::vector<std::uint32_t>& order) {
  if (!appendOrderUnlessGiven(mapping, order)) return;
  for (std::size_t i = 0; i < mapping.size(); ++i) order.push_back(static_cast<std::uint32_t>(i));
}

bool KeySorter::appendOrderUnlessGiven(const Mapping& mapping, std::vector<std::uint32_t>& order) {
  const auto& entries = mapping.entries();
  const std::size_t n = entries.size();
  lastRecall_ = Recall{kRemembered, false};
  if (n < 2) return true;
  const bool rememberable = shortcuts_ == Shortcuts::On && n <= kLargestRemembered;
  if (rememberable) {
    for (std::size_t place = 0; place < kRemembered; ++place) {
      const Remembered& r = remembered_[place];
      if (r.size == n && sameKeys(r.entries, entries.data(), n)) {
        order.insert(order.end(), r.order.begin(), r.order.end());
        lastRecall_ = Recall{place, false};
        return r.given;
      }
    }
  }
  const std::size_t begin = order.size();
  // Keys in order already, as a file written before has them: one look at
  // each neighbouring pair, and no records to sort.
  const bool given = shortcuts_ == Shortcuts::On && inOrderAlready(entries);
  if (!given) {
    sort(mapping);
    for (const SortKey& k : keys_) order.push_back(k.entry);
    if (keys_.size() > kLargestKept) {
      // The records of a large mapping are not kept for the small ones that
      // usually follow.
      keys_ = std::vector<SortKey>();
      scratch_ = std::vector<SortKey>();
    }
  }
  if (rememberable) {
    lastRecall_ = Recall{nextToForget_, true};
    Remembered& r = remembered_[nextToForget_];
    nextToForget_ = (nextToForget_ + 1) % kRemembered;
    r.entries = entries.data();
    r.size = n;
    r.given = given;
    r.order.assign(order.begin() + static_cast<std::ptrdiff_t>(begin), order.end());
  }
  return given;
}

void KeySorter::sort(const Mapping& mapping) {
  const auto& entries = mapping.entries();
  // The sort moves the small records themselves rather than indexes into
  // them, so that merging streams through memory instead of jumping.
  keys_.clear();
  keys_.reserve(entries.size());
  // A mapping that the insertion sort alone orders is not worth coding:
  // codes left at 0 settle nothing and the bytes decide.
  const bool shortcuts = shortcuts_ == Shortcuts::On;
  const bool coded = shortcuts && entries.size() > kInsertionRun;
  AsciiCoder coder;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys_.push_back(classify(entries[i].key, static_cast<std::uint32_t>(i)));
    if (coded) coder.note(keys_.back());
  }
  if (coded) coder.code(keys_);
  KeyLess less;
  less.skip = coder.shared();
  if (shortcuts) {
    mergeSort<true>(keys_, scratch_, less);
  } else {
    mergeSort<false>(keys_, scratch_, less);
  }
}

std::vector<std::size_t> sortedEntryOrder(const Mapping& mapping) {
  KeySorter sorter;
  std::vector<std::uint32_t> order;
  order.reserve(mapping.size());
  sorter.appendOrder(mapping, order);
  return std::vector<std::size_t>(order.begin(), order.end());
}

}  // namespace document
