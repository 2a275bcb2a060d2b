#include "document/scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "document/byte_block.h"
#include "document/byte_sets.h"
#include "document/messages.h"
#include "document/utf8_encode.h"

namespace document {

namespace {

constexpr std::size_t kNoNumber = static_cast<std::size_t>(-1);

// Byte classes for the fast runs over a line: a set bit means "look closer
// here", anything else is an ordinary character (or part of one).
enum : std::uint8_t {
  kLookPlainBlock = 1,  // inside a plain scalar, in block context
  kLookPlainFlow = 2,   // inside a plain scalar, inside a flow collection
  kLookQuoted = 4,      // inside a quoted scalar
  kLookLine = 8,        // may begin a line break
  kLookBetween = 16,    // may be passed over between tokens
  kPlainStart = 32,     // begins a plain scalar wherever a token begins
  kNonAscii = 64,       // part of a character beyond ASCII
};

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  // Bytes that may begin a line break: CR, LF, and the first bytes of
  // U+0085 (C2 85) and of U+2028, U+2029 (E2 80 A8, E2 80 A9).
  for (unsigned char c : {'\r', '\n', '\xC2', '\xE2'}) {
    classes[c] |= kLookPlainBlock | kLookPlainFlow | kLookQuoted | kLookLine;
  }
  for (unsigned char c : {' ', '\t', '#', ':'}) classes[c] |= kLookPlainBlock | kLookPlainFlow;
  for (int c = 0; c < 0x80; ++c) {
    if (endsPlainInFlow(static_cast<unsigned char>(c))) classes[static_cast<std::size_t>(c)] |= kLookPlainFlow;
  }
  for (unsigned char c : {'\'', '"', '\\'}) classes[c] |= kLookQuoted;
  for (unsigned char c : {' ', '\t', '#', '\r', '\n', '\xC2', '\xE2', '\xEF'}) classes[c] |= kLookBetween;
  for (int c = 0x80; c < 0x100; ++c) classes[static_cast<std::size_t>(c)] |= kNonAscii;
  // Letters, digits and the like: no indicator, no blank or break, nothing
  // that needs the next character or column 0 to tell.
  for (int c = 0x21; c < 0x7F; ++c) {
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`.").find(static_cast<char>(c)) == std::string_view::npos) {
      classes[static_cast<std::size_t>(c)] |= kPlainStart;
    }
  }
  return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

// Ordinary bytes a run may pass over sixteen at a time: ASCII that needs no
// closer look. A set bit in a mask marks a byte of the given kind.
struct Sixteen {
  unsigned special = 0;  // bytes that need a closer look (all non-ASCII ones too)
  unsigned blank = 0;    // spaces and tabs
};

// What a run is made of, for the bytes that need a closer look.
enum class RunKind : unsigned char { Line, PlainBlock, PlainFlow, SingleQuoted, DoubleQuoted };

#if defined(__SSE2__)
// The marks are joined as they are made; one mask is taken of each kind at
// the end.
template <RunKind kind>
Sixteen sixteen(const char* bytes) {
  const ByteBlock block(bytes);
  ByteMarks special = block.nonAscii() | block.equalTo<'\n', '\r'>();
  if constexpr (kind == RunKind::PlainFlow) special = special | block.equalTo<',', '?', '[', ']', '{', '}'>();
  if constexpr (kind == RunKind::PlainBlock || kind == RunKind::PlainFlow)
    special = special | block.equalTo<'#', ':'>();
  if constexpr (kind == RunKind::SingleQuoted) special = special | block.equalTo<'\''>();
  if constexpr (kind == RunKind::DoubleQuoted) special = special | block.equalTo<'"', '\\'>();
  Sixteen out;
  out.special = special.mask();
  out.blank = block.equalTo<' ', '\t'>().mask();
  return out;
}
#else

template <RunKind>
Sixteen sixteen(const char*) {
  return Sixteen{0xFFFF, 0};
}
#endif

// Passes over the ordinary bytes at the start of the sixteen at `i` and
// moves `contentEnd` past the last of them that is not blank. False when the
// first byte already needs a closer look.
template <RunKind kind>
bool skipOrdinary(const char* data, std::size_t& i, std::size_t& contentEnd) {
  Sixteen block = sixteen<kind>(data + i);
  unsigned ordinary = block.special == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(block.special));
  if (ordinary == 0) return false;
  unsigned content = ~block.blank & ((1u << ordinary) - 1);
  if (content != 0) contentEnd = i + 32 - static_cast<unsigned>(__builtin_clz(content));
  i += ordinary;
  return true;
}

bool isUriByte(unsigned char c) {
  if (isNameByte(c)) return true;
  switch (c) {
    case ';':
    case '/':
    case '?':
    case ':':
    case '@':
    case '&':
    case '=':
    case '+':
    case '$':
    case ',':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
    case '[':
    case ']':
    case '%': return true;
    default: return false;
  }
}

// Width of a UTF-8 character from its first byte; the input is checked, so
// the first byte is always a valid one.
std::size_t charWidth(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

void appendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encodeUtf8(c, bytes));
}

// Line folding: a single line feed between two lines becomes a space, more
// line breaks are kept less the first; other breaks are kept as they are.
void fold(std::string& out, std::string& leadingBreak, std::string& trailingBreaks) {
  if (!leadingBreak.empty() && leadingBreak[0] == '\n') {
    if (trailingBreaks.empty()) {
      out += ' ';
    } else {
      out += trailingBreaks;
    }
  } else {
    out += leadingBreak;
    out += trailingBreaks;
  }
  leadingBreak.clear();
  trailingBreaks.clear();
}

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

// ---------------------------------------------------------------------------
// Directives

bool Scanner::scanDirective(Token& token) {
  advance(1);  // '%'
  std::size_t nameStart = pos_;
  while (isNameByte(at(0))) advance(1);
  if (pos_ == nameStart) return fail(messages::kExpectedDirectiveName);
  if (!isBlankOrEnd()) return fail(messages::kNonAlphabeticalCharacter);
  std::string_view name = view(nameStart, pos_);

  if (name == "YAML") {
    while (isBlank()) advance(1);
    if (!scanVersionNumber(token.major)) return false;
    if (at(0) != '.') return fail(messages::kExpectedDigitOrDot);
    advance(1);
    if (!scanVersionNumber(token.minor)) return false;
  } else if (name == "TAG") {
    token.kind = TokenKind::TagDirective;
    while (isBlank()) advance(1);
    if (!scanTagHandle(true, token.value)) return false;
    if (!isBlank()) return fail(messages::kExpectedWhitespace);
    while (isBlank()) advance(1);
    if (!scanTagUri({}, token.suffix)) return false;
    if (!isBlankOrEnd()) return fail(messages::kExpectedWhitespaceOrBreak);
  } else {
    return fail(messages::kUnknownDirective);
  }

  while (isBlank()) advance(1);
  if (at(0) == '#') skipToBreak();
  if (!isBreakOrEnd()) return fail(messages::kExpectedCommentOrBreak);
  if (isBreak()) skipLine();
  return true;
}

bool Scanner::scanVersionNumber(std::uint8_t& number) {
  number = 0;
  int length = 0;
  while (isAsciiDigit(at(0))) {
    if (++length > 2) return fail(messages::kLongVersionNumber);
    number = static_cast<std::uint8_t>(number * 10 + (at(0) - '0'));
    advance(1);
  }
  if (length == 0) return fail(messages::kExpectedVersionNumber);
  return true;
}

// ---------------------------------------------------------------------------
// Tags, anchors and aliases

bool Scanner::scanTagHandle(bool directive, std::string_view& handle) {
  if (at(0) != '!') return fail(messages::kExpectedExclamation);
  std::size_t start = pos_;
  advance(1);
  while (isNameByte(at(0))) advance(1);
  if (at(0) == '!') {
    advance(1);
  } else if (directive && pos_ - start != 1) {
    // In a %TAG directive a named handle must be closed by '!'.
    return fail(messages::kExpectedExclamation);
  }
  handle = view(start, pos_);
  return true;
}

// Scans the URI characters of a tag. `head` is what was scanned as a handle
// but turned out to be the start of the suffix ("!x" of "!x/y"); it stands
// right before the reading position, less its '!'.
bool Scanner::scanTagUri(std::string_view head, std::string_view& uri) {
  std::size_t start = head.empty() ? pos_ : pos_ - (head.size() - 1);
  bool found = !head.empty();
  bool built = false;
  while (isUriByte(at(0))) {
    if (at(0) == '%') {
      if (!built) {
        scratch_.assign(view(start, pos_));
        built = true;
      }
      if (!scanUriEscapes(scratch_)) return false;
    } else {
      if (built) scratch_ += static_cast<char>(at(0));
      advance(1);
    }
    found = true;
  }
  if (!found) return fail(messages::kExpectedTagUri);
  uri = built ? arena_.store(scratch_) : view(start, pos_);
  return true;
}

// Decodes "%xx" escapes making up one UTF-8 character.
bool Scanner::scanUriEscapes(std::string& out) {
  std::size_t remaining = 0;
  bool first = true;
  do {
    if (!(at(0) == '%' && isHexDigit(at(1)) && isHexDigit(at(2)))) return fail(messages::kExpectedUriEscape);
    auto octet = static_cast<unsigned char>((hexDigitValue(at(1)) << 4) + hexDigitValue(at(2)));
    if (first) {
      if ((octet & 0x80) == 0x00) {
        remaining = 1;
      } else if ((octet & 0xE0) == 0xC0) {
        remaining = 2;
      } else if ((octet & 0xF0) == 0xE0) {
        remaining = 3;
      } else if ((octet & 0xF8) == 0xF0) {
        remaining = 4;
      } else {
        return fail(messages::kIncorrectLeadingUtf8Escape);
      }
      first = false;
    } else if ((octet & 0xC0) != 0x80) {
      return fail(messages::kIncorrectTrailingUtf8Escape);
    }
    out += static_cast<char>(octet);
    advance(3);
  } while (--remaining > 0);
  return true;
}

bool Scanner::scanTag(Token& token) {
  std::string_view handle;
  std::string_view suffix;
  if (at(1) == '<') {
    // Verbatim: "!<uri>", with no handle.
    advance(2);
    if (!scanTagUri({}, suffix)) return false;
    if (at(0) != '>') return fail(messages::kExpectedClosingAngle);
    advance(1);
  } else {
    if (!scanTagHandle(false, handle)) return false;
    if (handle.size() > 1 && handle.back() == '!') {
      if (!scanTagUri({}, suffix)) return false;
    } else {
      // Not a named handle after all: "!x" is the handle "!" and suffix "x",
      // and a lone "!" is the non-specific tag.
      if (!scanTagUri(handle, suffix)) return false;
      handle = "!";
      if (suffix.empty()) {
        handle = {};
        suffix = "!";
      }
    }
  }
  if (!isBlankOrEnd()) return fail(messages::kExpectedWhitespaceOrBreak);
  token.value = handle;
  token.suffix = suffix;
  return true;
}

bool Scanner::scanAnchor(Token& token) {
  advance(1);
  std::size_t start = pos_;
  while (isNameByte(at(0))) advance(1);
  unsigned char c = at(0);
  bool ends = isBlankOrEnd() || c == '?' || c == ':' || c == ',' || c == ']' || c == '}' || c == '%' || c == '@' ||
              c == '`';
  if (pos_ == start || !ends) return fail(messages::kExpectedAlphanumeric);
  token.value = view(start, pos_);
  return true;
}

// ---------------------------------------------------------------------------
// Block scalars

bool Scanner::scanBlockScalar(Token& token, bool literal) {
  token.style = literal ? ScalarStyle::Literal : ScalarStyle::Folded;
  advance(1);

  int chomping = 0;  // -1 strip, 0 clip, +1 keep
  long increment = 0;
  auto scanChomping = [&] {
    if (at(0) == '+' || at(0) == '-') {
      chomping = at(0) == '+' ? 1 : -1;
      advance(1);
      return true;
    }
    return false;
  };
  auto scanIncrement = [&] {
    if (!isAsciiDigit(at(0))) return true;
    if (at(0) == '0') return fail(messages::kIndentationIndicatorZero);
    increment = at(0) - '0';
    advance(1);
    return true;
  };
  if (scanChomping()) {
    if (!scanIncrement()) return false;
  } else if (isAsciiDigit(at(0))) {
    if (!scanIncrement()) return false;
    scanChomping();
  }

  while (isBlank()) advance(1);
  if (at(0) == '#') skipToBreak();
  if (!isBreakOrEnd()) return fail(messages::kExpectedCommentOrBreak);
  if (isBreak()) skipLine();

  long indent = 0;
  if (increment > 0) indent = indent_ >= 0 ? indent_ + increment : increment;

  scratch_.clear();
  breaks_.clear();
  trailing_.clear();
  if (!scanBlockScalarBreaks(indent, trailing_)) return false;

  bool leadingBlank = false;
  while (static_cast<long>(mark_.column) == indent && !atEnd()) {
    // At the start of a line with content.
    bool trailingBlank = isBlank();
    if (!literal && !breaks_.empty() && breaks_[0] == '\n' && !leadingBlank && !trailingBlank) {
      if (trailing_.empty()) scratch_ += ' ';
      breaks_.clear();
    } else {
      scratch_ += breaks_;
      breaks_.clear();
    }
    scratch_ += trailing_;
    trailing_.clear();
    leadingBlank = isBlank();

    std::size_t lineStart = pos_;
    skipToBreak();
    scratch_.append(view(lineStart, pos_));
    readLine(breaks_);
    if (!scanBlockScalarBreaks(indent, trailing_)) return false;
  }

  if (chomping != -1) scratch_ += breaks_;
  if (chomping == 1) scratch_ += trailing_;
  token.value = arena_.store(scratch_);
  return true;
}

// Passes over the indentation and the empty lines before a line of content,
// and finds the content column when no indicator gave it.
bool Scanner::scanBlockScalarBreaks(long& indent, std::string& breaks) {
  long maxIndent = 0;
  while (true) {
    while ((indent == 0 || static_cast<long>(mark_.column) < indent) && at(0) == ' ') advance(1);
    maxIndent = std::max(maxIndent, static_cast<long>(mark_.column));
    if ((indent == 0 || static_cast<long>(mark_.column) < indent) && at(0) == '\t') {
      return fail(messages::kTabInIndentation);
    }
    if (!isBreak()) break;
    readLine(breaks);
  }
  if (indent == 0) indent = std::max({maxIndent, indent_ + 1, 1L});
  return true;
}

// ---------------------------------------------------------------------------
// Quoted scalars

bool Scanner::scanFlowScalar(Token& token, bool single) {
  token.style = single ? ScalarStyle::SingleQuoted : ScalarStyle::DoubleQuoted;
  const unsigned char quote = single ? '\'' : '"';
  advance(1);

  // Until an escape or a line break needs the text built, it is a view of
  // the buffer.
  const std::size_t valueStart = pos_;
  bool built = false;
  auto build = [&](std::size_t upTo) {
    if (!built) {
      scratch_.assign(view(valueStart, upTo));
      built = true;
    }
  };
  breaks_.clear();
  trailing_.clear();

  while (true) {
    if (mark_.column == 0 && isDocumentIndicator()) return fail(messages::kUnexpectedDocumentIndicator);
    if (atEnd()) return fail(messages::kUnexpectedEndOfStream);

    // The rest of the line, up to a quote, an escape or a line break; blanks
    // count as content unless a line break follows them.
    const std::size_t runStart = pos_;
    std::size_t i = pos_;
    std::size_t contentEnd = pos_;
    std::size_t continuationBytes = 0;
    while (true) {
      if (kByteBlocks && i + 16 <= available_ &&
          (single ? skipOrdinary<RunKind::SingleQuoted>(data_, i, contentEnd)
                  : skipOrdinary<RunKind::DoubleQuoted>(data_, i, contentEnd))) {
        continue;
      }
      if (i >= available_ && slowAt(i) == 0) break;
      auto b = static_cast<unsigned char>(data_[i]);
      if (isSpaceOrTab(b)) {
        ++i;
        continue;
      }
      if ((kByteClasses[b] & kLookQuoted) != 0) {
        if (b == quote || (b == '\\' && !single)) break;
        if ((kByteClasses[b] & kLookLine) != 0 && isBreakAt(i)) break;
      }
      std::size_t width = charWidth(b);
      continuationBytes += width - 1;
      i += width;
      contentEnd = i;
    }
    mark_.column += i - runStart - continuationBytes;
    pos_ = i;

    unsigned char c = at(0);
    if (c == quote || (c == '\\' && !single) || c == 0) {
      if (built) scratch_.append(view(runStart, pos_));
      if (c == 0) continue;  // refused at the top of the loop
      if (c == quote) {
        if (!single || at(1) != '\'') break;  // the closing quote
        build(pos_);
        scratch_ += '\'';
        advance(2);
        continue;
      }
      build(pos_);
      if (!isBreak(1)) {
        if (!scanEscape(scratch_)) return false;
        continue;
      }
      // An escaped line break joins the lines without a space.
      advance(1);
      skipLine();
    } else {
      // A line break: the blanks before it are dropped, the break folded.
      if (built) {
        scratch_.append(view(runStart, contentEnd));
      } else {
        build(contentEnd);
      }
      readLine(breaks_);
    }
    while (isBlank() || isBreak()) {
      if (isBlank()) {
        advance(1);
      } else {
        readLine(trailing_);
      }
    }
    fold(scratch_, breaks_, trailing_);
  }

  token.value = built ? arena_.store(scratch_) : view(valueStart, pos_);
  advance(1);  // the closing quote
  return true;
}

bool Scanner::scanEscape(std::string& out) {
  std::size_t codeLength = 0;
  switch (at(1)) {
    case '0': out += '\0'; break;
    case 'a': out += '\x07'; break;
    case 'b': out += '\x08'; break;
    case 't':
    case '\t': out += '\x09'; break;
    case 'n': out += '\x0A'; break;
    case 'v': out += '\x0B'; break;
    case 'f': out += '\x0C'; break;
    case 'r': out += '\x0D'; break;
    case 'e': out += '\x1B'; break;
    case ' ': out += ' '; break;
    case '"': out += '"'; break;
    case '\'': out += '\''; break;
    case '\\': out += '\\'; break;
    case 'N': appendUtf8(out, 0x85); break;
    case '_': appendUtf8(out, 0xA0); break;
    case 'L': appendUtf8(out, 0x2028); break;
    case 'P': appendUtf8(out, 0x2029); break;
    case 'x': codeLength = 2; break;
    case 'u': codeLength = 4; break;
    case 'U': codeLength = 8; break;
    default: return fail(messages::kUnknownEscape);
  }
  advance(2);
  if (codeLength == 0) return true;
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < codeLength; ++k) {
    if (!isHexDigit(at(k))) return fail(messages::kExpectedHexNumber);
    value = (value << 4) + hexDigitValue(at(k));
  }
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return fail(messages::kInvalidUnicodeEscape);
  }
  appendUtf8(out, value);
  advance(codeLength);
  return true;
}

// ---------------------------------------------------------------------------
// Plain scalars

bool Scanner::scanPlainScalar(Token& token) {
  token.style = ScalarStyle::Plain;
  const long indent = indent_ + 1;
  const bool flow = flowLevel() > 0;
  const std::uint8_t look = flow ? kLookPlainFlow : kLookPlainBlock;

  // The text stays a view of the buffer until a line is folded into it.
  const std::size_t valueStart = pos_;
  std::size_t valueEnd = pos_;
  bool built = false;
  bool leadingBlanks = false;  // a line break was passed since the last content
  bool ranOverLines = false;
  std::size_t firstBreak = 0;
  trailing_.clear();

  while (true) {
    unsigned char c = at(0);
    // At the start of a continuation line, which may end the scalar. The
    // first character of the scalar was told to be content when its token
    // was chosen.
    if (leadingBlanks) {
      if (mark_.column == 0 && isDocumentIndicator()) break;
      if (c == '#' || isBlankOrEnd() || (c == ':' && isBlankOrEnd(1)) || (flow && endsPlainInFlow(c))) {
        break;
      }
      if (!built) {
        scratch_.assign(view(valueStart, valueEnd));
        built = true;
      }
      if (static_cast<unsigned char>(data_[firstBreak]) == 0xE2) {
        breaks_.assign(data_ + firstBreak, 3);  // U+2028 or U+2029, kept
      } else {
        breaks_.assign(1, '\n');
      }
      fold(scratch_, breaks_, trailing_);
      leadingBlanks = false;
    }

    // The rest of the line: content and the blanks between it, up to a line
    // break, ": ", " #" or (inside flow) an indicator. The first character
    // is content, as checked above.
    const std::size_t runStart = pos_;
    std::size_t i = pos_ + charWidth(c);
    std::size_t contentEnd = i;
    std::size_t continuationBytes = i - runStart - 1;
    bool ended = false;
    // Most plain scalars are short: only a long one is worth the blocks.
    std::size_t blocksFrom = runStart + 8;
    // Their ordinary ASCII bytes go first, up to the first blank or byte
    // that needs a closer look: sixteen at once where the text allows, else
    // one table test each.
    if (kByteBlocks && i + 16 <= available_) {
      Sixteen block = flow ? sixteen<RunKind::PlainFlow>(data_ + i) : sixteen<RunKind::PlainBlock>(data_ + i);
      unsigned stops = block.special | block.blank;
      i += stops == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stops));
    } else {
      const std::uint8_t stop = look | kNonAscii;
      const std::size_t byteRunEnd = std::min(blocksFrom, available_);
      while (i < byteRunEnd && (kByteClasses[static_cast<unsigned char>(data_[i])] & stop) == 0) ++i;
    }
    contentEnd = i;
    while (true) {
      if (i >= blocksFrom) {
        if (kByteBlocks && i + 16 <= available_ &&
            (flow ? skipOrdinary<RunKind::PlainFlow>(data_, i, contentEnd)
                  : skipOrdinary<RunKind::PlainBlock>(data_, i, contentEnd))) {
          continue;
        }
        blocksFrom = i + 1;
      }
      if (i >= available_ && slowAt(i) == 0) break;
      auto b = static_cast<unsigned char>(data_[i]);
      if ((kByteClasses[b] & look) == 0) {
        if (b < 0x80) {
          contentEnd = ++i;
          continue;
        }
        std::size_t width = charWidth(b);
        i += width;
        continuationBytes += width - 1;
        contentEnd = i;
        continue;
      }
      if (isSpaceOrTab(b)) {
        ++i;
        continue;
      }
      if (b == '#') {
        if (isSpaceOrTab(static_cast<unsigned char>(data_[i - 1]))) {
          ended = true;
          break;
        }
      } else if (b == ':') {
        if (isBlankOrEndAt(i + 1)) {
          ended = true;
          break;
        }
      } else if ((kByteClasses[b] & kLookLine) != 0) {
        if (isBreakAt(i)) break;
      } else {
        ended = true;  // a flow indicator
        break;
      }
      std::size_t width = charWidth(b);
      i += width;
      continuationBytes += width - 1;
      contentEnd = i;
    }
    mark_.column += i - runStart - continuationBytes;
    pos_ = i;
    if (built) {
      scratch_.append(view(runStart, contentEnd));
    } else {
      valueEnd = contentEnd;
    }
    if (ended || !isBreak()) break;

    // Line breaks and the indentation of the next line.
    while (true) {
      std::size_t j = pos_;
      unsigned char b = byteAt(j);
      while (b == ' ') b = byteAt(++j);
      mark_.column += j - pos_;
      pos_ = j;
      if (b == '\t') {
        // Leading whitespace on a continuation line must not hold a tab left
        // of the content column.
        if (leadingBlanks && static_cast<long>(mark_.column) < indent) {
          return fail(messages::kTabViolatesIndentation);
        }
        advance(1);
        continue;
      }
      if ((kByteClasses[b] & kLookLine) == 0 || !isBreak()) break;
      if (!leadingBlanks) {
        // The first break is looked at again only if the text goes on.
        firstBreak = pos_;
        skipLine();
        leadingBlanks = true;
        ranOverLines = true;
      } else {
        readLine(trailing_);
      }
    }
    if (!flow && static_cast<long>(mark_.column) < indent) break;
  }

  token.value = built ? arena_.store(scratch_) : view(valueStart, valueEnd);
  // A key may begin after a plain scalar that ran over several lines.
  if (ranOverLines) simpleKeyAllowed_ = true;
  return true;
}

}  // namespace document
