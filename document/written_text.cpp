#include "document/written_text.h"

#include <algorithm>
#include <cstring>

#include "document/lies_within.h"

namespace document {

WrittenText::WrittenText(std::string_view text) {
  auto block = std::make_unique_for_overwrite<char[]>(text.size());
  if (!text.empty()) std::memcpy(block.get(), text.data(), text.size());
  append(std::move(block), text.size());
}

void WrittenText::append(std::unique_ptr<char[]> block, std::size_t size) {
  if (size == 0) return;
  // The view comes before the move, which nulls block but leaves the bytes at the same address.
  pieces_.emplace_back(block.get(), size);
  blocks_.push_back(std::move(block));
  size_ += size;
}

void WrittenText::appendView(std::string_view bytes) {
  if (bytes.empty()) return;
  if (carriesOn(bytes)) {
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + bytes.size());
  } else {
    pieces_.push_back(bytes);
  }
  size_ += bytes.size();
}

std::string WrittenText::joined() const {
  std::string out;
  out.reserve(size_);
  for (const std::string_view piece : pieces_) out += piece;
  return out;
}

namespace {

// A block's first bytes, looked for near the cursor; how near first; the
// places where they stand that are compared with the whole block, in each
// window; the blocks missed in a row that end the search (more than a
// changed value of 128 KiB spans).
constexpr std::size_t kAnchorBytes = 64;
constexpr std::size_t kNearReach = 4096;
constexpr int kPlacesTried = 16;
constexpr int kMissesInARow = 4;

}  // namespace

bool ReferenceSearch::gaveUp() const { return missed_ >= kMissesInARow; }

void ReferenceSearch::passed(std::string_view bytes) {
  if (liesWithin(bytes, reference_)) {
    cursor_ = static_cast<std::size_t>(bytes.data() - reference_.data()) + bytes.size();
  } else {
    cursor_ += bytes.size();
  }
}

const char* ReferenceSearch::foundAt(std::size_t at, std::size_t size) {
  cursor_ = at + size;
  missed_ = 0;
  return reference_.data() + at;
}

const char* ReferenceSearch::find(std::string_view block) {
  if (gaveUp() || block.empty()) return nullptr;
  const std::size_t size = reference_.size();
  const auto fitsAt = [&](std::size_t at) {
    return at <= size && size - at >= block.size() &&
           std::memcmp(reference_.data() + at, block.data(), block.size()) == 0;
  };
  if (fitsAt(cursor_)) return foundAt(cursor_, block.size());
  // Elsewhere near: where the block's first bytes stand, within a few KiB
  // of the cursor first (a repeated run of lines may hold them many times),
  // then up to two blocks before or after it.
  const std::string_view anchor = block.substr(0, std::min(block.size(), kAnchorBytes));
  for (const std::size_t reach : {std::min(kNearReach, 2 * block.size()), 2 * block.size()}) {
    std::size_t from = cursor_ > reach ? cursor_ - reach : 0;
    const std::size_t to = std::min(size, cursor_ + reach + anchor.size());
    for (int tried = 0; tried < kPlacesTried && from < to; ++tried) {
      // memmem skips ahead by the anchor rather than stopping at every byte
      // like its first.
      const void* hit = ::memmem(reference_.data() + from, to - from, anchor.data(), anchor.size());
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - reference_.data());
      if (fitsAt(at)) return foundAt(at, block.size());
      from = at + 1;
    }
  }
  ++missed_;
  cursor_ += block.size();
  return nullptr;
}

}  // namespace document
