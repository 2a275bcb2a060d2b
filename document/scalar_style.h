// Writing of one scalar: the spelling of null, booleans and numbers, the
// style a string takes (plain, single-quoted, double-quoted or literal
// block) with its escapes and folding, and the binary form for bytes that
// are not UTF-8. The layout of collections around it is the writer's.
#pragma once

#include <cstddef>
#include <string_view>

#include "document/output_text.h"
#include "document/value.h"

namespace document {

// Where a scalar stands: the column its further lines start at, and whether
// long lines may be folded (not in simple-form keys).
struct ScalarPlace {
  std::size_t continuation = 0;
  bool foldable = true;
};

// How a key was written: as its own text, in another simple form (quoted,
// or a scalar of another kind), or not at all, when it takes the explicit
// form "? key".
enum class KeyForm : unsigned char { Plain, OtherSimple, Explicit };

// Writes key in the simple form, its text at the current position ready for
// the ":" that the caller adds; or writes nothing when the key takes the
// explicit form. A Plain answer says that the text went out as it stands,
// all ASCII, and holds for every key of the same text.
KeyForm writeSimpleKey(OutputText& out, const Value& key, std::size_t continuation);

// Writes a scalar, or an empty collection as "{}" or "[]", at the current
// position; the separating space before it is the caller's.
void writeScalar(OutputText& out, const Value& value, const ScalarPlace& place);

// The same two by the general rules alone, without the shortcuts that the
// two above take (texts that are plain at a glance, texts of two points that
// read as strings): every string is looked at whole by the style rules, the
// resolver is asked about every one that may read as something else, and a
// key's form is decided from its text before it is written. They give the
// same bytes as the two above for every Value, and the writer's checks in
// fuzz/ compare them on any input. The key form is never Plain: it says
// nothing of other keys.
KeyForm writeKeyByRules(OutputText& out, const Value& key, std::size_t continuation);
void writeScalarByRules(OutputText& out, const Value& value, const ScalarPlace& place);

}  // namespace document
