// Memory that belongs to one document: texts and collections are carved in
// turn from chunks that never move and are all freed at once, when the
// Arena goes. Nothing is freed before that, so a tree built here needs no
// destructors run. The parsers also keep the texts they build (unescaped,
// folded) in one, and may forget them all between lines (reset).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace document {

class Arena final : public std::pmr::memory_resource {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) = delete;
  Arena& operator=(Arena&&) = delete;
  ~Arena() override = default;

  // Forgets every block handed out so far; the first chunk stays for the next.
  void reset() {
    large_.clear();
    if (chunks_.empty()) return;
    chunks_.resize(1);
    next_ = chunks_.front().bytes.get();
    free_ = chunks_.front().size;
  }

  // A copy of text that lives as long as the Arena. Texts are taken from
  // the end of the chunk and aligned blocks from its start, so that texts of
  // odd lengths leave no padding between the blocks.
  std::string_view store(std::string_view text) {
    if (text.empty()) return {};
    char* at = nullptr;
    if (text.size() <= free_) {
      free_ -= text.size();
      at = next_ + free_;
    } else {
      at = static_cast<char*>(takeFromNewChunk(text.size(), 1));
    }
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  // A T made here; its destructor is never run.
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    return ::new (take(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // Room for count Ts, none made yet, taken in line rather than through
  // allocate's virtual call.
  template <typename T>
  T* room(std::size_t count) {
    return static_cast<T*>(take(count * sizeof(T), alignof(T)));
  }

 private:
  // Chunks grow from the first size to the largest as the document does,
  // so a small document takes one small chunk and a large one few calls
  // to the system allocator; a block larger than a quarter of the largest
  // chunk gets a chunk of its own.
  static constexpr std::size_t kFirstChunk = std::size_t{16} << 10;
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  void* take(std::size_t bytes, std::size_t alignment) {
    const std::size_t pad = (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
    if (pad + bytes > free_) return takeFromNewChunk(bytes, alignment);
    char* at = next_ + pad;
    next_ = at + bytes;
    free_ -= pad + bytes;
    return at;
  }

  void* takeFromNewChunk(std::size_t bytes, std::size_t alignment) {
    const std::size_t wanted = bytes + alignment;
    if (wanted > kLargestChunk / 4) {
      // A block of its own, so that the rest of the current chunk stays in use.
      char* const start = large_.emplace_back(std::make_unique_for_overwrite<char[]>(wanted)).get();
      return start + (alignment - reinterpret_cast<std::uintptr_t>(start) % alignment) % alignment;
    }
    const std::size_t grown = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, chunks_.back().size * 2);
    const std::size_t size = std::max(wanted, grown);
    chunks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
    next_ = chunks_.back().bytes.get();
    free_ = size;
    return take(bytes, alignment);
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override { return take(bytes, alignment); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<Chunk> chunks_;
  std::vector<std::unique_ptr<char[]>> large_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
};

}  // namespace document
