#include "document/written_text.h"

#include <cstring>

namespace document {

WrittenText::WrittenText(std::string_view text) {
  auto block = std::make_unique_for_overwrite<char[]>(text.size());
  if (!text.empty()) std::memcpy(block.get(), text.data(), text.size());
  append(std::move(block), text.size());
}

void WrittenText::append(std::unique_ptr<char[]> block, std::size_t size) {
  if (size == 0) return;
  pieces_.emplace_back(block.get(), size);
  blocks_.push_back(std::move(block));
  size_ += size;
}

std::string WrittenText::joined() const {
  std::string out;
  out.reserve(size_);
  for (const std::string_view piece : pieces_) out += piece;
  return out;
}

}  // namespace document
