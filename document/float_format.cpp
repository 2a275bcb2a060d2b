#include "document/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace document {
namespace {

// Copies text to out at pos and returns the position after it.
std::size_t place(char* out, std::size_t pos, std::string_view text) {
  std::memcpy(out + pos, text.data(), text.size());
  return pos + text.size();
}

std::size_t placeZeros(char* out, std::size_t pos, std::size_t count) {
  std::memset(out + pos, '0', count);
  return pos + count;
}

// Values in this range with this many decimals at most take the quick
// path below.
constexpr double kQuickLowest = 1e-4;
constexpr double kQuickBound = 1e6;
constexpr std::size_t kMostQuickDecimals = 8;  // the 8 of 10^8 below

// Most floats of a settings file have a few decimals. For a positive value
// in the quick range that some decimal m / 10^8 reads back as: that decimal
// with its trailing zeros dropped, spelled in plain notation as the general
// path would spell it; 0 when there is no such decimal. m / 10^8 computed in
// doubles is the double nearest to it (both operands are exact, the division
// rounds once), so comparing it with the value tells whether it reads back.
// In this range such decimals lie further apart than the doubles, so at most
// one of them reads back as the value, and any shorter decimal that did
// would be the same one: dropping its zeros gives the shortest digits. The
// whole part and all eight decimals are spelled, then the zeros dropped
// from the end, which costs less than dividing them off one by one first.
std::size_t quickFormat(double value, char* out) {
  constexpr double kScale = 1e8;
  const double scaled = std::round(value * kScale);
  if (scaled / kScale != value) return 0;
  const auto m = static_cast<std::uint64_t>(scaled);
  constexpr std::uint64_t kUnit = 100000000;  // 10^kMostQuickDecimals
  // The whole part is below kQuickBound: six digits at most.
  const std::size_t whole = static_cast<std::size_t>(std::to_chars(out, out + 8, m / kUnit).ptr - out);
  auto fraction = static_cast<std::uint32_t>(m % kUnit);
  if (fraction == 0) return whole;
  out[whole] = '.';
  char* const decimals = out + whole + 1;
  for (std::size_t i = kMostQuickDecimals; i-- > 0;) {
    decimals[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  std::size_t end = kMostQuickDecimals;
  while (decimals[end - 1] == '0') --end;
  return whole + 1 + end;
}

}  // namespace

std::size_t formatFloat(double value, char (&out)[kMaxFloatSpelling]) {
  if (std::isnan(value)) return place(out, 0, ".nan");
  if (std::isinf(value)) return place(out, 0, value < 0 ? "-.inf" : ".inf");
  if (value == 0) return place(out, 0, std::signbit(value) ? "-0" : "0");
  std::size_t pos = 0;
  if (value < 0) {
    out[pos++] = '-';
    value = -value;
  }
  if (value >= kQuickLowest && value < kQuickBound) {
    const std::size_t quick = quickFormat(value, out + pos);
    if (quick != 0) return pos + quick;
  }

  // Shortest round-trip digits in the form d.ddde+XX, taken apart into the
  // digit string and the decimal exponent.
  char buffer[kMaxFloatSpelling];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (result.ec != std::errc()) return pos;  // cannot happen: the buffer holds every double
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t ePos = text.find('e');
  char digitBuffer[24];
  std::size_t count = 0;
  digitBuffer[count++] = text[0];
  for (std::size_t i = 2; i < ePos; ++i) digitBuffer[count++] = text[i];
  const std::string_view digits(digitBuffer, count);
  int exponent = 0;
  for (std::size_t i = ePos + 2; i < text.size(); ++i) exponent = exponent * 10 + (text[i] - '0');
  if (text[ePos + 1] == '-') exponent = -exponent;

  if (exponent >= -4 && exponent <= 5) {
    if (exponent < 0) {
      pos = place(out, pos, "0.");
      pos = placeZeros(out, pos, static_cast<std::size_t>(-exponent - 1));
      return place(out, pos, digits);
    }
    const auto integral = static_cast<std::size_t>(exponent) + 1;  // exponent is 0 to 5 here
    if (count <= integral) {
      pos = place(out, pos, digits);
      return placeZeros(out, pos, integral - count);
    }
    pos = place(out, pos, digits.substr(0, integral));
    out[pos++] = '.';
    return place(out, pos, digits.substr(integral));
  }

  out[pos++] = digits[0];
  if (count > 1) {
    out[pos++] = '.';
    pos = place(out, pos, digits.substr(1));
  }
  out[pos++] = 'e';
  out[pos++] = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out[pos++] = '0';
  const auto expResult = std::to_chars(out + pos, out + kMaxFloatSpelling, magnitude);
  return static_cast<std::size_t>(expResult.ptr - out);
}

}  // namespace document
