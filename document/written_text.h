// A document as the writer wrote it: the blocks it filled, in order. The
// file takes them as they are, so a large document is never copied into one
// buffer of its whole size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace document {

class WrittenText {
 public:
  WrittenText() = default;
  // One block holding a copy of text.
  explicit WrittenText(std::string_view text);

  // Adds the first size bytes of block after the others.
  void append(std::unique_ptr<char[]> block, std::size_t size);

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
