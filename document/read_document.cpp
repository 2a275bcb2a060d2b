#include "document/read_document.h"

#include <memory>

#include "document/arena.h"
#include "document/composer.h"
#include "document/decoder.h"
#include "document/line_parser.h"
#include "document/parser.h"

// The reader end to end: events from a structure stage, through assembly
// where the text may hold anchors, into the value stage, whose result is
// taken only once the first document has passed the syntax stages. The line
// parser goes first where the path allows; its texts hold no anchors,
// aliases or tags, so its events go straight to the value stage. A text it
// declines is read again from the start by the full stages, with a fresh
// value stage.
namespace document {
namespace {

class ParserSource final : public EventSource {
 public:
  explicit ParserSource(std::string_view text) : parser_(text) {}
  Result<Event> next() override { return parser_.next(); }

 private:
  Parser parser_;
};

// The line parser's events as the nodes assembly would have handed on.
class DecoderFeed final : public EventSink {
 public:
  explicit DecoderFeed(Decoder& decoder) : decoder_(decoder) {}

  void take(const Event& event) override {
    switch (event.kind) {
      case EventKind::Scalar:
        if (event.tag.empty()) {
          takeScalar(event.text, event.plain, event.line);
        } else {
          decoder_.scalar(nodeOf(event, NodeKind::Scalar));
        }
        break;
      case EventKind::SequenceStart: decoder_.collectionStart(nodeOf(event, NodeKind::SequenceStart)); break;
      case EventKind::MappingStart: decoder_.collectionStart(nodeOf(event, NodeKind::MappingStart)); break;
      case EventKind::SequenceEnd:
      case EventKind::MappingEnd: decoder_.collectionEnd(); break;
      default: break;
    }
  }

  void takeScalar(std::string_view text, bool plain, std::size_t line) override {
    decoder_.untaggedScalar(text, plain, line);
  }

 private:
  Decoder& decoder_;
};

// Reads text by the path into target, the tree built in storage when one is
// given (see Decoder).
template <typename Target>
Status read(std::string_view text, Decoder::Target kind, Target& target, ReaderPath path, ScalarPath scalarPath,
            Arena* storage) {
  if (path == ReaderPath::LineParserFirst) {
    Decoder decoder(kind, storage, text, scalarPath);
    DecoderFeed feed(decoder);
    if (LineParser(text).parse(feed)) return decoder.finish(target);
    // What the declined attempt stored is of no use to the next one.
    if (storage != nullptr) storage->reset();
  }
  ParserSource source(text);
  Decoder decoder(kind, storage, text, scalarPath);
  Status status = compose(source, text.size(), decoder);
  if (!status) return status;
  return decoder.finish(target);
}

}  // namespace

ReaderPath defaultReaderPath() {
#if defined(VARSMITH_FULL_READER)
  return ReaderPath::FullOnly;
#else
  return ReaderPath::LineParserFirst;
#endif
}

// A Value owns all of its parts: an environment variable's value is read
// into one and then stored in the settings mapping.
Status readDocument(std::string_view text, Value& target, ReaderPath path, ScalarPath scalarPath) {
  return read(text, Decoder::Target::Value, target, path, scalarPath, nullptr);
}

// The settings mapping holds the memory its tree is built in, and refers to
// the text for strings that stand in it unchanged.
Status readDocument(std::string_view text, SettingsMapping& target, ReaderPath path, ScalarPath scalarPath) {
  auto storage = std::make_unique<Arena>();
  Status status = read(text, Decoder::Target::Settings, target, path, scalarPath, storage.get());
  if (status) target.keep(std::move(storage));
  return status;
}

}  // namespace document
