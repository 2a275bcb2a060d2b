// The line parser: a structure stage for the shape most settings files
// have, and for every text the writer gives: UTF-8 text of block mappings
// and sequences, with simple or explicit ("? ") keys; plain scalars, also
// over lines, quoted ones (with escapes, over lines), literal block scalars
// and one-line flow collections of scalars; the "!!binary" tag; comments and
// blank lines between. It reads a line at a time, straight from the bytes,
// with none of the character and token stages' general machinery.
//
// For every text it reads to the end it gives exactly the events Parser
// gives. Any other text it declines, at the first line it cannot vouch for
// (anything it does not know, including every kind of error); the reader
// then goes on with Parser from the start of the last entry of the root
// mapping that the line parser began (see EventSink::rootEntry), or starts
// over. Its events go to the same value stage (Decoder) as Parser's do.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "document/byte_block.h"
#include "document/decoder.h"
#include "document/event.h"

namespace document {

// Where the line parser hands its events, one call each. An event's
// texts are valid during the call only.
class EventSink {
 public:
  EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;
  EventSink(EventSink&&) = delete;
  EventSink& operator=(EventSink&&) = delete;
  virtual ~EventSink() = default;
  virtual void take(const Event& event) = 0;
  // A scalar event, the most common kind, without the event made first; a
  // sink that has no use for that makes one and takes it. Out of line: the
  // compiler would otherwise guess at it in every caller, its Event on their
  // stacks.
  [[gnu::noinline]] virtual void takeScalar(std::string_view text, bool plain, std::size_t line);
  // An entry of the root mapping starts with the line at offset, line index
  // line: the text from there on holds the rest of the mapping.
  virtual void rootEntry(std::size_t offset, std::size_t line) {
    static_cast<void>(offset);
    static_cast<void>(line);
  }

  // An untagged scalar as the line parser hands it on: straight to the
  // value stage when the sink names one (no virtual call, no frame of the
  // sink's own), counted for the sink; else through takeScalar.
  [[gnu::always_inline]] void takeUntagged(std::string_view text, bool plain, std::size_t line) {
    if (decoder_ == nullptr) return takeScalar(text, plain, line);
    ++directNodes_;
    directBytes_ += text.size();
    decoder_->untaggedScalar(text, plain, line);
  }

  // The same for an event without text: a collection's start or end goes
  // straight to the value stage the sink names, counted as a scalar is; the
  // stream and document events mean nothing to it. False when the sink
  // names none: take the event then.
  bool takeDirect(EventKind kind, std::size_t line);
  // The same for a kind known where it is called: in line there.
  bool takeStart(bool mapping, std::size_t line) {
    if (decoder_ == nullptr) return false;
    ++directNodes_;
    decoder_->untaggedCollectionStart(mapping, line);
    return true;
  }
  bool takeEnd() {
    if (decoder_ == nullptr) return false;
    decoder_->collectionEnd();
    return true;
  }

 protected:
  // The value stage that takes this sink's untagged scalars as
  // Decoder::untaggedScalar and its collections' starts and ends, if any;
  // those nodes and the bytes of their texts are counted here, not by
  // takeScalar and take.
  void feedScalarsTo(Decoder& decoder) { decoder_ = &decoder; }
  std::uint64_t directNodes() const { return directNodes_; }
  std::uint64_t directBytes() const { return directBytes_; }

 private:
  Decoder* decoder_ = nullptr;
  std::uint64_t directNodes_ = 0;
  std::uint64_t directBytes_ = 0;
};

class LineParser {
 public:
  // The text must outlive the LineParser.
  explicit LineParser(std::string_view text);

  // Hands every event of the text to sink, in order, and returns true; or
  // returns false at the first line it cannot vouch for, having handed over
  // the events before it. Called once.
  bool parse(EventSink& sink);

 private:
  // Deeper nesting goes to the full parser, which keeps the nesting bound.
  static constexpr std::size_t kMostOpen = 100;
  // So do longer keys: the full parser bounds the length of a key.
  static constexpr std::size_t kLongestKey = 1000;

  enum class Open : std::uint8_t { Mapping, BlockSequence, IndentlessSequence };
  struct Collection {
    Open kind;
    std::size_t column;
  };
  // What the last key or "-" still waits for: its value may be the
  // collection on the lines below, or else it is empty.
  enum class Pending : std::uint8_t { None, KeyValue, EntryValue };

  // One scalar at the start of what is left of a line: a key with the
  // position after its ":", or a value with the position after it, or
  // neither (a block scalar, a flow collection, or for the full parser).
  struct Scan {
    std::string_view text;
    std::size_t end = 0;
    bool plain = false;
    bool isKey = false;
    bool isValue = false;
  };

  bool readLines();
  bool finish();
  // In line in readLines, its one caller: a call on every line saves and
  // restores more registers than the line's common work takes.
  [[gnu::always_inline]] bool readContentLine(std::size_t at, std::size_t column);
  // Steps at and column past an indicator ("- " or ": ") and the spaces
  // after it; whether nothing but a comment is left on the line.
  bool passIndicator(std::size_t& at, std::size_t& column) const;
  void closeBefore(std::size_t column, bool entryHere);
  bool entry(std::size_t column);
  bool key(std::size_t column);
  bool value(std::size_t at);
  // Hands on the scalar value scanned and what is left of its line; a plain
  // one may go on over the lines below.
  bool scalarValue(const Scan& scan);
  // Its body, in line in value(), which most scalar values go through.
  [[gnu::always_inline]] bool scalarValueInLine(const Scan& scan);
  // The same for a plain value that may go on over the lines below, deeper
  // than parentColumn.
  [[gnu::noinline]] bool plainOverLines(const Scan& scan, std::size_t parentColumn);
  // In line where it is called, below: its call and its saved registers
  // cost more than its common work, once or twice on every line.
  [[gnu::always_inline]] bool scanScalar(std::size_t at, Scan& scan);
  // The quoted scalar for scanScalar, kept out of line: the plain ones,
  // far more common, then need fewer registers saved.
  [[gnu::noinline]] bool scanQuoted(std::size_t at, Scan& scan);
  // A quoted scalar from at: on its line, or over the lines below when
  // overLines is set; at moves past its closing quote, and the reading
  // position to the line that holds it.
  bool quoted(std::size_t& at, std::string_view& text, bool overLines);
  // The same, a character at a time, escapes and line breaks among them.
  bool quotedInGeneral(std::size_t& at, std::string_view& text, bool overLines = true);
  // Past the line break that a quoted scalar runs over (the blanks before
  // it dropped, down to kept bytes of the text), to the first
  // character of its next line with content: false for a line that is not
  // deeper than the collection holding the scalar, or the end of the text.
  bool nextQuotedLine(std::size_t& i, std::size_t kept);
  bool blockScalar(std::size_t at);
  bool flowCollection(std::size_t& at, bool mapping);
  bool flowScalar(std::size_t& at, bool key);
  bool isEntry(std::size_t at) const;
  bool startsPlain(std::size_t at) const;
  bool startsBlockPlain(std::size_t at) const;
  // Passes over the "!!binary" tag before a scalar, if there is one; false
  // for any other tag, and for a tag with nothing after it on its line.
  bool tagHere(std::size_t& at) { return text_[at] != '!' || binaryTag(at); }
  bool binaryTag(std::size_t& at);
  bool restIsComment(std::size_t at) const;
  // The first ":" or "#" of the line from there on, or the line's end.
  std::size_t nextColonOrHash(std::size_t from) const {
#if defined(__SSE2__)
    // Mostly within the next sixteen bytes: those are looked at here.
    if (from + ByteBlock::kSize <= text_.size()) {
      const unsigned mask = ByteBlock(text_.data() + from).equalTo<':', '#', '\n'>().mask();
      if (mask != 0) return std::min(from + static_cast<std::size_t>(__builtin_ctz(mask)), lineEnd_);
      from += ByteBlock::kSize;
    }
#endif
    return scanColonOrHash(from);
  }
  // The same a block or a byte at a time.
  std::size_t scanColonOrHash(std::size_t from) const;
  bool checkCharacters(std::size_t upTo);
  // Sets end to the line break that ends the line from pos (or to the end of
  // the text), the characters up to it checked; false if one is not for this
  // parser. In line: it runs for every line.
  bool findLineEnd(std::size_t pos, std::size_t& end) {
    const void* lineFeed = std::memchr(text_.data() + pos, '\n', text_.size() - pos);
    end = lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text_.data())
                              : text_.size();
    return end < checked_ || checkCharacters(end);
  }
  // The first byte from from on that is not a space, or limit if that comes
  // first (limit at most the text's size). Indentation mostly ends within
  // eight bytes, so those are looked at as one word where they are there.
  [[gnu::always_inline]] std::size_t pastSpaces(std::size_t from, std::size_t limit) const {
    if constexpr (std::endian::native == std::endian::little) {
      if (from + sizeof(std::uint64_t) <= text_.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text_.data() + from, sizeof word);
        word ^= 0x2020202020202020ULL;  // each space a zero byte
        if (word != 0) return std::min(from + static_cast<std::size_t>(std::countr_zero(word) / 8), limit);
      }
    }
    std::size_t at = from;
    while (at < limit && text_[at] == ' ') ++at;
    return at;
  }
  // Ends the innermost open block collection, on the given line.
  void closeInnermost(std::size_t line);
  void flushPending();
  // Out of line, as are the other calls that make an Event: an Event on the
  // stack of a caller would cost each of its calls a stack guard.
  [[gnu::noinline]] void push(EventKind kind, std::size_t line);
  [[gnu::always_inline]] void pushScalar(std::string_view text, bool plain, std::size_t line) {
    if (tag_.empty()) {
      sink_->takeUntagged(text, plain, line);
    } else {
      pushTagged(text, plain, line);
    }
  }
  // A scalar with the tag read before it, which it takes.
  [[gnu::noinline]] void pushTagged(std::string_view text, bool plain, std::size_t line);
  bool open(Open kind, std::size_t column);

  std::string_view text_;
  std::size_t lineStart_ = 0;  // the line being read
  std::size_t lineEnd_ = 0;    // its line break, or the end of the text
  std::size_t line_ = 0;       // its index
  std::size_t next_ = 0;       // the line to read after it (a block scalar moves it on)
  std::size_t nextIndex_ = 0;  // that line's index
  std::size_t checked_ = 0;    // the bytes before this hold only what is read here
  // The line that starts at indentedLine_ has its first byte that is not a
  // space at indentedContent_, as a look ahead found (kNotLooked: none).
  static constexpr std::size_t kNotLooked = static_cast<std::size_t>(-1);
  std::size_t indentedLine_ = kNotLooked;
  std::size_t indentedContent_ = 0;
  EventSink* sink_ = nullptr;
  std::vector<Collection> open_;
  Pending pending_ = Pending::None;
  std::size_t pendingLine_ = 0;
  bool rootSeen_ = false;
  bool explicitKey_ = false;  // a "? key" waits for its ": value"
  std::string_view tag_;      // the tag of the next scalar
  // The scalar scanned last, a member rather than a local of each caller:
  // a local whose address is passed on costs every call a stack guard.
  Scan scan_;

  // A text built here (folded, unescaped, unindented) is handed on from
  // scratch_ itself: an event's texts are valid during the call only, and
  // each is handed on before the next is built.
  std::string scratch_;
};

// The line parser's scan of a scalar, in line in both of its files.
namespace line_parser_detail {

// The first characters that are indicators and never begin a plain scalar
// in a block collection, and the space.
constexpr std::array<bool, 256> makeIndicatorFirst() {
  std::array<bool, 256> indicator{};
  for (const char c : std::string_view(",[]{}#&*!|>'\"%@` ")) indicator[static_cast<unsigned char>(c)] = true;
  return indicator;
}
inline constexpr std::array<bool, 256> kIndicatorFirst = makeIndicatorFirst();

}  // namespace line_parser_detail

inline bool LineParser::startsBlockPlain(std::size_t at) const {
  // Any character but an indicator; "-", "?" and ":" when more than a
  // blank follows.
  const char c = text_[at];
  if (c == '-' || c == '?' || c == ':') return at + 1 < lineEnd_ && text_[at + 1] != ' ';
  return !line_parser_detail::kIndicatorFirst[static_cast<unsigned char>(c)];
}

inline bool LineParser::scanScalar(std::size_t at, Scan& scan) {
  // Each way out sets what its callers read: no clearing of the whole scan.
  const char c = text_[at];
  if (c == '"' || c == '\'') return scanQuoted(at, scan);
  if (!startsBlockPlain(at)) {
    // Neither: a block scalar, a flow collection, or for the full parser.
    scan.isKey = false;
    scan.isValue = false;
    return true;
  }
  // Up to ": " (a key), " #" (a comment) or the end of the line.
  std::size_t i = at + 1;
  while (true) {
    i = nextColonOrHash(i);
    if (i == lineEnd_) break;
    if (text_[i] == ':') {
      if (i + 1 == lineEnd_ || text_[i + 1] == ' ') break;
    } else if (text_[i - 1] == ' ') {
      break;
    }
    ++i;
  }
  std::size_t contentEnd = i;
  while (text_[contentEnd - 1] == ' ') --contentEnd;
  scan.text = std::string_view(text_.data() + at, contentEnd - at);
  scan.plain = true;
  const bool isKey = i < lineEnd_ && text_[i] == ':';
  if (isKey && i - at > kLongestKey) return false;
  scan.isKey = isKey;
  scan.isValue = !isKey;
  scan.end = isKey ? i + 1 : i;
  return true;
}

}  // namespace document
