// Token stage: splits the checked characters into tokens, handed on one at
// a time. Indentation becomes block starts and ends; a scalar, anchor, alias, tag or
// flow collection where a key may begin is held back as an implicit key
// candidate until a ':' on its line settles it (or it goes stale), so a token
// is handed on only once nothing can still be inserted before it.
//
// The stage is one class in three files: scanner.cpp (characters, the token
// queue, the candidates, indentation and fetching), scanner_tags.cpp
// (directives, tags, anchors and aliases) and scanner_scalars.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/arena.h"
#include "document/byte_sets.h"
#include "document/input.h"
#include "document/messages.h"
#include "document/problem.h"
#include "document/token.h"

namespace document {

class Scanner {
 public:
  // Built texts go to the arena; both must outlive the Scanner.
  Scanner(Input& input, Arena& arena);

  // The token at the head of the queue, handed on once nothing can still be
  // inserted before it; it stays valid until skip(). Null when a problem was
  // met instead (of this stage or of the character stage): problem() tells
  // which, and no further call is made.
  const Token* peek() {
    if (!tokenAvailable_ && !fetchHead()) return nullptr;
    return &queue_[head_].token;
  }
  // Drops the token that peek() handed on.
  void skip() {
    tokenAvailable_ = false;
    Queued& head = queue_[head_];
    if (head.repeat > 1) {
      --head.repeat;
      return;
    }
    ++tokensParsed_;
    head_ = (head_ + 1) & mask_;
    --queued_;
  }
  const Problem& problem() const {
    static const Problem unknown{Stage::Token, 0, {}};  // reads as the unknown problem
    if (input_.problem()) return *input_.problem();
    return problem_ ? *problem_ : unknown;
  }

 private:
  // A candidate goes stale this many characters after its first one.
  static constexpr std::size_t kMaxKeyLength = 1024;

  struct SimpleKey {
    bool possible = false;
    bool required = false;
    std::size_t tokenNumber = 0;
    Mark mark;
  };
  struct Queued {
    Token token;
    std::size_t repeat = 1;  // block ends closing several levels at once
  };

  // Characters. byteAt(i) is the byte at offset i of the decoded text, 0
  // past its end; pieces are taken as their bytes are first looked at. The
  // other helpers take an offset k from the reading position.
  unsigned char byteAt(std::size_t i) { return i < available_ ? static_cast<unsigned char>(data_[i]) : slowAt(i); }
  unsigned char slowAt(std::size_t i);
  unsigned char at(std::size_t k) { return byteAt(pos_ + k); }
  bool atEnd() { return at(0) == 0; }
  bool isBlank(std::size_t k = 0) { return isSpaceOrTab(at(k)); }
  bool isBreakAt(std::size_t i) {
    unsigned char c = byteAt(i);
    if (c == '\n' || c == '\r') return true;
    return (c == 0xC2 || c == 0xE2) && isWideBreakAt(i, c);
  }
  bool isWideBreakAt(std::size_t i, unsigned char c);
  bool isBlankOrEndAt(std::size_t i) {
    unsigned char c = byteAt(i);
    return isSpaceOrTab(c) || c == 0 || isBreakAt(i);
  }
  bool isBreak(std::size_t k = 0) { return isBreakAt(pos_ + k); }
  bool isBreakOrEnd(std::size_t k = 0) { return at(k) == 0 || isBreak(k); }
  bool isBlankOrEnd(std::size_t k = 0) { return isBlankOrEndAt(pos_ + k); }
  bool isDocumentIndicator();
  void advance();
  void advance(std::size_t asciiCount) {
    pos_ += asciiCount;
    mark_.column += asciiCount;
  }
  // Passes over the line break at the reading position.
  void skipLine() {
    unsigned char c = at(0);
    if (c != '\n') return skipWideOrCrLine(c);
    ++pos_;  // the usual line feed
    ++mark_.line;
    mark_.column = 0;
  }
  void skipWideOrCrLine(unsigned char c);
  void skipToBreak();
  void readLine(std::string& out);

  // Token queue and its bookkeeping.
  bool fetchHead();
  bool fetchNextToken();
  // A new token at the tail of the queue, to be filled in; valid until the
  // queue changes again.
  Token& push(TokenKind kind, std::size_t line) {
    if (queued_ > mask_) growQueue();
    Queued& queued = queue_[(head_ + queued_) & mask_];
    ++queued_;
    queued = Queued{};
    queued.token.kind = kind;
    queued.token.line = line;
    return queued.token;
  }
  void growQueue();
  void insertAt(std::size_t tokenNumber, TokenKind kind, std::size_t line) {
    // Mostly the key is the head itself: the head moves back onto it.
    if (tokenNumber == tokensParsed_ && queued_ <= mask_) {
      head_ = (head_ - 1) & mask_;
      Queued& queued = queue_[head_];
      queued = Queued{};
      queued.token.kind = kind;
      queued.token.line = line;
      ++queued_;
      return;
    }
    insertInside(tokenNumber, kind, line);
  }
  void insertInside(std::size_t tokenNumber, TokenKind kind, std::size_t line);

  // Implicit key candidates, one per flow level.
  bool staleSimpleKeys() {
    if (staleFloor_ > flowLevel_) return true;
    const SimpleKey& lowest = simpleKeys_[staleFloor_];
    if (lowest.possible && lowest.mark.line == mark_.line && lowest.mark.column + kMaxKeyLength >= mark_.column) {
      return true;  // the lowest candidate is live, so all above it are
    }
    return dropStaleSimpleKeys();
  }
  bool dropStaleSimpleKeys();
  bool headIsCandidate() const;
  bool saveSimpleKey() {
    // At the column of the innermost block collection only a key may stand.
    bool required = flowLevel_ == 0 && indent_ == static_cast<long>(mark_.column);
    if (!simpleKeyAllowed_) return true;
    if (!removeSimpleKey()) return false;
    SimpleKey& key = simpleKeys_[flowLevel_];
    key.possible = true;
    key.required = required;
    key.tokenNumber = tokensParsed_ + queued_;
    key.mark = mark_;
    staleFloor_ = std::min(staleFloor_, flowLevel_);
    return true;
  }
  bool removeSimpleKey() {
    SimpleKey& key = simpleKeys_[flowLevel_];
    if (key.possible && key.required) return fail(messages::kExpectedColon);
    key.possible = false;
    return true;
  }
  void increaseFlowLevel();
  void decreaseFlowLevel();
  std::size_t flowLevel() const { return flowLevel_; }

  // Indentation.
  void unrollIndent(long column) {
    if (indent_ > column && flowLevel() == 0) closeIndents(column);
  }
  void closeIndents(long column);
  // A new block collection at `column`, whose start goes in at tokenNumber
  // (or at the tail).
  void rollIndent(long column, std::size_t tokenNumber, TokenKind kind, Mark mark) {
    if (flowLevel_ == 0 && indent_ < column) openIndent(column, tokenNumber, kind, mark);
  }
  void openIndent(long column, std::size_t tokenNumber, TokenKind kind, Mark mark);

  bool scanToNextToken();
  bool fetchStreamStart();
  bool fetchStreamEnd();
  bool fetchDirective();
  bool fetchDocumentIndicator(TokenKind kind);
  bool fetchFlowCollectionStart(TokenKind kind);
  bool fetchFlowCollectionEnd(TokenKind kind);
  bool fetchFlowEntry();
  bool fetchBlockEntry();
  bool fetchKey();
  bool fetchValue();
  bool fetchAnchor(TokenKind kind);
  bool fetchTag();
  bool fetchBlockScalar(bool literal);
  bool fetchFlowScalar(bool single);
  bool fetchPlainScalar();

  bool scanDirective(Token& token);
  bool scanVersionNumber(std::uint8_t& number);
  bool scanTagHandle(bool directive, std::string_view& handle);
  bool scanTagUri(std::string_view head, std::string_view& uri);
  bool scanUriEscapes(std::string& out);
  bool scanAnchor(Token& token);
  bool scanTag(Token& token);
  bool scanBlockScalar(Token& token, bool literal);
  bool scanBlockScalarHeader(int& chomping, long& increment);
  bool scanBlockScalarBreaks(long& indent, std::string& breaks);
  bool scanFlowScalar(Token& token, bool single);
  bool scanEscape(std::string& out);
  bool scanPlainScalar(Token& token);
  // The parts of the scalars' line loops, each used once, where it is
  // defined: made inline there, the loop runs as one function.
  [[gnu::always_inline]] inline std::size_t scanQuotedRun(bool single);
  [[gnu::always_inline]] inline void foldQuotedBreaks();
  [[gnu::always_inline]] inline std::size_t scanPlainRun(bool flow, bool& ended);
  enum class PlainStop : std::uint8_t { None, LineEnd, ScalarEnd };
  [[gnu::always_inline]] inline PlainStop plainStopAt(std::size_t i, unsigned char b);
  [[gnu::always_inline]] inline bool scanPlainBreaks(long indent);
  [[gnu::always_inline]] inline bool plainGoesOn(bool flow);

  std::string_view view(std::size_t from, std::size_t to) const { return {data_ + from, to - from}; }
  bool fail(std::string_view text);

  Input& input_;
  Arena& arena_;
  const char* data_;
  std::size_t available_ = 0;  // bytes of data_ checked so far
  std::size_t pos_ = 0;
  Mark mark_;

  bool streamStartProduced_ = false;
  bool streamEndQueued_ = false;
  bool tokenAvailable_ = false;
  bool simpleKeyAllowed_ = false;
  long indent_ = -1;
  std::vector<long> indents_;
  std::vector<SimpleKey> simpleKeys_;
  std::size_t flowLevel_ = 0;   // simpleKeys_.size() - 1, kept at hand
  std::size_t staleFloor_ = 0;  // no level below holds a possible candidate

  // The tokens waiting, as a ring of a power-of-two size: queued_ of them
  // from head_ on. The key a candidate turns out to be mostly goes in right
  // at the head, so the ring lets it go in by moving the head back.
  std::vector<Queued> queue_;
  std::size_t mask_ = 0;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  std::size_t tokensParsed_ = 0;

  std::optional<Problem> problem_;
  std::string scratch_;  // texts being built
  std::string breaks_;   // line breaks being folded
  std::string trailing_;
};

}  // namespace document
