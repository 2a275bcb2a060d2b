// Unicode general categories that the key order asks about, from tables
// generated out of UnicodeData.txt (tools/gen_unicode_tables.py).
#pragma once

namespace document {

// Lu, Ll, Lt, Lm or Lo.
bool isUnicodeLetter(char32_t c);

// Nd.
bool isUnicodeDigit(char32_t c);

}  // namespace document
