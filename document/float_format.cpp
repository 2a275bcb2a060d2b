#include "document/float_format.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace document {

void appendFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += ".nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-.inf" : ".inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  if (value < 0) {
    out += '-';
    value = -value;
  }

  // Shortest round-trip digits in the form d.ddde+XX, taken apart into the
  // digit string and the decimal exponent.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (result.ec != std::errc()) return;  // cannot happen: 32 bytes hold every double
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t ePos = text.find('e');
  std::string digits;
  digits += text[0];
  if (ePos > 2) digits.append(text.substr(2, ePos - 2));
  int exponent = 0;
  for (std::size_t i = ePos + 2; i < text.size(); ++i) exponent = exponent * 10 + (text[i] - '0');
  if (text[ePos + 1] == '-') exponent = -exponent;

  const int count = static_cast<int>(digits.size());
  if (exponent >= -4 && exponent <= 5) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    } else {
      const auto integral = static_cast<std::size_t>(exponent + 1);
      out.append(digits, 0, integral);
      out += '.';
      out.append(digits, integral);
    }
    return;
  }

  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  char expDigits[8];
  const auto expResult = std::to_chars(expDigits, expDigits + sizeof expDigits, magnitude);
  out.append(expDigits, expResult.ptr);
}

}  // namespace document
