#include "document/float_format.h"

#include <charconv>
#include <cmath>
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
    const auto integral = static_cast<std::size_t>(exponent + 1);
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

void appendFloat(std::string& out, double value) {
  char spelled[kMaxFloatSpelling];
  out.append(spelled, formatFloat(value, spelled));
}

}  // namespace document
