#include "document/key_order.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "document/unicode_tables.h"
#include "document/utf8_decode.h"

namespace document {
namespace {

// A character of a string key with its class folded into the spare high bits,
// so that two characters are equal exactly when their packed forms are.
using PackedChar = std::uint32_t;
constexpr PackedChar kLetterBit = 1u << 30;
constexpr PackedChar kDigitBit = 1u << 29;
constexpr PackedChar kCodeMask = 0x1FFFFFu;

char32_t codeOf(PackedChar c) { return c & kCodeMask; }
bool isLetterChar(PackedChar c) { return (c & kLetterBit) != 0; }
bool isDigitChar(PackedChar c) { return (c & kDigitBit) != 0; }

PackedChar packChar(char32_t code) {
  PackedChar packed = code;
  if (isUnicodeLetter(code)) packed |= kLetterBit;
  if (isUnicodeDigit(code)) packed |= kDigitBit;
  return packed;
}

// Rank of each kind where numbers tie or kinds are not comparable.
enum Rank : std::uint8_t {
  kRankBoolean = 1,
  kRankSigned = 2,
  kRankUnsigned = 3,
  kRankFloat = 4,
  kRankNull = 5,
  kRankString = 6,
};

// Everything the comparison needs of one key, worked out before sorting.
struct ClassifiedKey {
  const Value* key = nullptr;
  std::size_t entry = 0;  // index in the mapping's entries
  Rank rank = kRankNull;
  bool numeric = false;
  double number = 0;
  std::size_t charBegin = 0;  // string keys: their characters in the pool
  std::size_t charCount = 0;
};

class KeyClassifier {
 public:
  explicit KeyClassifier(std::size_t expectedKeys) { chars_.reserve(expectedKeys * 16); }

  ClassifiedKey classify(const Value& key) {
    ClassifiedKey k;
    k.key = &key;
    switch (key.kind()) {
      case Kind::Boolean:
        k.rank = kRankBoolean;
        k.numeric = true;
        k.number = key.asBool() ? 1.0 : 0.0;
        break;
      case Kind::Signed:
        k.rank = kRankSigned;
        k.numeric = true;
        k.number = static_cast<double>(key.asSigned());
        break;
      case Kind::Unsigned:
        k.rank = kRankUnsigned;
        k.numeric = true;
        k.number = static_cast<double>(key.asUnsigned());
        break;
      case Kind::Float:
        k.rank = kRankFloat;
        k.numeric = true;
        k.number = key.asFloat();
        break;
      case Kind::String:
        k.rank = kRankString;
        decode(key.asString(), k);
        break;
      default:
        // Null; collections never stand as keys, and would sort with null.
        k.rank = kRankNull;
        break;
    }
    return k;
  }

  const PackedChar* chars() const { return chars_.data(); }

 private:
  void decode(std::string_view text, ClassifiedKey& k) {
    k.charBegin = chars_.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
      const DecodedChar c = decodeUtf8(text, pos);
      chars_.push_back(packChar(c.code));
      pos += c.size;
    }
    k.charCount = chars_.size() - k.charBegin;
  }

  std::vector<PackedChar> chars_;
};

// Same numeric value: order within one kind, exactly.
bool exactlyPrecedes(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::Boolean:
      return !a.asBool() && b.asBool();
    case Kind::Signed:
      return a.asSigned() < b.asSigned();
    case Kind::Unsigned:
      return a.asUnsigned() < b.asUnsigned();
    case Kind::Float:
      return a.asFloat() < b.asFloat();
    default:
      return false;
  }
}

// Value of the digit run from pos, wrapping as a signed 64-bit number does;
// sets end to the first position after the run.
std::int64_t digitRunValue(const PackedChar* s, std::size_t count, std::size_t pos, std::uint64_t start,
                           std::size_t& end) {
  std::uint64_t v = start;
  while (pos < count && isDigitChar(s[pos])) {
    v = v * 10 + (static_cast<std::uint64_t>(codeOf(s[pos])) - 48);
    ++pos;
  }
  end = pos;
  return static_cast<std::int64_t>(v);
}

bool stringPrecedes(const PackedChar* a, std::size_t aCount, const PackedChar* b, std::size_t bCount) {
  const std::size_t shared = std::min(aCount, bCount);
  std::size_t i = 0;
  while (i < shared && a[i] == b[i]) ++i;
  if (i == shared) return aCount < bCount;

  const PackedChar x = a[i];
  const PackedChar y = b[i];
  if (isLetterChar(x) && isLetterChar(y)) return codeOf(x) < codeOf(y);
  if (isLetterChar(x) || isLetterChar(y)) return isLetterChar(y);

  // A zero that continues a number ("10" against "1a" after a shared "1")
  // counts the shared leading digits, so both runs start from 1.
  std::uint64_t start = 0;
  if (codeOf(x) == '0' || codeOf(y) == '0') {
    for (std::size_t j = i; j > 0 && isDigitChar(a[j - 1]); --j) {
      if (codeOf(a[j - 1]) != '0') {
        start = 1;
        break;
      }
    }
  }
  std::size_t aEnd = i;
  std::size_t bEnd = i;
  const std::int64_t aValue = digitRunValue(a, aCount, i, start, aEnd);
  const std::int64_t bValue = digitRunValue(b, bCount, i, start, bEnd);
  if (aValue != bValue) return aValue < bValue;
  if (aEnd != bEnd) return aEnd < bEnd;
  return codeOf(x) < codeOf(y);
}

bool classifiedPrecedes(const ClassifiedKey& a, const ClassifiedKey& b, const PackedChar* chars) {
  if (a.numeric && b.numeric) {
    // NaN differs from everything and is smaller than nothing.
    if (a.number != b.number) return a.number < b.number;
    if (a.rank != b.rank) return a.rank < b.rank;
    return exactlyPrecedes(*a.key, *b.key);
  }
  if (a.rank != kRankString || b.rank != kRankString) return a.rank < b.rank;
  return stringPrecedes(chars + a.charBegin, a.charCount, chars + b.charBegin, b.charCount);
}

// Bottom-up merge sort that only ever compares and moves elements inside
// the range, so an inconsistent comparison can misorder but never overrun,
// loop or drop an element (std::sort gives no such promise).
template <typename T, typename Less>
void mergeSort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  constexpr std::size_t kRun = 16;
  for (std::size_t begin = 0; begin < n; begin += kRun) {
    const std::size_t end = std::min(begin + kRun, n);
    for (std::size_t i = begin + 1; i < end; ++i) {
      T item = std::move(items[i]);
      std::size_t j = i;
      while (j > begin && less(item, items[j - 1])) {
        items[j] = std::move(items[j - 1]);
        --j;
      }
      items[j] = std::move(item);
    }
  }
  if (n <= kRun) return;
  std::vector<T> merged(n);
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t out = lo;
      while (i < mid && j < hi) merged[out++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) merged[out++] = items[i++];
      while (j < hi) merged[out++] = items[j++];
    }
    items.swap(merged);
  }
}

}  // namespace

bool keyPrecedes(const Value& a, const Value& b) {
  KeyClassifier classifier(2);
  const ClassifiedKey ka = classifier.classify(a);
  const ClassifiedKey kb = classifier.classify(b);
  return classifiedPrecedes(ka, kb, classifier.chars());
}

std::vector<std::size_t> sortedEntryOrder(const Mapping& mapping) {
  const auto& entries = mapping.entries();
  std::vector<std::size_t> order(entries.size());
  if (order.size() < 2) {
    if (!order.empty()) order[0] = 0;
    return order;
  }

  // The sort moves the classified keys themselves rather than indexes into
  // them, so that merging streams through memory instead of jumping.
  KeyClassifier classifier(entries.size());
  std::vector<ClassifiedKey> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(classifier.classify(entries[i].key));
    keys.back().entry = i;
  }
  const PackedChar* chars = classifier.chars();
  mergeSort(keys, [chars](const ClassifiedKey& a, const ClassifiedKey& b) { return classifiedPrecedes(a, b, chars); });
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].entry;
  return order;
}

}  // namespace document
