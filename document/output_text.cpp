#include "document/output_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace document {

namespace {

constexpr std::size_t kSmallestBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{4} << 20;

}  // namespace

OutputText::OutputText(std::size_t expectedBytes, Reference reference)
    : search_(reference.text),
      keeping_(!reference.text.empty()),
      nextBlockSize_(keeping_ ? std::max<std::size_t>(reference.blockSize, 1)
                              : std::clamp(expectedBytes, kSmallestBlock, kLargestBlock)) {}

std::size_t OutputText::countCharacters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool OutputText::closeBlock() {
  if (!current_) return false;
  const auto used = static_cast<std::size_t>(next_ - current_.get());
  if (keeping_) {
    if (const char* place = search_.find(std::string_view(current_.get(), used)); place != nullptr) {
      text_.appendView(std::string_view(place, used));
      return true;
    }
  }
  text_.append(std::move(current_), used);
  return false;
}

void OutputText::addBlock(std::size_t least) {
  if (closeBlock() && static_cast<std::size_t>(end_ - current_.get()) >= least) {
    next_ = current_.get();
    return;
  }
  const std::size_t size = std::max(nextBlockSize_, least);
  // Blocks that are not looked for grow, so that a large document takes few.
  if (!keeping_ || search_.gaveUp()) nextBlockSize_ = std::min(nextBlockSize_ * 2, kLargestBlock);
  current_ = std::make_unique_for_overwrite<char[]>(size);
  next_ = current_.get();
  end_ = next_ + size;
}

void OutputText::appendAcrossBlocks(const char* bytes, std::size_t count) {
  const auto room = static_cast<std::size_t>(end_ - next_);
  if (room != 0) {
    std::memcpy(next_, bytes, room);
    next_ += room;
  }
  addBlock(count - room);
  std::memcpy(next_, bytes + room, count - room);
  next_ += count - room;
}

void OutputText::indentSlowly(std::size_t columns) {
  if (columns == 0) return;  // there may be no block yet
  if (columns > static_cast<std::size_t>(end_ - next_)) addBlock(columns);
  std::memset(next_, ' ', columns);
  next_ += columns;
  column_ += columns;
}

void OutputText::putLines(std::string_view lines) {
  if (column_ != 0) lineFeed();
  // Behind bytes written here, the text fills the block first, and the rest
  // goes in as a view: texts that stand one after the other then join it.
  // In a block of its own a text is a view where it carries on the last
  // piece or is a block long, else a copy, so that texts put in another
  // order than they stand make a piece a block rather than a piece each.
  bool view = text_.carriesOn(lines) || lines.size() >= nextBlockSize_;
  if (current_ && next_ != current_.get()) {
    const std::size_t copied = std::min(lines.size(), static_cast<std::size_t>(end_ - next_));
    std::memcpy(next_, lines.data(), copied);
    next_ += copied;
    lines.remove_prefix(copied);
    if (lines.empty()) {
      column_ = 0;
      return;
    }
    if (closeBlock()) {
      next_ = current_.get();
    } else {
      next_ = nullptr;
      end_ = nullptr;
    }
    view = true;
  }
  if (view) {
    text_.appendView(lines);
    search_.passed(lines);
  } else {
    append(lines.data(), lines.size());
  }
  column_ = 0;
}

std::string_view OutputText::inOneBlock() const {
  if (text_.size() != 0 || !current_) return {};
  return {current_.get(), static_cast<std::size_t>(next_ - current_.get())};
}

void OutputText::restart(Reference reference) {
  if (text_.size() != 0) text_ = WrittenText();
  // A reference shorter than a block holds no block: the search is passed over.
  const bool keep = reference.text.size() >= std::max<std::size_t>(reference.blockSize, 1);
  if (keep || keeping_) {
    search_ = ReferenceSearch(keep ? reference.text : std::string_view());
    keeping_ = keep;
    if (keep) nextBlockSize_ = std::max<std::size_t>(reference.blockSize, 1);
  }
  next_ = current_.get();
  column_ = 0;
}

WrittenText OutputText::take() {
  closeBlock();
  current_.reset();
  next_ = nullptr;
  end_ = nullptr;
  column_ = 0;
  WrittenText out = std::move(text_);
  text_ = WrittenText();
  return out;
}

}  // namespace document
