#include "document/read_document.h"

#include "document/composer.h"
#include "document/decoder.h"
#include "document/parser.h"
#include "document/simple_builder.h"
#include "document/simple_parser.h"

// The reader end to end: the parser's events through assembly into the value
// stage, whose result is taken only once the first document has passed the
// syntax stages and assembly. The quicker parser for the common shape of a
// settings file goes first, its events straight into the value stage made
// for them; a text that either declines is read again from the start by the
// full stages.
namespace document {
namespace {

class ParserSource final : public EventSource {
 public:
  explicit ParserSource(std::string_view text) : parser_(text) {}
  Result<Event> next() override { return parser_.next(); }

 private:
  Parser parser_;
};

template <typename Target>
Status read(std::string_view text, Decoder::Target kind, Target& target) {
  {
    SimpleBuilder builder(kind == Decoder::Target::Settings);
    if (SimpleParser(text).parse(builder) && builder.built()) {
      builder.finish(target);
      return Status::success();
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
