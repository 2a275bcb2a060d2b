// Spelling of a 64-bit float in a written document: the shortest digits
// that read back as the same value, in plain notation for decimal exponents
// -4 to 5 and in exponent notation otherwise.
#pragma once

#include <string>

namespace document {

// Appends the spelling of value to out: ".nan", ".inf", "-.inf", "0", "-0",
// "125", "0.0001", "1e+06", "5e-324", ...
void appendFloat(std::string& out, double value);

}  // namespace document
