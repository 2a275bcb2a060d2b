// A document as the writer wrote it: the blocks it filled, in order, and
// views of a reference text where a block repeated it. The file takes them
// as they are, so a large document is never copied into one buffer of its
// whole size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace document {

// A text that a document is expected to repeat, mostly (for a rewrite, the
// file its settings were read from, held to the end of the run anyway). The
// writer then writes in blocks of blockSize bytes, and each block that
// stands in the text byte for byte becomes a view of it, its memory taking
// the next block; once the text is no longer looked in, the blocks grow as
// without one. The text must stay as it is while a document written against
// it lives. Any reference, or none, gives the same bytes.
struct Reference {
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

  std::string_view text;
  std::size_t blockSize = kBlockSize;
};

// Finds a document's blocks, in order, in a reference text: where the last
// block found ended (the cursor), or else where the block's first bytes
// stand within about two blocks of it, as when a setting added, dropped or
// changed earlier moves the rest by a few bytes. After a few blocks missed
// in a row the document does not follow the text (a file written by hand or
// by another program) and nothing more is looked for. Each block costs a
// compare and at most a bounded search, so the whole stays linear.
class ReferenceSearch {
 public:
  ReferenceSearch() = default;
  explicit ReferenceSearch(std::string_view reference) : reference_(reference) {}

  // Where block, the document's next block, stands in the reference, every
  // byte equal; nullptr where it does not.
  const char* find(std::string_view block);
  // Nothing more is looked for: the document does not follow the reference.
  bool gaveUp() const;
  // The document's next bytes came as they are, from elsewhere: from the
  // reference, the next block is expected after them; else they are passed
  // over as a block not found would be, though not counted as missed.
  void passed(std::string_view bytes);

 private:
  const char* foundAt(std::size_t at, std::size_t size);

  std::string_view reference_;
  std::size_t cursor_ = 0;  // where the next block is expected
  int missed_ = 0;          // blocks not found, one after another
};

class WrittenText {
 public:
  WrittenText() = default;
  // One block holding a copy of text.
  explicit WrittenText(std::string_view text);

  // Adds the first size bytes of block after the others.
  void append(std::unique_ptr<char[]> block, std::size_t size);
  // Adds a view of bytes held elsewhere, joined to the last piece where it
  // carries on from it.
  void appendView(std::string_view bytes);
  bool carriesOn(std::string_view bytes) const {
    return !pieces_.empty() && pieces_.back().data() + pieces_.back().size() == bytes.data();
  }

  const std::vector<std::string_view>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }
  // The whole document in one string (tests, checks and small documents).
  std::string joined() const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::string_view> pieces_;
  std::size_t size_ = 0;
};

}  // namespace document
