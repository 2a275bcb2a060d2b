#include "document/read_document.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "document/arena.h"
#include "document/composer.h"
#include "document/decoder.h"
#include "document/line_parser.h"
#include "document/parser.h"

// The reader end to end: events from a structure stage, through assembly
// where the text may hold anchors, into the value stage, whose result is
// taken only once the first document has passed the syntax stages. The line
// parser goes first where the path allows; its texts hold no anchors,
// aliases or tags, so its events go straight to the value stage. Where it
// declines a text, the full stages read on from the start of the last entry
// of the root mapping it began, into the same value stage taken back to that
// entry; else they read the text again from the start, with a fresh one.
namespace document {
namespace {

class ParserSource final : public EventSource {
 public:
  explicit ParserSource(std::string_view text) : parser_(text) {}
  Result<Event> next() override { return parser_.next(); }

 private:
  Parser parser_;
};

// The events of the text from a line on, their lines and those of their
// problems counted from the start of the whole text.
class RestSource final : public EventSource {
 public:
  RestSource(std::string_view rest, std::size_t firstLine) : parser_(rest), firstLine_(firstLine) {}
  Result<Event> next() override {
    // One Result, returned as it is: the common case costs no copy.
    Result<Event> event = parser_.next();
    if (event) {
      event.value().line += firstLine_;
    } else {
      Problem problem = event.problem();
      problem.line += firstLine_;
      event = Result<Event>(std::move(problem));
    }
    return event;
  }

 private:
  Parser parser_;
  std::size_t firstLine_;
};

// The line parser's events as the nodes assembly would have handed on.
class DecoderFeed final : public EventSink {
 public:
  DecoderFeed(Decoder& decoder, RootEntriesRead* entries) : decoder_(decoder), entries_(entries) {
    feedScalarsTo(decoder);
  }

  void take(const Event& event) override {
    switch (event.kind) {
      case EventKind::Scalar:
        if (event.tag.empty()) {
          takeScalar(event.text, event.plain, event.line);
        } else {
          count(event.text);
          decoder_.scalar(nodeOf(event, NodeKind::Scalar));
        }
        break;
      case EventKind::SequenceStart:
        count({});
        decoder_.collectionStart(nodeOf(event, NodeKind::SequenceStart));
        break;
      case EventKind::MappingStart:
        count({});
        decoder_.collectionStart(nodeOf(event, NodeKind::MappingStart));
        break;
      case EventKind::SequenceEnd:
      case EventKind::MappingEnd: decoder_.collectionEnd(); break;
      default: break;
    }
  }

  void takeScalar(std::string_view text, bool plain, std::size_t line) override {
    count(text);
    decoder_.untaggedScalar(text, plain, line);
  }

  void rootEntry(std::size_t offset, std::size_t line) override {
    if (!decoder_.atRootKey()) return;
    if (entries_ != nullptr && decoder_.active()) entries_->atRootKey(decoder_.rootPairs(), offset);
    // The root's start comes again.
    rest_ = Rest{offset, line, heldBytesOf(nodes_ + directNodes() - 1, textBytes_ + directBytes()), decoder_.mark()};
    haveRest_ = true;
  }

  // Where the full stages may read on from, after the line parser declined.
  struct Rest {
    std::size_t offset = 0;
    std::size_t line = 0;
    std::uint64_t heldBefore = 0;
    Decoder::Mark mark;
  };
  const Rest* rest() const { return haveRest_ ? &rest_ : nullptr; }

 private:
  // The nodes so far and the bytes of their texts, for the bounds that
  // assembly keeps.
  void count(std::string_view text) {
    ++nodes_;
    textBytes_ += text.size();
  }

  Decoder& decoder_;
  RootEntriesRead* entries_;
  std::uint64_t nodes_ = 0;
  std::uint64_t textBytes_ = 0;
  Rest rest_;
  bool haveRest_ = false;
};

// Reads text by the path into target, the tree built in storage when one is
// given (see Decoder), the root entries that the line parser reads told to
// entries when given.
template <typename Target>
Status read(std::string_view text, Decoder::Target kind, Target& target, ReaderPath path, ScalarPath scalarPath,
            Arena* storage, RootEntriesRead* entries) {
  if (path == ReaderPath::LineParserFirst) {
    Decoder decoder(kind, storage, text, scalarPath);
    DecoderFeed feed(decoder, entries);
    if (LineParser(text).parse(feed)) return decoder.finish(target);
    if (const DecoderFeed::Rest* rest = feed.rest(); rest != nullptr && decoder.rollBack(rest->mark)) {
      if (entries != nullptr) entries->readOnFrom(decoder.rootPairs().size());
      Status status = Status::success();
      if (rest->line == 0) {
        ParserSource source(text);  // lines need no counting on
        status = composeRest(source, text.size(), decoder, rest->heldBefore);
      } else {
        RestSource source(text.substr(rest->offset), rest->line);
        status = composeRest(source, text.size(), decoder, rest->heldBefore);
      }
      if (!status) return status;
      return decoder.finish(target);
    }
    // What the declined attempt stored is of no use to the next one.
    if (storage != nullptr) storage->reset();
    if (entries != nullptr) entries->readOnFrom(0);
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
  return read(text, Decoder::Target::Value, target, path, scalarPath, nullptr, nullptr);
}

// The settings mapping holds the memory its tree is built in, and refers to
// the text for strings that stand in it unchanged.
Status readDocument(std::string_view text, SettingsMapping& target, ReaderPath path, ScalarPath scalarPath) {
  auto storage = std::make_unique<Arena>();
  Status status = read(text, Decoder::Target::Settings, target, path, scalarPath, storage.get(), nullptr);
  if (status) target.keep(std::move(storage));
  return status;
}

Status readDocument(std::string_view text, SettingsMapping& target, std::unique_ptr<Arena> storage,
                    RootEntriesRead& entries, ReaderPath path, ScalarPath scalarPath) {
  Status status = read(text, Decoder::Target::Settings, target, path, scalarPath, storage.get(), &entries);
  if (status) target.keep(std::move(storage));
  return status;
}

}  // namespace document
