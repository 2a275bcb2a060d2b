// Storage for texts the reader had to build (unescaped, folded, expanded):
// appended to chunks that never move, so a view handed out stays valid as
// long as the Arena.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace document {

class Arena {
 public:
  // Forgets every text stored so far; the first chunk stays for the next.
  void reset() {
    if (chunks_.empty()) return;
    chunks_.resize(1);
    next_ = chunks_.front().get();
    free_ = firstSize_;
  }

  std::string_view store(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > free_) grow(text.size());
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    free_ -= text.size();
    return {at, text.size()};
  }

 private:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  void grow(std::size_t atLeast) {
    std::size_t size = std::max(kChunkSize, atLeast);
    if (chunks_.empty()) firstSize_ = size;
    chunks_.push_back(std::make_unique<char[]>(size));
    next_ = chunks_.back().get();
    free_ = size;
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
  std::size_t firstSize_ = 0;
};

}  // namespace document
