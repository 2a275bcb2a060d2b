// The writer's output buffer: the scalar styles and the layout put their
// bytes in, it keeps the column of the current line, and the finished
// document leaves it as a WrittenText.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "document/written_text.h"

namespace document {

// The document as it is written, with the column of its current line
// counted in characters (a UTF-8 sequence is one column). The bytes go into
// a chain of blocks that take() hands over as they are, so that a growing
// document is never copied into a larger buffer. Against a reference, the
// blocks have the reference's block size while they are looked for in it,
// and one that repeats the reference is handed over as a view of it, its
// memory taking the next block: a document that repeats the file it was
// read from takes one block.
class OutputText {
 public:
  // expectedBytes sizes the first block, when there is no reference.
  explicit OutputText(std::size_t expectedBytes, Reference reference = {});

  std::size_t column() const { return column_; }
  // The bytes written so far.
  std::size_t size() const { return text_.size() + static_cast<std::size_t>(next_ - current_.get()); }
  // The whole document, as the blocks it was written in.
  WrittenText take();

  // ASCII without line feeds.
  void put(char c) {
    if (next_ == end_) addBlock(1);
    *next_++ = c;
    ++column_;
  }
  void put(std::string_view ascii) {
    append(ascii.data(), ascii.size());
    column_ += ascii.size();
  }
  // Valid UTF-8 without line breaks; ascii tells that every byte is below
  // 0x80, so that the characters need not be counted.
  void putText(std::string_view utf8, bool ascii) {
    append(utf8.data(), utf8.size());
    column_ += ascii ? utf8.size() : countCharacters(utf8);
  }
  void lineFeed() {
    if (next_ == end_) addBlock(1);
    *next_++ = '\n';
    column_ = 0;
  }
  // U+2028 and U+2029 written as themselves: what follows carries on as at
  // the start of a new line.
  void putLineSeparator(std::string_view utf8) {
    append(utf8.data(), utf8.size());
    column_ = 0;
  }
  void indent(std::size_t columns) {
    // Most indents are a few levels deep: sixteen spaces stored at once,
    // where the block has room for them.
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (columns > sizeof kSpaces || sizeof kSpaces > static_cast<std::size_t>(end_ - next_)) {
      indentSlowly(columns);
      return;
    }
    std::memcpy(next_, kSpaces, sizeof kSpaces);
    next_ += columns;
    column_ += columns;
  }
  // Ends the current line if it holds anything and indents the new one.
  void startLine(std::size_t columns) {
    if (column_ != 0) lineFeed();
    indent(columns);
  }

  // Whole lines written before, held elsewhere for as long as the document
  // is (the reference, or memory of the caller's): they end the current line
  // if it holds anything, go in as a view of those bytes (past what fills
  // the current block, where it holds bytes already), and leave the next
  // line to start.
  void putLines(std::string_view lines);

  // For a writer that writes one part at a time (restart, then the part):
  // the part's bytes when they stand in one block, as most do, else empty.
  std::string_view inOneBlock() const;
  // Forgets everything written, keeping the current block for what comes
  // next, which is looked for in reference from its start.
  void restart(Reference reference);

  // A run of bytes that the caller writes itself, whose length it knows at
  // most before it writes them (a line of a key and its value, a number):
  // one look at the block's room for the whole run rather than one per
  // piece. room(bytes) gives the place for at least that many; commit(end,
  // column) ends the run at end, which is at most that far on, with the
  // current line standing at column after it (a run that holds no line feed
  // starts at column()).
  char* room(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(end_ - next_)) addBlock(bytes);
    return next_;
  }
  void commit(char* end, std::size_t column) {
    next_ = end;
    column_ = column;
  }

 private:
  static std::size_t countCharacters(std::string_view utf8);

  void append(const char* bytes, std::size_t count) {
    if (count > static_cast<std::size_t>(end_ - next_)) {
      appendAcrossBlocks(bytes, count);
      return;
    }
    // Most runs are short: copies of fixed sizes, which compile to a few
    // moves, cost less than a call.
    if (count >= 8 && count <= 16) {
      std::memcpy(next_, bytes, 8);
      std::memcpy(next_ + count - 8, bytes + count - 8, 8);
    } else if (count >= 4 && count < 8) {
      std::memcpy(next_, bytes, 4);
      std::memcpy(next_ + count - 4, bytes + count - 4, 4);
    } else if (count < 4) {
      for (std::size_t i = 0; i < count; ++i) next_[i] = bytes[i];
    } else {
      std::memcpy(next_, bytes, count);
    }
    next_ += count;
  }
  void appendAcrossBlocks(const char* bytes, std::size_t count);
  void indentSlowly(std::size_t columns);
  // Hands the current block, as far as it is written, to text_: a view of
  // the reference where it repeats it (true: the block is free again), or
  // else the block itself.
  bool closeBlock();
  // Closes the current block and opens one with room for at least `least`
  // bytes.
  void addBlock(std::size_t least);

  WrittenText text_;  // the blocks before the current one
  ReferenceSearch search_;
  bool keeping_;  // against a reference: blocks of its size while they are looked for in it
  std::unique_ptr<char[]> current_;
  std::size_t nextBlockSize_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t column_ = 0;
};

}  // namespace document
