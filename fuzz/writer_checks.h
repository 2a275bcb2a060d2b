// The writer's shortcuts held to its general rules on arbitrary input, shared
// by the writer's fuzz target and the test that replays the committed corpus.
// Every text drawn from the input goes through both paths as a scalar and as
// a key, and documents made of the input are written both ways: the two must
// give the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace fuzzing {

// Empty when every shortcut gave exactly what the general rules give, else
// a description of the first difference. The texts tried are the input
// itself, each of its lines, each blank-separated word (also without a last
// ":" or ","), and every string of the Value that the input reads as. The
// documents: that Value, one mapping of every text to itself, and one
// mapping per line keyed by the line's words, so that keys repeat from
// mapping to mapping as those of a settings file do. Each document is also
// written against references (itself, itself a little changed, the input)
// in blocks of several sizes, and must join to the same bytes. Every scalar
// among those texts and that Value with a standing spelling has it held to
// what the general rules write at every column.
std::string checkWriterShortcuts(std::string_view input);

}  // namespace fuzzing
