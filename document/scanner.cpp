// Token stage, its queue and bookkeeping: the characters as the other parts
// read them, the token queue, the implicit key candidates, the indentation,
// and the fetching of each kind of token. Directives, tags, anchors and
// aliases are scanned in scanner_tags.cpp, scalars in scanner_scalars.cpp.
#include "document/scanner.h"

#include <algorithm>
#include <cstdint>

#include "document/messages.h"
#include "document/scanner_runs.h"

namespace document {

namespace {

using scanner_runs::charWidth;
using scanner_runs::kByteClasses;
using scanner_runs::kLookBetween;
using scanner_runs::kLookLine;
using scanner_runs::kPlainStart;
using scanner_runs::RunKind;
using scanner_runs::skipOrdinary;

constexpr std::size_t kNoNumber = static_cast<std::size_t>(-1);

}  // namespace

Scanner::Scanner(Input& input, Arena& arena)
    : input_(input), arena_(arena), data_(input.data()), available_(input.decoded()), queue_(64), mask_(63) {
  simpleKeys_.emplace_back();
}

// ---------------------------------------------------------------------------
// Characters

unsigned char Scanner::slowAt(std::size_t i) {
  while (i >= available_ && input_.takePiece()) available_ = input_.decoded();
  available_ = input_.decoded();
  return i < available_ ? static_cast<unsigned char>(data_[i]) : 0;
}

// U+0085 (C2 85), U+2028 (E2 80 A8) or U+2029 (E2 80 A9).
bool Scanner::isWideBreakAt(std::size_t i, unsigned char c) {
  if (c == 0xC2) return byteAt(i + 1) == 0x85;
  return byteAt(i + 1) == 0x80 && (byteAt(i + 2) == 0xA8 || byteAt(i + 2) == 0xA9);
}

bool Scanner::isDocumentIndicator() {
  unsigned char c = at(0);
  if (c != '-' && c != '.') return false;
  return at(1) == c && at(2) == c && isBlankOrEnd(3);
}

void Scanner::advance() {
  pos_ += charWidth(at(0));
  ++mark_.column;
}

// CR LF, CR, U+0085, U+2028 or U+2029.
void Scanner::skipWideOrCrLine(unsigned char c) {
  if (c == '\r') {
    pos_ += at(1) == '\n' ? 2 : 1;
  } else if (c == 0xC2) {
    pos_ += 2;
  } else {
    pos_ += 3;
  }
  ++mark_.line;
  mark_.column = 0;
}

// Appends the line break, CR LF, CR and U+0085 as a line feed, U+2028 and
// U+2029 as they are; nothing at the end of the text.
void Scanner::readLine(std::string& out) {
  if (!isBreak()) return;
  unsigned char c = at(0);
  if (c == 0xE2) {
    out.append(data_ + pos_, 3);
  } else {
    out += '\n';
  }
  skipLine();
}

// Passes over the rest of the line, up to its break or the end of the text.
void Scanner::skipToBreak() {
  std::size_t continuationBytes = 0;
  std::size_t i = pos_;
  std::size_t unused = 0;
  while (true) {
    if (kByteBlocks && i + 16 <= available_ && skipOrdinary<RunKind::Line>(data_, i, unused)) continue;
    if (i >= available_ && slowAt(i) == 0) break;
    auto c = static_cast<unsigned char>(data_[i]);
    if ((kByteClasses[c] & kLookLine) != 0 && isBreakAt(i)) break;
    std::size_t width = charWidth(c);
    continuationBytes += width - 1;
    i += width;
  }
  mark_.column += i - pos_ - continuationBytes;
  pos_ = i;
}

bool Scanner::fail(std::string_view text) {
  problem_ = Problem{Stage::Token, mark_.line, std::string(text)};
  return false;
}

// ---------------------------------------------------------------------------
// Token queue

// Fetches until the head token can be handed on: the queue is not empty and
// no live candidate waits on the head, since a ':' may still insert a key
// (and a block mapping start) before it.
bool Scanner::fetchHead() {
  while (true) {
    if (queued_ != 0) {
      if (!staleSimpleKeys()) return false;
      if (!headIsCandidate() || streamEndQueued_) break;
    } else if (streamEndQueued_) {
      push(TokenKind::StreamEnd, mark_.line);  // asked past the end
      break;
    }
    if (!fetchNextToken() || input_.problem()) return false;
  }
  tokenAvailable_ = true;
  return true;
}

// Doubles the ring, its tokens laid out again from slot 0.
void Scanner::growQueue() {
  std::vector<Queued> larger(queue_.size() * 2);
  for (std::size_t k = 0; k < queued_; ++k) larger[k] = queue_[(head_ + k) & mask_];
  queue_.swap(larger);
  mask_ = queue_.size() - 1;
  head_ = 0;
}

void Scanner::insertInside(std::size_t tokenNumber, TokenKind kind, std::size_t line) {
  if (queued_ > mask_) growQueue();
  Queued queued;
  queued.token.kind = kind;
  queued.token.line = line;
  std::size_t offset = tokenNumber - tokensParsed_;
  if (offset <= queued_ - offset) {
    // The head moves back: the tokens ahead of the place move down.
    head_ = (head_ - 1) & mask_;
    for (std::size_t k = 0; k < offset; ++k) queue_[(head_ + k) & mask_] = queue_[(head_ + k + 1) & mask_];
  } else {
    // The tokens after the place move up.
    for (std::size_t k = queued_; k > offset; --k) queue_[(head_ + k) & mask_] = queue_[(head_ + k - 1) & mask_];
  }
  queue_[(head_ + offset) & mask_] = queued;
  ++queued_;
}

bool Scanner::fetchNextToken() {
  if (!streamStartProduced_) return fetchStreamStart();
  if (!scanToNextToken()) return false;
  if (!staleSimpleKeys()) return false;
  unrollIndent(static_cast<long>(mark_.column));

  unsigned char c = at(0);
  if ((kByteClasses[c] & kPlainStart) != 0) return fetchPlainScalar();  // the most common token
  if (c == 0) return fetchStreamEnd();
  if (mark_.column == 0) {
    if (c == '%') return fetchDirective();
    if (isDocumentIndicator()) {
      return fetchDocumentIndicator(c == '-' ? TokenKind::DocumentStart : TokenKind::DocumentEnd);
    }
  }
  const bool flow = flowLevel() > 0;
  switch (c) {
    case '[': return fetchFlowCollectionStart(TokenKind::FlowSequenceStart);
    case '{': return fetchFlowCollectionStart(TokenKind::FlowMappingStart);
    case ']': return fetchFlowCollectionEnd(TokenKind::FlowSequenceEnd);
    case '}': return fetchFlowCollectionEnd(TokenKind::FlowMappingEnd);
    case ',': return fetchFlowEntry();
    case '-':
      if (isBlankOrEnd(1)) return fetchBlockEntry();
      return fetchPlainScalar();
    case '?':
      if (flow || isBlankOrEnd(1)) return fetchKey();
      return fetchPlainScalar();
    case ':':
      if (flow || isBlankOrEnd(1)) return fetchValue();
      return fetchPlainScalar();
    case '*': return fetchAnchor(TokenKind::Alias);
    case '&': return fetchAnchor(TokenKind::Anchor);
    case '!': return fetchTag();
    case '|':
      if (!flow) return fetchBlockScalar(true);
      break;
    case '>':
      if (!flow) return fetchBlockScalar(false);
      break;
    case '\'': return fetchFlowScalar(true);
    case '"': return fetchFlowScalar(false);
    case '#':
    case '%':
    case '@':
    case '`': break;
    default:
      if (!isBlankOrEnd()) return fetchPlainScalar();
      break;
  }
  return fail(messages::kCannotStartToken);
}

// ---------------------------------------------------------------------------
// Implicit key candidates
//
// Candidates of lower flow levels began earlier in the text, so the stale
// ones are always the lowest; staleFloor_ skips the levels already looked at
// and keeps deep nesting linear.

bool Scanner::dropStaleSimpleKeys() {
  std::size_t level = staleFloor_;
  for (; level <= flowLevel_; ++level) {
    SimpleKey& key = simpleKeys_[level];
    if (!key.possible) continue;
    bool stale = key.mark.line < mark_.line || key.mark.column + kMaxKeyLength < mark_.column;
    if (!stale) break;
    if (key.required) return fail(messages::kExpectedColon);
    key.possible = false;
  }
  staleFloor_ = level;
  return true;
}

bool Scanner::headIsCandidate() const {
  if (staleFloor_ > flowLevel_) return false;
  const SimpleKey& key = simpleKeys_[staleFloor_];
  return key.possible && key.tokenNumber == tokensParsed_;
}

void Scanner::increaseFlowLevel() {
  simpleKeys_.emplace_back();
  ++flowLevel_;
}

void Scanner::decreaseFlowLevel() {
  if (flowLevel_ > 0) {
    simpleKeys_.pop_back();
    --flowLevel_;
  }
}

// ---------------------------------------------------------------------------
// Indentation

void Scanner::closeIndents(long column) {
  std::size_t closed = 0;
  while (indent_ > column) {
    indent_ = indents_.back();
    indents_.pop_back();
    ++closed;
  }
  if (closed > 0) {
    push(TokenKind::BlockEnd, mark_.line);
    queue_[(head_ + queued_ - 1) & mask_].repeat = closed;
  }
}

void Scanner::openIndent(long column, std::size_t tokenNumber, TokenKind kind, Mark mark) {
  indents_.push_back(indent_);
  indent_ = column;
  if (tokenNumber == kNoNumber) {
    push(kind, mark.line);
  } else {
    insertAt(tokenNumber, kind, mark.line);
  }
}

// ---------------------------------------------------------------------------
// Between tokens

bool Scanner::scanToNextToken() {
  // Mostly the reading position is at a token already.
  if ((kByteClasses[at(0)] & kLookBetween) == 0) return true;
  while (true) {
    // One byte-order mark at the start of a line is passed over.
    if (mark_.column == 0 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
      pos_ += 3;
      ++mark_.column;
    }
    // Tabs are blanks only where no key may begin (or inside flow).
    const bool tabs = flowLevel() > 0 || !simpleKeyAllowed_;
    std::size_t i = pos_;
    unsigned char c = byteAt(i);
    while (c == ' ' || (c == '\t' && tabs)) c = byteAt(++i);
    mark_.column += i - pos_;
    pos_ = i;
    if (c == '#') {
      skipToBreak();
      c = at(0);
    }
    // Mostly a token follows the blanks.
    if ((kByteClasses[c] & kLookLine) == 0 || !isBreak()) return true;
    skipLine();
    if (flowLevel() == 0) simpleKeyAllowed_ = true;
  }
}

// ---------------------------------------------------------------------------
// Fetching: the bookkeeping around each kind of token

bool Scanner::fetchStreamStart() {
  at(0);  // the first piece is checked before any token is made
  if (input_.problem()) return false;
  indent_ = -1;
  simpleKeyAllowed_ = true;
  streamStartProduced_ = true;
  push(TokenKind::StreamStart, mark_.line);
  return true;
}

bool Scanner::fetchStreamEnd() {
  // The end of the text stands at the start of a line of its own.
  if (mark_.column != 0) {
    mark_.column = 0;
    ++mark_.line;
  }
  unrollIndent(-1);
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  push(TokenKind::StreamEnd, mark_.line);
  streamEndQueued_ = true;
  return true;
}

bool Scanner::fetchDirective() {
  unrollIndent(-1);
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  Token& token = push(TokenKind::VersionDirective, mark_.line);
  return scanDirective(token);
}

bool Scanner::fetchDocumentIndicator(TokenKind kind) {
  unrollIndent(-1);
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  push(kind, mark_.line);
  advance(3);
  return true;
}

bool Scanner::fetchFlowCollectionStart(TokenKind kind) {
  if (!saveSimpleKey()) return false;
  increaseFlowLevel();
  simpleKeyAllowed_ = true;
  push(kind, mark_.line);
  advance(1);
  return true;
}

bool Scanner::fetchFlowCollectionEnd(TokenKind kind) {
  if (!removeSimpleKey()) return false;
  decreaseFlowLevel();
  simpleKeyAllowed_ = false;
  push(kind, mark_.line);
  advance(1);
  return true;
}

bool Scanner::fetchFlowEntry() {
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = true;
  push(TokenKind::FlowEntry, mark_.line);
  advance(1);
  return true;
}

bool Scanner::fetchBlockEntry() {
  if (flowLevel() == 0) {
    if (!simpleKeyAllowed_) return fail(messages::kSequenceEntryNotAllowed);
    rollIndent(static_cast<long>(mark_.column), kNoNumber, TokenKind::BlockSequenceStart, mark_);
  }
  // Inside flow a "-" entry is left for the structure stage to refuse.
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = true;
  push(TokenKind::BlockEntry, mark_.line);
  advance(1);
  return true;
}

bool Scanner::fetchKey() {
  if (flowLevel() == 0) {
    if (!simpleKeyAllowed_) return fail(messages::kMappingKeyNotAllowed);
    rollIndent(static_cast<long>(mark_.column), kNoNumber, TokenKind::BlockMappingStart, mark_);
  }
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = flowLevel() == 0;
  push(TokenKind::Key, mark_.line);
  advance(1);
  return true;
}

bool Scanner::fetchValue() {
  SimpleKey& key = simpleKeys_.back();
  if (key.possible) {
    // The candidate is a key after all: the key (and the mapping it opens)
    // goes in before the candidate's first token.
    insertAt(key.tokenNumber, TokenKind::Key, key.mark.line);
    rollIndent(static_cast<long>(key.mark.column), key.tokenNumber, TokenKind::BlockMappingStart, key.mark);
    key.possible = false;
    simpleKeyAllowed_ = false;
  } else {
    if (flowLevel() == 0) {
      if (!simpleKeyAllowed_) return fail(messages::kMappingValueNotAllowed);
      rollIndent(static_cast<long>(mark_.column), kNoNumber, TokenKind::BlockMappingStart, mark_);
    }
    simpleKeyAllowed_ = flowLevel() == 0;
  }
  push(TokenKind::Value, mark_.line);
  advance(1);
  return true;
}

bool Scanner::fetchAnchor(TokenKind kind) {
  if (!saveSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  Token& token = push(kind, mark_.line);
  return scanAnchor(token);
}

bool Scanner::fetchTag() {
  if (!saveSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  Token& token = push(TokenKind::Tag, mark_.line);
  return scanTag(token);
}

bool Scanner::fetchBlockScalar(bool literal) {
  if (!removeSimpleKey()) return false;
  simpleKeyAllowed_ = true;
  Token& token = push(TokenKind::Scalar, mark_.line);
  return scanBlockScalar(token, literal);
}

bool Scanner::fetchFlowScalar(bool single) {
  if (!saveSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  Token& token = push(TokenKind::Scalar, mark_.line);
  return scanFlowScalar(token, single);
}

bool Scanner::fetchPlainScalar() {
  if (!saveSimpleKey()) return false;
  simpleKeyAllowed_ = false;
  Token& token = push(TokenKind::Scalar, mark_.line);
  if (!scanPlainScalar(token)) return false;
  // Mostly a block key: its ": " is taken right away, as the next fetch
  // would take it, since the candidate is live and nothing stands between.
  if (flowLevel_ == 0 && at(0) == ':' && isBlankOrEnd(1)) {
    const SimpleKey& key = simpleKeys_[0];
    if (key.possible && key.tokenNumber == tokensParsed_ + queued_ - 1 && key.mark.line == mark_.line &&
        key.mark.column + kMaxKeyLength >= mark_.column) {
      return fetchValue();
    }
  }
  return true;
}

}  // namespace document
