// Writing of one scalar: the spelling of null, booleans and numbers, the
// style a string takes (plain, single-quoted, double-quoted or literal
// block) with its escapes and folding, and the binary form for bytes that
// are not UTF-8. The layout of collections around it is the writer's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "document/value.h"

namespace document {

// The document as it is written, with the column of its current line
// counted in characters (a UTF-8 sequence is one column).
class OutputText {
 public:
  explicit OutputText(std::size_t reserveBytes) { bytes_.reserve(reserveBytes); }

  std::size_t column() const { return column_; }
  std::string take() { return std::move(bytes_); }

  // ASCII without line feeds.
  void put(char c) {
    bytes_ += c;
    ++column_;
  }
  void put(std::string_view ascii) {
    bytes_ += ascii;
    column_ += ascii.size();
  }
  // One character of valid UTF-8, any length.
  void putChar(std::string_view utf8) {
    bytes_ += utf8;
    ++column_;
  }
  void lineFeed() {
    bytes_ += '\n';
    column_ = 0;
  }
  // U+2028 and U+2029 written as themselves: what follows carries on as at
  // the start of a new line.
  void putLineSeparator(std::string_view utf8) {
    bytes_ += utf8;
    column_ = 0;
  }
  void indent(std::size_t columns) {
    bytes_.append(columns, ' ');
    column_ += columns;
  }
  // Ends the current line if it holds anything and indents the new one.
  void startLine(std::size_t columns) {
    if (column_ != 0) lineFeed();
    indent(columns);
  }

 private:
  std::string bytes_;
  std::size_t column_ = 0;
};

enum class ScalarStyle : unsigned char { Plain, SingleQuoted, DoubleQuoted, Literal };

// Where a scalar stands: the column its further lines start at, and whether
// long lines may be folded (not in simple-form keys).
struct ScalarPlace {
  std::size_t continuation = 0;
  bool foldable = true;
};

// The style a valid UTF-8 string is written in.
ScalarStyle chooseStyle(std::string_view text);

// Whether a mapping key is written in the simple form "key: value" rather
// than the explicit "? key" form.
bool fitsSimpleKey(const Value& key);

// Writes a scalar, or an empty collection as "{}" or "[]", at the current
// position; the separating space before it is the caller's.
void writeScalar(OutputText& out, const Value& value, const ScalarPlace& place);

}  // namespace document
