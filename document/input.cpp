#include "document/input.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "document/byte_block.h"
#include "document/messages.h"
#include "document/utf8_encode.h"

namespace document {

namespace {

// Empty input reads as a text of one line feed.
constexpr std::string_view kEmptyText = "\n";

constexpr std::array<bool, 128> makeAsciiAllowed() {
  std::array<bool, 128> allowed{};
  for (int c = 0x20; c < 0x7F; ++c) allowed[static_cast<std::size_t>(c)] = true;
  allowed['\t'] = allowed['\n'] = allowed['\r'] = true;
  return allowed;
}
constexpr std::array<bool, 128> kAsciiAllowed = makeAsciiAllowed();

constexpr std::size_t kBlock = 16;  // ByteBlock::kSize where there are blocks

#if defined(__SSE2__)
// The bytes of the block at `bytes` that are not allowed ASCII.
ByteMarks badAsciiBytes(const unsigned char* bytes) {
  const ByteBlock block(reinterpret_cast<const char*>(bytes));
  // Bytes from 0x80 up count as controls here too.
  const ByteMarks controls = block.signedBelow(0x20);
  return controls.except(block.equalTo<'\t', '\n', '\r'>()) | block.equalTo<0x7F>();
}
#endif

// Whether the 4 * kBlock bytes at `bytes` are all allowed ASCII characters:
// one test for the lot, as most text is.
bool plainAsciiBlocks(const unsigned char* bytes) {
#if defined(__SSE2__)
  const ByteMarks bad = (badAsciiBytes(bytes) | badAsciiBytes(bytes + kBlock)) |
                        (badAsciiBytes(bytes + 2 * kBlock) | badAsciiBytes(bytes + 3 * kBlock));
  return bad.mask() == 0;
#else
  bool plain = true;
  for (std::size_t k = 0; k < 4 * kBlock; ++k) plain &= bytes[k] < 0x80 && kAsciiAllowed[bytes[k]];
  return plain;
#endif
}

// Whether the kBlock bytes at `bytes` are all allowed ASCII characters.
bool plainAsciiBlock(const unsigned char* bytes) {
#if defined(__SSE2__)
  return badAsciiBytes(bytes).mask() == 0;
#else
  bool plain = true;
  for (std::size_t k = 0; k < kBlock; ++k) plain &= bytes[k] < 0x80 && kAsciiAllowed[bytes[k]];
  return plain;
#endif
}

bool allowedCharacter(std::uint32_t c) {
  if (c < 0x80) return kAsciiAllowed[c];
  return c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool startsWith(std::string_view text, std::string_view mark) {
  return text.size() >= mark.size() && text.substr(0, mark.size()) == mark;
}

}  // namespace

Input::Input(std::string_view text) : text_(text.empty() ? kEmptyText : text) {
  if (startsWith(text_, "\xFF\xFE")) {
    encoding_ = Encoding::Utf16Le;
    rawPos_ = 2;
  } else if (startsWith(text_, "\xFE\xFF")) {
    encoding_ = Encoding::Utf16Be;
    rawPos_ = 2;
  } else if (startsWith(text_, "\xEF\xBB\xBF")) {
    rawPos_ = 3;
  }
  if (encoding_ == Encoding::Utf8) {
    data_ = text_.data() + rawPos_;
  } else {
    // Two bytes of UTF-16 make at most three of UTF-8, four make four.
    utf8_ = std::make_unique<char[]>((text_.size() / 2) * 3 + 4);
    data_ = utf8_.get();
  }
  if (rawPos_ == text_.size()) finished_ = true;
}

bool Input::takePiece() {
  if (problem_ || finished_) return false;
  // A piece holds kPieceSize bytes from the first one not yet decoded, so a
  // character cut at the end of one piece is completed by the next.
  std::size_t end = firstPiece_ ? kPieceSize : rawPos_ + kPieceSize;
  end = std::min(end, text_.size());
  firstPiece_ = false;
  bool ok = encoding_ == Encoding::Utf8 ? decodeUtf8(end) : decodeUtf16(end);
  if (!ok) return false;
  if (rawPos_ == text_.size()) finished_ = true;
  return true;
}

bool Input::fail(std::string_view text) {
  problem_ = Problem{Stage::Character, 0, std::string(text)};
  return false;
}

bool Input::decodeUtf8(std::size_t end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const bool atTextEnd = end == text_.size();
  std::size_t p = rawPos_;
  std::size_t byCharacterUntil = p;
  while (p < end) {
    // Most text is plain ASCII: check it a block at a time, and a block
    // that is not character by character.
    if (p >= byCharacterUntil && end - p >= 4 * kBlock && plainAsciiBlocks(bytes + p)) {
      p += 4 * kBlock;
      continue;
    }
    if (p >= byCharacterUntil && end - p >= kBlock) {
      if (plainAsciiBlock(bytes + p)) {
        p += kBlock;
        continue;
      }
      byCharacterUntil = p + kBlock;
    }
    unsigned char lead = bytes[p];
    if (lead < 0x80) {
      if (!kAsciiAllowed[lead]) return fail(messages::kControlCharacters);
      ++p;
      continue;
    }
    std::size_t width = 0;
    std::uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
      width = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      width = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      width = 4;
      value = lead & 0x07;
    } else {
      return fail(messages::kInvalidLeadingUtf8);
    }
    if (p + width > end) {
      if (atTextEnd) return fail(messages::kIncompleteUtf8);
      break;  // completed from the next piece
    }
    for (std::size_t k = 1; k < width; ++k) {
      unsigned char octet = bytes[p + k];
      if ((octet & 0xC0) != 0x80) return fail(messages::kInvalidTrailingUtf8);
      value = (value << 6) | (octet & 0x3F);
    }
    if ((width == 2 && value < 0x80) || (width == 3 && value < 0x800) || (width == 4 && value < 0x10000)) {
      return fail(messages::kInvalidUtf8Length);
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      return fail(messages::kInvalidUnicode);
    }
    if (!allowedCharacter(value)) return fail(messages::kControlCharacters);
    p += width;
  }
  decoded_ += p - rawPos_;
  rawPos_ = p;
  return true;
}

bool Input::decodeUtf16(std::size_t end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const bool atTextEnd = end == text_.size();
  const std::size_t low = encoding_ == Encoding::Utf16Le ? 0 : 1;
  const std::size_t high = 1 - low;
  char* out = utf8_.get() + decoded_;
  std::size_t p = rawPos_;
  while (p < end) {
    if (end - p < 2) {
      if (atTextEnd) return fail(messages::kIncompleteUtf16);
      break;
    }
    std::uint32_t value = bytes[p + low] | (static_cast<std::uint32_t>(bytes[p + high]) << 8);
    std::size_t width = 2;
    if ((value & 0xFC00) == 0xDC00) return fail(messages::kUnexpectedLowSurrogate);
    if ((value & 0xFC00) == 0xD800) {
      if (end - p < 4) {
        if (atTextEnd) return fail(messages::kIncompleteSurrogatePair);
        break;
      }
      std::uint32_t second = bytes[p + 2 + low] | (static_cast<std::uint32_t>(bytes[p + 2 + high]) << 8);
      if ((second & 0xFC00) != 0xDC00) return fail(messages::kExpectedLowSurrogate);
      value = 0x10000 + ((value & 0x3FF) << 10) + (second & 0x3FF);
      width = 4;
    }
    if (!allowedCharacter(value)) return fail(messages::kControlCharacters);
    out += encodeUtf8(value, out);
    p += width;
  }
  decoded_ = static_cast<std::size_t>(out - utf8_.get());
  rawPos_ = p;
  return true;
}

}  // namespace document
