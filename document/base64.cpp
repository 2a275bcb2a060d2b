/*
 * Converts between bytes and base 64 text, with both directions resting on one alphabet, from
 * which the decoding table is derived at compile time. The decoder gathers six bits per character
 * and emits three bytes per full group; a padded last group is settled after the loop. Every
 * refusal returns the same Problem, and the bytes decoded so far are dropped.
 */
#include "document/base64.h"

#include <array>
#include <cstdint>

#include "document/messages.h"

namespace document {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: 'A' gives 0, '/' gives 63 and bytes outside it give -1. With 256 entries,
// any char cast to unsigned char is a valid index.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

Problem invalidBase64() { return Problem{Stage::Value, 0, std::string(messages::kInvalidBase64)}; }

}  // namespace

Result<std::string> decodeBinary(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t quantum = 0;
  int filled = 0;   // characters of the current group of four
  int padding = 0;  // "=" seen in the current group
  bool finished = false;
  for (char c : text) {
    // Tested before finished, so line breaks may also follow the padding.
    if (c == '\r' || c == '\n') continue;
    if (finished) return invalidBase64();
    if (c == '=') {
      // Padding may only complete a group that holds two or three characters.
      if (filled + padding < 2) return invalidBase64();
      ++padding;
      if (filled + padding == 4) finished = true;
      continue;
    }
    // A digit after "=" within a group, as in "TQ=A", is refused.
    if (padding > 0) return invalidBase64();
    const std::int8_t digit = kDecodeTable[static_cast<unsigned char>(c)];
    if (digit < 0) return invalidBase64();
    quantum = (quantum << 6) | static_cast<std::uint32_t>(digit);
    if (++filled == 4) {
      out.push_back(static_cast<char>((quantum >> 16) & 0xff));
      out.push_back(static_cast<char>((quantum >> 8) & 0xff));
      out.push_back(static_cast<char>(quantum & 0xff));
      quantum = 0;
      filled = 0;
    }
  }
  // Catches "TQ=", where the second "=" is missing.
  if (padding > 0 && !finished) return invalidBase64();
  if (finished) {
    if (filled == 2) {
      // Two characters carry 12 bits, of which the top eight are the byte: "TQ==" gives 19 and 16,
      // so 1232, and 1232 >> 4 is 77, 'M'.
      out.push_back(static_cast<char>((quantum >> 4) & 0xff));
    } else {
      // Three characters carry 18 bits, so two bytes come out and the low two bits are dropped:
      // "TWE=" gives "Ma".
      out.push_back(static_cast<char>((quantum >> 10) & 0xff));
      out.push_back(static_cast<char>((quantum >> 2) & 0xff));
    }
    return out;
  }
  if (filled != 0) return invalidBase64();
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 because size() - 3 would wrap around for inputs shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast through unsigned char keeps bytes from 0x80 up from sign-extending over the rest of
    // the group.
    const std::uint32_t group = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes stay zero bits, and "=" marks them: "M" becomes "TQ==", "Ma" becomes "TWE=".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace document
