#include "document/resolver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "document/byte_sets.h"
#include "document/messages.h"

namespace document {
namespace {

enum class Resolution : std::uint8_t { Null, Bool, Signed, Unsigned, Float, Str, Timestamp };

// What a text resolves to, without the string payload: the writer asks this
// for every string it writes, so it must not allocate.
struct Scalar {
  Resolution kind = Resolution::Str;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

Scalar makeBool(bool b) {
  Scalar s;
  s.kind = Resolution::Bool;
  s.b = b;
  return s;
}

Scalar makeFloat(double d) {
  Scalar s;
  s.kind = Resolution::Float;
  s.d = d;
  return s;
}

Scalar makeKind(Resolution kind) {
  Scalar s;
  s.kind = kind;
  return s;
}

// The special words, whole text and exact case. Looked up by length first:
// the writer asks this of every short key it writes.
bool lookUpSpecialWord(std::string_view text, Scalar& out) {
  auto isOneOf = [text](std::string_view a, std::string_view b, std::string_view c) {
    return text == a || text == b || text == c;
  };
  const double inf = std::numeric_limits<double>::infinity();
  switch (text.size()) {
    case 0: return out = makeKind(Resolution::Null), true;
    case 1:
      if (text == "y" || text == "Y") return out = makeBool(true), true;
      if (text == "n" || text == "N") return out = makeBool(false), true;
      if (text == "~") return out = makeKind(Resolution::Null), true;
      return false;
    case 2:
      if (isOneOf("on", "On", "ON")) return out = makeBool(true), true;
      if (isOneOf("no", "No", "NO")) return out = makeBool(false), true;
      return false;
    case 3:
      if (isOneOf("yes", "Yes", "YES")) return out = makeBool(true), true;
      if (isOneOf("off", "Off", "OFF")) return out = makeBool(false), true;
      return false;
    case 4:
      if (isOneOf("true", "True", "TRUE")) return out = makeBool(true), true;
      if (isOneOf("null", "Null", "NULL")) return out = makeKind(Resolution::Null), true;
      if (isOneOf(".nan", ".NaN", ".NAN")) return out = makeFloat(std::numeric_limits<double>::quiet_NaN()), true;
      if (isOneOf(".inf", ".Inf", ".INF")) return out = makeFloat(inf), true;
      return false;
    case 5:
      if (isOneOf("false", "False", "FALSE")) return out = makeBool(false), true;
      if (isOneOf("+.inf", "+.Inf", "+.INF")) return out = makeFloat(inf), true;
      if (isOneOf("-.inf", "-.Inf", "-.INF")) return out = makeFloat(-inf), true;
      return false;
    default: return false;
  }
}

enum class FirstByteClass { Sign, Digit, Word, Dot, Other };

FirstByteClass classOf(std::string_view text) {
  const char c = text.front();
  if (c == '+' || c == '-') return FirstByteClass::Sign;
  if (isAsciiDigit(c)) return FirstByteClass::Digit;
  if (c == '.') return FirstByteClass::Dot;
  return startsSpecialWord(c) || c == '~' ? FirstByteClass::Word : FirstByteClass::Other;
}

// Reads a decimal float text already checked against its pattern. Too large
// a value fails; too small a value reads as zero.
bool readDecimalFloat(std::string_view text, double& out) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value unset when out of range; strtod tells an
    // underflow (zero) from an overflow (infinity).
    const std::string copy(digits);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return false;
  }
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

// "." then one or more digits, optionally "e"/"E", an optional sign and one
// or more digits; no "_".
bool matchesDotFloat(std::string_view text) {
  std::size_t i = 1;
  const std::size_t start = i;
  while (i < text.size() && isAsciiDigit(text[i])) ++i;
  if (i == start) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t expStart = i;
  while (i < text.size() && isAsciiDigit(text[i])) ++i;
  return i > expStart && i == text.size();
}

// ^[-+]?[0-9]*\.?[0-9]+([eE][-+][0-9]+)?$
bool matchesFloatPattern(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t intStart = i;
  while (i < text.size() && isAsciiDigit(text[i])) ++i;
  const std::size_t intDigits = i - intStart;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t fracStart = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    if (i == fracStart) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
  ++i;
  const std::size_t expStart = i;
  while (i < text.size() && isAsciiDigit(text[i])) ++i;
  return i > expStart && i == text.size();
}

// A digit's value in the bases up to 16; 99 for any other byte.
int digitValue(char c) { return isHexDigit(c) ? static_cast<int>(hexDigitValue(c)) : 99; }

// Magnitude of digits in a base; false when a digit is out of the base, the
// text is empty, or the value exceeds 64 bits.
bool readMagnitude(std::string_view digits, unsigned base, std::uint64_t& out) {
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = digitValue(c);
    if (digit >= static_cast<int>(base)) return false;
    const auto d = static_cast<std::uint64_t>(digit);
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
    value = value * base + d;
  }
  out = value;
  return true;
}

enum class IntegerForm { None, Fits, TooLarge };

// An optional sign (when allowed), then "0x" and hexadecimal digits, "0" and
// octal digits, or a decimal number without leading zeros.
IntegerForm readInteger(std::string_view text, bool allowSign, bool& negative, std::uint64_t& magnitude) {
  negative = false;
  if (allowSign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !isAsciiDigit(text.front())) return IntegerForm::None;
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
    if (text.empty()) return IntegerForm::None;
  } else if (text[0] == '0') {
    base = 8;
  }
  for (char c : text) {
    if (digitValue(c) >= static_cast<int>(base)) return IntegerForm::None;
  }
  return readMagnitude(text, base, magnitude) ? IntegerForm::Fits : IntegerForm::TooLarge;
}

bool signedFromMagnitude(bool negative, std::uint64_t magnitude, std::int64_t& out) {
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<std::int64_t>(magnitude);
    return true;
  }
  if (magnitude > kMaxPositive + 1) return false;
  out = magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
  return true;
}

// Reads one or two digits at pos into value.
bool readShortNumber(std::string_view text, std::size_t& pos, int& value) {
  if (pos >= text.size() || !isAsciiDigit(text[pos])) return false;
  value = text[pos++] - '0';
  if (pos < text.size() && isAsciiDigit(text[pos])) value = value * 10 + (text[pos++] - '0');
  return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Y-M-D; pos is left after the day.
bool readDate(std::string_view text, std::size_t& pos) {
  if (text.size() < 5) return false;
  for (std::size_t k = 0; k < 4; ++k)
    if (!isAsciiDigit(text[k])) return false;
  if (text[4] != '-') return false;
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  pos = 5;
  int month = 0;
  int day = 0;
  if (!readShortNumber(text, pos, month)) return false;
  if (pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  if (!readShortNumber(text, pos, day)) return false;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= daysInMonth(year, month);
}

// h:m:s with an optional fraction of one to nine digits.
bool readTime(std::string_view text, std::size_t& pos) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!readShortNumber(text, pos, hour)) return false;
  if (pos >= text.size() || text[pos++] != ':') return false;
  if (!readShortNumber(text, pos, minute)) return false;
  if (pos >= text.size() || text[pos++] != ':') return false;
  if (!readShortNumber(text, pos, second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && isAsciiDigit(text[pos])) ++pos;
    const std::size_t count = pos - start;
    if (count < 1 || count > 9) return false;
  }
  return true;
}

// "Z", or a sign, two digits, ":" and two digits; nothing after it.
bool isZone(std::string_view rest) {
  if (rest == "Z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && isAsciiDigit(rest[1]) && isAsciiDigit(rest[2]) &&
         rest[3] == ':' && isAsciiDigit(rest[4]) && isAsciiDigit(rest[5]);
}

bool isTimestamp(std::string_view text) {
  std::size_t pos = 0;
  if (!readDate(text, pos)) return false;
  if (pos == text.size()) return true;  // Y-M-D alone
  if (text[pos] == 'T' || text[pos] == 't') {
    std::size_t timePos = pos + 1;
    return readTime(text, timePos) && isZone(text.substr(timePos));
  }
  if (text[pos] != ' ') return false;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return readTime(text, pos) && pos == text.size();
}

// Binary digits with an optional sign: a value in the signed range, else an
// unsigned value when unsigned results are allowed.
bool readBinary(std::string_view text, bool allowUnsigned, Scalar& out) {
  bool negative = false;
  bool hasSign = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    hasSign = true;
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!readMagnitude(text, 2, magnitude)) return false;
  std::int64_t value = 0;
  if (signedFromMagnitude(negative, magnitude, value)) {
    out.kind = Resolution::Signed;
    out.i = value;
    return true;
  }
  if (allowUnsigned && !hasSign) {
    out.kind = Resolution::Unsigned;
    out.u = magnitude;
    return true;
  }
  return false;
}

// The common numbers of a settings file in one pass: a decimal integer
// short enough to fit, or digits around one point with no exponent. Each
// reads as the sub-steps below would read it (neither can be a timestamp);
// any other text is left to them.
bool resolveSimpleDecimal(std::string_view text, Scalar& out) {
  std::size_t i = text.front() == '+' || text.front() == '-' ? 1 : 0;
  const std::size_t intStart = i;
  std::uint64_t magnitude = 0;
  while (i < text.size() && isAsciiDigit(text[i]))
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  const std::size_t intDigits = i - intStart;
  if (i == text.size()) {
    // 18 digits always fit; a leading zero makes an octal number.
    if (intDigits == 0 || intDigits > 18 || (intDigits > 1 && text[intStart] == '0')) return false;
    out = makeKind(Resolution::Signed);
    out.i = text.front() == '-' ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }
  if (text[i] != '.') return false;
  const std::size_t fracStart = ++i;
  while (i < text.size() && isAsciiDigit(text[i]))
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  const std::size_t fracDigits = i - fracStart;
  if (fracDigits == 0 || i != text.size()) return false;
  double d = 0;
  // Up to 15 digits make an integer that a double holds exactly, and so
  // does a power of ten up to 1e22: their quotient is then the correctly
  // rounded value, the one a full conversion gives.
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (intDigits + fracDigits <= 15) {
    d = static_cast<double>(magnitude) / kPowersOfTen[fracDigits];
    if (text.front() == '-') d = -d;
  } else if (!readDecimalFloat(text, d)) {
    return false;
  }
  out = makeFloat(d);
  return true;
}

bool hasOnlyNumberBytes(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return kNumberBytes[static_cast<unsigned char>(c)]; });
}

Scalar resolveOtherNumber(std::string_view text);

// Sign and digit texts, the sub-steps in order; the first that succeeds
// gives the result.
Scalar resolveNumeric(std::string_view text, bool tryTimestamp) {
  Scalar simple;
  if (resolveSimpleDecimal(text, simple)) return simple;
  if (tryTimestamp && isTimestamp(text)) return makeKind(Resolution::Timestamp);
  if (!hasOnlyNumberBytes(text)) return makeKind(Resolution::Str);
  return resolveOtherNumber(text);
}

// The integer, float and binary forms, in that order.
Scalar resolveOtherNumber(std::string_view text) {
  std::string withoutUnderscores;
  std::string_view digits = text;
  if (text.find('_') != std::string_view::npos) {
    withoutUnderscores.reserve(text.size());
    for (char c : text)
      if (c != '_') withoutUnderscores.push_back(c);
    digits = withoutUnderscores;
  }

  bool negative = false;
  std::uint64_t magnitude = 0;
  if (readInteger(digits, true, negative, magnitude) == IntegerForm::Fits) {
    std::int64_t value = 0;
    if (signedFromMagnitude(negative, magnitude, value)) {
      Scalar s = makeKind(Resolution::Signed);
      s.i = value;
      return s;
    }
  }
  if (readInteger(digits, false, negative, magnitude) == IntegerForm::Fits) {
    Scalar s = makeKind(Resolution::Unsigned);
    s.u = magnitude;
    return s;
  }
  double d = 0;
  if (matchesFloatPattern(digits) && readDecimalFloat(digits, d)) return makeFloat(d);
  Scalar binary;
  if (digits.starts_with("0b") && readBinary(digits.substr(2), true, binary)) return binary;
  if (digits.starts_with("-0b")) {
    std::string negated;
    negated.reserve(digits.size() - 2);
    negated.append("-").append(digits.substr(3));
    if (readBinary(negated, false, binary)) return binary;
  }
  return makeKind(Resolution::Str);
}

Scalar resolveText(std::string_view text, bool tryTimestamp) {
  Scalar special;
  if (text.empty()) {
    lookUpSpecialWord(text, special);
    return special;
  }
  const FirstByteClass cls = classOf(text);
  // No special word starts with a digit.
  if (cls != FirstByteClass::Other && cls != FirstByteClass::Digit && lookUpSpecialWord(text, special)) {
    return special;
  }
  switch (cls) {
    case FirstByteClass::Other:
    case FirstByteClass::Word: return makeKind(Resolution::Str);
    case FirstByteClass::Dot: {
      double d = 0;
      if (matchesDotFloat(text) && readDecimalFloat(text, d)) return makeFloat(d);
      return makeKind(Resolution::Str);
    }
    case FirstByteClass::Sign:
    case FirstByteClass::Digit: return resolveNumeric(text, tryTimestamp);
  }
  return makeKind(Resolution::Str);
}

std::string_view tagOf(Resolution kind) {
  switch (kind) {
    case Resolution::Null: return kTagNull;
    case Resolution::Bool: return kTagBool;
    case Resolution::Signed:
    case Resolution::Unsigned: return kTagInt;
    case Resolution::Float: return kTagFloat;
    case Resolution::Timestamp: return kTagTimestamp;
    case Resolution::Str: return kTagStr;
  }
  return kTagStr;
}

Value valueOf(const Scalar& s, std::string_view text) {
  switch (s.kind) {
    case Resolution::Null: return Value::null();
    case Resolution::Bool: return Value::boolean(s.b);
    case Resolution::Signed: return Value::signedInt(s.i);
    case Resolution::Unsigned: return Value::unsignedInt(s.u);
    case Resolution::Float: return Value::floating(s.d);
    case Resolution::Str:
    case Resolution::Timestamp: return Value::string(text);
  }
  return Value::null();
}

bool isCheckedTag(std::string_view tag) {
  return tag == kTagStr || tag == kTagInt || tag == kTagFloat || tag == kTagBool || tag == kTagNull ||
         tag == kTagTimestamp;
}

Problem cannotDecode(std::string_view resolvedTag, std::string_view text, std::string_view givenTag) {
  std::string message;
  message.reserve(messages::kCannotDecode.size() + text.size() + 32);
  message += "cannot decode ";
  message += shortTag(resolvedTag);
  message += " `";
  message += text;
  message += "` as a ";
  message += shortTag(givenTag);
  return Problem{Stage::Value, 0, std::move(message)};
}

}  // namespace

Result<Resolved> resolveScalar(std::string_view tag, std::string_view text) {
  if (!tag.empty() && !isCheckedTag(tag)) return Resolved{tag, Value::string(text)};
  if (tag == kTagStr) return Resolved{kTagStr, Value::string(text)};

  const bool tryTimestamp = tag.empty() || tag == kTagTimestamp;
  const Scalar scalar = resolveText(text, tryTimestamp);
  const std::string_view resolvedTag = tagOf(scalar.kind);
  if (tag.empty() || resolvedTag == tag) return Resolved{resolvedTag, valueOf(scalar, text)};
  if (tag == kTagFloat && scalar.kind == Resolution::Signed) {
    return Resolved{kTagFloat, Value::floating(static_cast<double>(scalar.i))};
  }
  return cannotDecode(resolvedTag, text, tag);
}

bool isSpecialWord(std::string_view text) {
  Scalar ignored;
  return lookUpSpecialWord(text, ignored);
}

Value resolvePlain(std::string_view text) { return valueOf(resolveText(text, true), text); }

Value resolvePlainScalar(std::string_view text, bool& isString) {
  const Scalar scalar = resolveText(text, true);
  isString = scalar.kind == Resolution::Str || scalar.kind == Resolution::Timestamp;
  return isString ? Value() : valueOf(scalar, text);
}

std::string_view resolvedTagOfPlain(std::string_view text) { return tagOf(resolveText(text, true).kind); }

std::string shortTag(std::string_view tag) {
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (!tag.starts_with(kPrefix)) return std::string(tag);
  std::string result;
  result.reserve(tag.size() - kPrefix.size() + 2);
  result.append("!!").append(tag.substr(kPrefix.size()));
  return result;
}

}  // namespace document
