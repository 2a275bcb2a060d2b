// Memory that belongs to one document: texts and collections are carved in
// turn from chunks that never move and are all freed at once, when the
// Arena goes. Nothing is freed before that, so a tree built here needs no
// destructors run. The parsers also keep the texts they build (unescaped,
// folded) in one, and may forget them all between lines (reset). A reader
// that is done with part of a tree may also forget what was handed out since
// a mark (rollBack), its chunks kept for what comes next.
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
    passed_ = 0;
    if (chunks_.empty()) return;
    chunks_.resize(1);
    inUse_ = 1;
    next_ = chunks_.front().bytes.get();
    free_ = chunks_.front().size;
  }

  // Where the Arena stands: rollBack(mark) forgets what was handed out after.
  struct Mark {
    std::size_t chunks = 0;  // chunks in use, the current one included
    std::size_t large = 0;
    char* next = nullptr;
    std::size_t free = 0;
    std::size_t passed = 0;
  };
  Mark mark() const { return Mark{inUse_, large_.size(), next_, free_, passed_}; }
  // Forgets every block handed out since mark, which must be the latest mark
  // still standing. The chunks taken since stay, to be handed out again, so
  // that a document read and forgotten part by part keeps touching the same
  // memory; blocks of their own go.
  void rollBack(const Mark& mark) {
    large_.resize(mark.large);
    inUse_ = mark.chunks;
    next_ = mark.next;
    free_ = mark.free;
    passed_ = mark.passed;
  }
  // The bytes handed out since mark, blocks of their own included, counting
  // a chunk left for a later one as taken whole.
  std::size_t takenSince(const Mark& mark) const {
    return (passed_ + chunkSize(inUse_) - free_) - (mark.passed + chunkSize(mark.chunks) - mark.free);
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
      char* const start =
          large_.emplace_back(Chunk{std::make_unique_for_overwrite<char[]>(wanted), wanted}).bytes.get();
      passed_ += wanted;
      return start + (alignment - reinterpret_cast<std::uintptr_t>(start) % alignment) % alignment;
    }
    // A chunk that a rollBack left is taken again where it is large enough;
    // else it goes, with any after it.
    if (inUse_ < chunks_.size() && chunks_[inUse_].size < wanted) chunks_.resize(inUse_);
    if (inUse_ == chunks_.size()) {
      const std::size_t grown = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, chunks_.back().size * 2);
      const std::size_t size = std::max(wanted, grown);
      chunks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
    }
    passed_ += chunkSize(inUse_);
    const Chunk& chunk = chunks_[inUse_++];
    next_ = chunk.bytes.get();
    free_ = chunk.size;
    return take(bytes, alignment);
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override { return take(bytes, alignment); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<Chunk> chunks_;
  std::size_t inUse_ = 0;  // chunks_ from here on are left by a rollBack
  // What rollBack would give back is told by the bytes passed: those of the
  // chunks before the current one and of the blocks of their own.
  std::size_t passed_ = 0;
  // The size of the last of the first inUse chunks (the current one).
  std::size_t chunkSize(std::size_t inUse) const { return inUse == 0 ? 0 : chunks_[inUse - 1].size; }
  std::vector<Chunk> large_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
};

}  // namespace document
