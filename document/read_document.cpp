#include "document/read_document.h"

#include "document/composer.h"
#include "document/decoder.h"
#include "document/parser.h"
#include "document/simple_parser.h"

// The reader end to end: the parser's events through assembly into the value
// stage, whose result is taken only once the first document has passed the
// syntax stages and assembly. The quicker parser for the common shape of a
// settings file goes first; a text it declines is read again from the start
// by the full one.
namespace document {
namespace {

class ParserSource final : public EventSource {
 public:
  explicit ParserSource(std::string_view text) : parser_(text) {}
  Result<Event> next() override { return parser_.next(); }

 private:
  Parser parser_;
};

class SimpleSource final : public EventSource {
 public:
  explicit SimpleSource(std::string_view text) : parser_(text) {}
  Result<Event> next() override {
    Event event;
    if (parser_.next(event)) return event;
    declined_ = true;
    // Ends assembly; never shown, as the text is then read again.
    return Problem{Stage::Structure, 0, {}};
  }
  bool declined() const { return declined_; }

 private:
  SimpleParser parser_;
  bool declined_ = false;
};

template <typename Target>
Status read(std::string_view text, Decoder::Target kind, Target& target) {
  {
    SimpleSource simple(text);
    Decoder decoder(kind);
    const Status status = compose(simple, text.size(), decoder);
    if (!simple.declined()) {
      if (!status) return status;
      return decoder.finish(target);
    }
  }
  ParserSource source(text);
  Decoder decoder(kind);
  Status status = compose(source, text.size(), decoder);
  if (!status) return status;
  return decoder.finish(target);
}

}  // namespace

Status readDocument(std::string_view text, Value& target) { return read(text, Decoder::Target::Value, target); }

Status readDocument(std::string_view text, SettingsMapping& target) {
  return read(text, Decoder::Target::Settings, target);
}

}  // namespace document
