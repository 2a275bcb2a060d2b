// Character stage: finds the encoding from the byte-order mark, turns UTF-16
// into UTF-8, and checks every character, one piece of at most kPieceSize
// bytes at a time. The token stage asks for the next piece only when it needs
// a character beyond those already checked, so a bad character is met only if
// reading reaches its piece.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "document/problem.h"

namespace document {

class Input {
 public:
  static constexpr std::size_t kPieceSize = 512;

  // The text must outlive the Input.
  explicit Input(std::string_view text);

  // The decoded UTF-8 text; its first decoded() bytes are checked. The
  // buffer never moves, so views into it stay valid as long as the Input.
  const char* data() const { return data_; }
  std::size_t decoded() const { return decoded_; }

  // Every piece taken and checked: decoded() is the end of the text.
  bool finished() const { return finished_; }

  // Takes, decodes and checks the next piece. False when there is none or
  // when it holds a bad character; problem() then tells which.
  bool takePiece();

  const std::optional<Problem>& problem() const { return problem_; }

 private:
  enum class Encoding : unsigned char { Utf8, Utf16Le, Utf16Be };

  bool decodeUtf8(std::size_t end);
  bool decodeUtf16(std::size_t end);
  bool fail(std::string_view text);

  std::string_view text_;
  Encoding encoding_ = Encoding::Utf8;
  std::size_t rawPos_ = 0;  // first byte of text_ not yet decoded
  bool firstPiece_ = true;
  std::unique_ptr<char[]> utf8_;  // UTF-16 input decoded, sized for the worst case
  const char* data_ = nullptr;
  std::size_t decoded_ = 0;
  bool finished_ = false;
  std::optional<Problem> problem_;
};

}  // namespace document
