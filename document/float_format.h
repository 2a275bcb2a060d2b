// Spelling of a 64-bit float in a written document: the shortest digits
// that read back as the same value, in plain notation for decimal exponents
// -4 to 5 and in exponent notation otherwise.
#pragma once

#include <cstddef>

namespace document {

// Room for the longest spelling, "-1.7976931348623157e+308" and the like.
inline constexpr std::size_t kMaxFloatSpelling = 32;

// Writes the spelling of value into out and returns its length: ".nan",
// ".inf", "-.inf", "0", "-0", "125", "0.0001", "1e+06", "5e-324", ...
std::size_t formatFloat(double value, char (&out)[kMaxFloatSpelling]);

}  // namespace document
