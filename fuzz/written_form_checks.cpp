// Trees made from arbitrary bytes, written, and read back by the line
// parser: it must take every text the writer gives, and read it as the full
// stages do.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "document/event.h"
#include "document/line_parser.h"
#include "document/value.h"
#include "document/writer.h"
#include "fuzz/fuzz_checks.h"

namespace fuzzing {
namespace {

using document::Kind;
using document::Mapping;
using document::Value;

// The input as a stream of choices; once it runs out every choice is 0,
// which ends every collection.
class Choices {
 public:
  explicit Choices(std::string_view input) : input_(input) {}
  std::uint8_t next() { return pos_ < input_.size() ? static_cast<std::uint8_t>(input_[pos_++]) : 0; }
  bool done() const { return pos_ >= input_.size(); }

  // A text of the input's own bytes, or of the bytes that the style rules
  // look at, so that quoting, escapes, folding and binary all come up.
  std::string text() {
    static constexpr std::string_view kNotable = "ab :#-'\"\\\n ?{}[],&*!|>%@`.0x\t~\r";
    const std::uint8_t shape = next();
    std::size_t length = shape % 32;
    if (shape >= 0xE0) length = 60 + next();  // long enough to fold
    std::string out;
    for (std::size_t i = 0; i < length && !done(); ++i) {
      const std::uint8_t b = next();
      if (shape & 0x20) {
        out += static_cast<char>(b);
      } else {
        out += kNotable[b % kNotable.size()];
      }
    }
    return out;
  }

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
};

constexpr int kDeepest = 5;

Value scalar(Choices& choices, std::uint8_t kind) {
  switch (kind % 6) {
    case 0: return Value::null();
    case 1: return Value::boolean((choices.next() & 1) != 0);
    case 2: return Value::signedInt(static_cast<std::int8_t>(choices.next()) * 1000003LL);
    case 3: {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | choices.next();
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return Value::floating(d);
    }
    default: return Value::string(choices.text());
  }
}

Mapping mapping(Choices& choices, int depth);

Value value(Choices& choices, int depth) {
  const std::uint8_t kind = choices.next();
  if (depth < kDeepest && kind % 8 == 6) {
    Value items = Value::sequence();
    const std::size_t count = choices.next() % 5;
    for (std::size_t i = 0; i < count; ++i) items.asSequence().push_back(value(choices, depth + 1));
    return items;
  }
  if (depth < kDeepest && kind % 8 == 7) return Value::mapping(mapping(choices, depth + 1));
  return scalar(choices, kind / 8);
}

Mapping mapping(Choices& choices, int depth) {
  Mapping entries;
  const std::size_t count = choices.next() % 6;
  for (std::size_t i = 0; i < count; ++i) {
    // Keys are mostly texts; now and then another scalar.
    const std::uint8_t kind = choices.next();
    Value key = kind % 4 == 0 ? scalar(choices, kind / 4) : Value::string(choices.text());
    entries.set(key, value(choices, depth));
  }
  return entries;
}

bool lineParserTakes(std::string_view text) {
  struct Ignore final : document::EventSink {
    void take(const document::Event&) override {}
  } ignore;
  return document::LineParser(text).parse(ignore);
}

}  // namespace

std::string checkWrittenForm(std::string_view input) {
  Choices choices(input);
  const Mapping root = mapping(choices, 0);
  const auto written = document::writeDocument(root);
  if (!written) return "the writer refused a mapping";
  // U+2028 and U+2029, which the writer keeps as they are in quotes and
  // block scalars, break lines for the full stages: the line parser leaves
  // a text that holds them to those.
  const std::string_view text = written.value();
  const bool otherBreaks = text.find("\xE2\x80\xA8") != std::string_view::npos ||
                           text.find("\xE2\x80\xA9") != std::string_view::npos;
  if (!otherBreaks && !lineParserTakes(text)) return "the line parser declines a written text:\n" + excerpt(text);
  return checkLineParser(text);
}

}  // namespace fuzzing
