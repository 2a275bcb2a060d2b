/*
 * Walks a Value tree depth first and writes it into one string. valueNotation keeps a stack with
 * one frame for each collection still open; begin writes a scalar at once through appendScalar, or
 * writes an opening bracket and pushes a frame. Each pass of the loop takes the next element of
 * the innermost frame or, when none is left, closes that frame. The frames point into the tree
 * under root, so it must stay unchanged during the call.
 */
#include "document/message_format.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace document {
namespace {

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Plain char may be signed: without the cast, UTF-8 bytes from 0x80 up could compare as below
    // 0x20 and be escaped. Byte 0x1b comes out as \x1b.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest form that reads back as the same double takes at most 24 characters, so it fits.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  const std::string_view digits(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  out += digits;
  // Always mark a float, so that 1.0 never reads as the integer 1.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendScalar(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Boolean: out += value.asBool() ? "true" : "false"; break;
    case Kind::Signed: out += std::to_string(value.asSigned()); break;
    case Kind::Unsigned:
      out += "uint(";
      out += std::to_string(value.asUnsigned());
      out += ')';
      break;
    case Kind::Float: appendFloat(out, value.asFloat()); break;
    case Kind::String: appendQuoted(out, value.asString()); break;
    case Kind::Sequence:
    case Kind::Mapping: break;
  }
}

}  // namespace

std::string valueNotation(const Value& root) {
  std::string out;
  struct Open {
    const Value* value;
    std::size_t next;
  };
  std::vector<Open> stack;
  auto begin = [&](const Value& value) {
    if (value.kind() == Kind::Sequence) {
      out += '[';
      stack.push_back({&value, 0});
    } else if (value.kind() == Kind::Mapping) {
      out += '{';
      stack.push_back({&value, 0});
    } else {
      appendScalar(out, value);
    }
  };
  begin(root);
  while (!stack.empty()) {
    const Value& value = *stack.back().value;
    // Counted on before begin runs, since its push_back may move the frames and leave references
    // into the stack dangling.
    const std::size_t index = stack.back().next++;
    const bool isSequence = value.kind() == Kind::Sequence;
    const std::size_t size = isSequence ? value.asSequence().size() : value.asMapping().size();
    // An empty collection lands here on its first pass, giving [] or {}.
    if (index == size) {
      out += isSequence ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (index > 0) out += ", ";
    if (isSequence) {
      begin(value.asSequence()[index]);
    } else {
      const Mapping::Entry& entry = value.asMapping().entries()[index];
      appendScalar(out, entry.key);
      out += ": ";
      begin(entry.value);
    }
  }
  return out;
}

}  // namespace document
