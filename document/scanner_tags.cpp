// Token stage: directives, tags, anchors and aliases, the tokens made of
// names and URIs.
#include <cstdint>
#include <string>
#include <string_view>

#include "document/byte_sets.h"
#include "document/messages.h"
#include "document/scanner.h"

namespace document {

namespace {

// '%' counts as a URI byte so that the loop in scanTagUri enters for an escape and can hand it to
// scanUriEscapes. '>' must stay out, because a verbatim tag relies on the loop stopping there.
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

}  // namespace

// ---------------------------------------------------------------------------
// Directives

bool Scanner::scanDirective(Token& token) {
  // The name has to follow '%' at once: a blank here leaves it empty and fails.
  advance(1);  // '%'
  std::size_t nameStart = pos_;
  while (isNameByte(at(0))) advance(1);
  if (pos_ == nameStart) return fail(messages::kExpectedDirectiveName);
  if (!isBlankOrEnd()) return fail(messages::kNonAlphabeticalCharacter);
  std::string_view name = view(nameStart, pos_);

  // The match is exact, so "yaml" in lower case ends as an unknown directive. This branch fills
  // only major and minor and leaves token.kind as it came in.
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
    // With an empty head at least one URI byte is required, so a %TAG line without a prefix fails.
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

// Reads one or two digits: "12" gives 1, then 1 * 10 + 2 = 12. A third digit fails before it is
// added, so the value stays at 99 or below and fits the byte.
bool Scanner::scanVersionNumber(std::uint8_t& number) {
  number = 0;
  int length = 0;
  while (isAsciiDigit(at(0))) {
    if (++length > 2) return fail(messages::kLongVersionNumber);
    number = static_cast<std::uint8_t>(number * 10 + (at(0) - '0'));
    advance(1);
  }
  // The length tells a missing number from a written 0, as both leave number at 0.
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
  // Outside a directive "!x" passes without a closing '!'; scanTag then sorts out what it means.
  handle = view(start, pos_);
  return true;
}

// Scans the URI characters of a tag. `head` is what was scanned as a handle
// but turned out to be the start of the suffix ("!x" of "!x/y"); it stands
// right before the reading position, less its '!'.
bool Scanner::scanTagUri(std::string_view head, std::string_view& uri) {
  // For the head "!x" of "!x/y" the start is pos_ - 1, on the 'x', so the result is "x/y". For the
  // head "!" it is pos_ itself.
  std::size_t start = head.empty() ? pos_ : pos_ - (head.size() - 1);
  // A head counts as found text, which lets a lone "!" give an empty suffix instead of an error.
  bool found = !head.empty();
  bool built = false;
  while (isUriByte(at(0))) {
    if (at(0) == '%') {
      // The first escape ends the plain view: for "a%20b" scratch_ takes "a", then the decoded
      // space, then "b" byte by byte.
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
  // A built text must be stored, since scratch_ is overwritten by later scans.
  uri = built ? arena_.store(scratch_) : view(start, pos_);
  return true;
}

// Decodes "%xx" escapes making up one UTF-8 character.
bool Scanner::scanUriEscapes(std::string& out) {
  std::size_t remaining = 0;
  bool first = true;
  // The first octet sets how many are due, so the test comes at the end. For "%C3%A9", C3 sets
  // remaining to 2, A9 passes as a continuation byte, and the count reaches 0.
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
    // The size test keeps out a lone "!", which also ends in '!'. A named handle or "!!" needs a
    // suffix of its own.
    if (handle.size() > 1 && handle.back() == '!') {
      if (!scanTagUri({}, suffix)) return false;
    } else {
      // Not a named handle after all: "!x" is the handle "!" and suffix "x",
      // and a lone "!" is the non-specific tag.
      if (!scanTagUri(handle, suffix)) return false;
      // Replaced only now, because scanTagUri needed the scanned handle as its head.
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
  // An indicator may follow the name directly, so the alias in "[*a]" ends at the ']', which is
  // left for the next token.
  bool ends = isBlankOrEnd() || c == '?' || c == ':' || c == ',' || c == ']' || c == '}' || c == '%' || c == '@' ||
              c == '`';
  if (pos_ == start || !ends) return fail(messages::kExpectedAlphanumeric);
  token.value = view(start, pos_);
  return true;
}

}  // namespace document
