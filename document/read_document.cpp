#include "document/read_document.h"

#include "document/composer.h"
#include "document/decoder.h"
#include "document/node.h"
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

// The texts the quicker parser reads hold one document without anchors or
// aliases, nested far less deep than the bound: assembly would pass their
// events on unchanged, so they go to the value stage directly.
class DecoderSink final : public EventSink {
 public:
  explicit DecoderSink(Decoder& decoder) : decoder_(decoder) {}
  void take(const Event& event) override {
    switch (event.kind) {
      case EventKind::Scalar:
        decoder_.scalar(nodeOf(event, NodeKind::Scalar));
        break;
      case EventKind::SequenceStart:
        decoder_.collectionStart(nodeOf(event, NodeKind::SequenceStart));
        break;
      case EventKind::MappingStart:
        decoder_.collectionStart(nodeOf(event, NodeKind::MappingStart));
        break;
      case EventKind::SequenceEnd:
      case EventKind::MappingEnd:
        decoder_.collectionEnd();
        break;
      default:
        break;
    }
  }

 private:
  Decoder& decoder_;
};

template <typename Target>
Status read(std::string_view text, Decoder::Target kind, Target& target) {
  {
    Decoder decoder(kind);
    DecoderSink sink(decoder);
    if (SimpleParser(text).parse(sink)) return decoder.finish(target);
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
