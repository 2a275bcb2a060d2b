// The reader's syntax stages (characters, tokens, structure) seen through the
// events they deliver and the reader messages of their problems. Every text
// of the tables also goes through the line parser's check: declined, or read
// with the same events, and the same result by either reader path.
//
// Event listings, one event per entry:
//   +STR -STR            stream start and end
//   +DOC -DOC            document start and end
//   +MAP -MAP +SEQ -SEQ  mapping and sequence start and end
//   =VAL                 scalar: ":" and the text if written plain, "'" and
//                        the text for every other style
//   =ALI *name           alias
// Node properties stand before the text: "&name" for an anchor, "<tag>" for
// the tag as expanded. Texts show a line feed as \n, a tab as \t, a backslash
// as \\ and other bytes below 0x20 as \xHH. In the listings of the line table
// every node event ends with " @N", the line index of its first token.
// A listing stops at the first -DOC (the caller's stop); a listing that ends
// in a problem has its reader message as the last entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "document/parser.h"
#include "fuzz/fuzz_checks.h"

namespace document {
namespace {

// Maps a scalar's bytes to one printable line, so a listing entry never breaks in the middle. The
// loop variable is unsigned because a plain char may be negative from 0x80 up and would then pass
// the test below 0x20, turning UTF-8 bytes into \xHH codes.
std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // A backslash is doubled so that a text holding a backslash and the letter n shows as \\n,
      // while a real line feed shows as \n. Without this the two would compare equal in a listing.
      out += "\\\\";
    } else if (c < 0x20) {
      // The longest output here is four characters, such as \x1B, and the closing zero, so eight
      // bytes leave room to spare. The two-digit width keeps 0x01 as \x01, the form the tables
      // spell out.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      // Bytes from 0x20 up go through unchanged, 0x7F and the parts of UTF-8 sequences among them.
      // An expected listing therefore has to hold the same raw bytes the parser delivers.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Turns one event into its listing entry. The anchor and tag are collected first, each with its
// own leading blank, so the order is always anchor then tag, whichever came first in the text:
// "!!int &z 3" gives "=VAL &z <tag:yaml.org,2002:int> :3". The entry owns its characters, so it
// can outlive the parser whose memory the event's texts point into.
std::string render(const Event& event, bool withLine) {
  std::string out;
  std::string properties;
  if (!event.anchor.empty()) properties += " &" + std::string(event.anchor);
  if (!event.tag.empty()) properties += " <" + std::string(event.tag) + ">";
  // Stays true for the kinds that stand for a node: mapping and sequence starts, aliases and
  // scalars. The other kinds clear it, so their entries never get a line, even when lines are
  // asked for.
  bool node = true;
  // With no default case, a kind added to EventKind leaves the entry empty until it is given a
  // case here, and a compiler that checks switches over enums can point to it.
  switch (event.kind) {
    case EventKind::StreamStart: out = "+STR"; node = false; break;
    case EventKind::StreamEnd: out = "-STR"; node = false; break;
    case EventKind::DocumentStart: out = "+DOC"; node = false; break;
    case EventKind::DocumentEnd: out = "-DOC"; node = false; break;
    case EventKind::MappingStart: out = "+MAP" + properties; break;
    case EventKind::MappingEnd: out = "-MAP"; node = false; break;
    case EventKind::SequenceStart: out = "+SEQ" + properties; break;
    case EventKind::SequenceEnd: out = "-SEQ"; node = false; break;
    // An alias prints its name alone, without the collected properties and without escaping,
    // unlike the scalar below.
    case EventKind::Alias: out = "=ALI *" + std::string(event.text); break;
    case EventKind::Scalar:
      // The mark before the text keeps an empty plain scalar, "=VAL :", apart from an empty quoted
      // or block one, "=VAL '". It also shows whether a text such as 1 was quoted, which the
      // characters alone would not tell.
      out = "=VAL" + properties + (event.plain ? " :" : " '") + escaped(event.text);
      break;
  }
  // The line is printed as the event holds it, counted from 0, so a node on the first line ends in
  // " @0". Reader messages count differently, so the two numbers must not be compared directly.
  if (withLine && node) out += " @" + std::to_string(event.line);
  return out;
}

// Pulls events as a reader does: up to the first document's end, or the
// stream's end, or the first problem.
std::vector<std::string> listing(std::string_view text, bool withLines = false) {
  std::vector<std::string> out;
  // The parser lives only as long as this call. Event texts may point into its storage, so each
  // event is rendered to a string of its own before the function returns.
  Parser parser(text);
  while (true) {
    Result<Event> event = parser.next();
    if (!event) {
      // The message goes in as the last entry, behind the events already delivered, so a listing
      // shows both how far the parser got and why it stopped. The parser is not asked for anything
      // after a problem.
      out.push_back(readerMessage(event.problem()));
      return out;
    }
    out.push_back(render(event.value(), withLines));
    EventKind kind = event.value().kind;
    // Both kinds are needed. A text without a document, such as one holding only comments, goes
    // from +STR straight to -STR and never yields a -DOC. For the rest, stopping at the first -DOC
    // is what lets "a\n---\n@" read without a problem: the bad character of the second document is
    // never asked for.
    if (kind == EventKind::DocumentEnd || kind == EventKind::StreamEnd) return out;
  }
}

// The reader message of the text, or "" when the first document reads.
std::string message(std::string_view text) {
  // The listing holds at least one entry, because the loop that builds it adds an event or a
  // message before it can return. That is what allows back() below without a check for an empty
  // vector.
  std::vector<std::string> events = listing(text);
  const std::string& last = events.back();
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix. Rendered events begin with +, - or =, so a scalar whose text is "yaml: x" is not taken
  // for a message.
  return last.rfind("yaml: ", 0) == 0 ? last : "";
}

// Puts each entry on its own line, so that a failed comparison of two listings can be shown by
// gtest as a difference of lines and not as two long vectors. Scalar texts are escaped before they
// get here, so a line feed inside one does not look like the start of another entry.
std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& event : events) out += event + "\n";
  return out;
}

// Takes ints because a value such as 0xFF does not fit a signed char, and braces would refuse the
// narrowing. The cast keeps the bit pattern, so the bytes come out as written, and a zero byte
// would count like the others.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// Repeats a whole text where the string constructor can repeat only one char. The key tests need
// this for characters of several bytes: 1024 times the two bytes C3 A9 is a key of 2048 bytes but
// only 1024 characters.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t k = 0; k < times; ++k) out += text;
  return out;
}

// Writes UTF-16 code units as bytes in the chosen order. The letter a, 0x0061, becomes 00 61 in
// big-endian and 61 00 in little-endian order. Units are written without pairing up surrogates, so
// the tables can also build broken texts, such as a lone 0xD800 at the end.
std::string utf16(std::u16string_view text, bool bigEndian, bool mark) {
  std::string out;
  auto unit = [&](char16_t c) {
    char high = static_cast<char>(c >> 8);
    char low = static_cast<char>(c & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  // The mark goes through the same lambda as the text, so its bytes follow the same order: FE FF
  // or FF FE. Leaving it out gives the rows in which the text is not recognised as UTF-16 and its
  // zero bytes are refused as control characters.
  if (mark) unit(u'\uFEFF');
  for (char16_t c : text) unit(c);
  return out;
}

// 600 bytes: a first document, then filler with the byte 01 at `offset`.
std::string sixHundredBytes(std::size_t offset) {
  // These are nine bytes, so the filler below is 591 bytes long. The marker line ends the first
  // document, which puts the filler in a second one that the listing never asks for.
  std::string text = "a: 1\n---\n";
  text += std::string(600 - text.size(), 'x');
  // The offset must lie from 9 to 599: a smaller one would overwrite the first document or its end
  // marker, a larger one would write outside the filler. The tests use 500, which is refused, and
  // 550, which reads, one on each side of the first 512 bytes.
  text[offset] = '\x01';
  return text;
}

// One row of the two event tables. In the table of texts and events the last entry may be a
// problem, written without its "yaml: " prefix; the table of lines holds no problems and is
// compared as it stands.
struct ListingCase {
  std::string text;
  std::vector<std::string> events;
};

// Compares the whole event order for each text, not only whether it reads. Rows after which more
// text follows also pin down how far the parser looks ahead: "[1, 2] x" ends normally, while "[1,
// 2] @" fails before the document has even started.
TEST(ReaderSyntax, TextsYieldTheirEvents) {
  // The longest key that can still be found without a leading "?": 1024 characters. The row that
  // uses it must give a mapping; the lengths just above are covered in the table of refused texts.
  const std::string k1024(1024, 'k');
  // Some literals are split, as in "\xC2\x85" "b", because a hex escape takes every hex digit that
  // follows and would swallow the b. For folded lines, one break becomes a blank and a run of n
  // breaks becomes n - 1 line feeds: three breaks between d and e give two. An indentation
  // indicator counts from the parent: under "a:" at column 0, ">-2" sets the content at column 2,
  // so a line with four blanks keeps two of them.
  const std::vector<ListingCase> cases = {
      // No document at all.
      {"", {"+STR", "-STR"}},
      {"  \n \n", {"+STR", "-STR"}},
      {"# note\n# more", {"+STR", "-STR"}},
      {"\xEF\xBB\xBF", {"+STR", "-STR"}},
      // Empty documents and empty nodes.
      {"---", {"+STR", "+DOC", "=VAL :", "-DOC"}},
      {"--- # note\n", {"+STR", "+DOC", "=VAL :", "-DOC"}},
      {"-", {"+STR", "+DOC", "+SEQ", "=VAL :", "-SEQ", "-DOC"}},
      {"- \n-\n- a", {"+STR", "+DOC", "+SEQ", "=VAL :", "=VAL :", "=VAL :a", "-SEQ", "-DOC"}},
      {"a:\nb: \n", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :", "=VAL :b", "=VAL :", "-MAP", "-DOC"}},
      {"&x", {"+STR", "+DOC", "=VAL &x :", "-DOC"}},
      {"a: !!str\nb: &y\n",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL <tag:yaml.org,2002:str> :", "=VAL :b", "=VAL &y :",
        "-MAP", "-DOC"}},
      // Plain scalars: blanks inside kept, lines folded, comments cut.
      {"plain  text # note", {"+STR", "+DOC", "=VAL :plain  text", "-DOC"}},
      {"x\ty", {"+STR", "+DOC", "=VAL :x\\ty", "-DOC"}},
      {"50%", {"+STR", "+DOC", "=VAL :50%", "-DOC"}},
      {"a#b: c:d -e ?f", {"+STR", "+DOC", "+MAP", "=VAL :a#b", "=VAL :c:d -e ?f", "-MAP", "-DOC"}},
      {"a: b  \n  c\n\n  d\n\n\n  e", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :b c\\nd\\n\\ne", "-MAP", "-DOC"}},
      {"a\nb: c", {"+STR", "+DOC", "=VAL :a b", "-DOC"}},
      {"a\xC2\x85" "b\r\nc\rd", {"+STR", "+DOC", "=VAL :a b c d", "-DOC"}},
      {"a\xE2\x80\xA8 b", {"+STR", "+DOC", "=VAL :a\xE2\x80\xA8" "b", "-DOC"}},
      // Single-quoted.
      {"'it''s'", {"+STR", "+DOC", "=VAL 'it's", "-DOC"}},
      {"'a  \n  b\n\n  c  '", {"+STR", "+DOC", "=VAL 'a b\\nc  ", "-DOC"}},
      {"'a\\n\"b'", {"+STR", "+DOC", "=VAL 'a\\\\n\"b", "-DOC"}},
      // Double-quoted: escapes, escaped line breaks, folding.
      {"\"a\\tb\\x41\\u263A\\U0001F600\\n\\\\\\\"\\'\"",
       {"+STR", "+DOC", "=VAL 'a\\tbA\xE2\x98\xBA\xF0\x9F\x98\x80\\n\\\\\"'", "-DOC"}},
      {"\"\\0\\a\\b\\v\\f\\r\\e\\ \\_\\N\\L\\P\\\tx\"",
       {"+STR", "+DOC",
        "=VAL '\\x00\\x07\\x08\\x0B\\x0C\\x0D\\x1B \xC2\xA0\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\\tx", "-DOC"}},
      {"\"a\\\n   b\"", {"+STR", "+DOC", "=VAL 'ab", "-DOC"}},
      {"\"a \\\n\n  b\"", {"+STR", "+DOC", "=VAL 'a \\nb", "-DOC"}},
      {"\"a  \n  b\n\n  c \"", {"+STR", "+DOC", "=VAL 'a b\\nc ", "-DOC"}},
      {"\"a\n\xE2\x80\xA9 b\"", {"+STR", "+DOC", "=VAL 'a\xE2\x80\xA9" "b", "-DOC"}},
      // Block scalars: chomping, folding, indentation indicators.
      {"|\n  a\n   b\n\n", {"+STR", "+DOC", "=VAL 'a\\n b\\n", "-DOC"}},
      {"|-\n  a\n  b\n\n", {"+STR", "+DOC", "=VAL 'a\\nb", "-DOC"}},
      {"|+\n  a\n  b\n\n", {"+STR", "+DOC", "=VAL 'a\\nb\\n\\n", "-DOC"}},
      {"|\n  a", {"+STR", "+DOC", "=VAL 'a", "-DOC"}},
      {"|", {"+STR", "+DOC", "=VAL '", "-DOC"}},
      {">\n  a\n  b\n\n  c\n   d\n  e\n", {"+STR", "+DOC", "=VAL 'a b\\nc\\n d\\ne\\n", "-DOC"}},
      {">-\n\n  a\n  b # not a comment\n", {"+STR", "+DOC", "=VAL '\\na b # not a comment", "-DOC"}},
      {"|2 # note\n   a\n  b\n", {"+STR", "+DOC", "=VAL ' a\\nb\\n", "-DOC"}},
      {"- |+1\n  a\n\n", {"+STR", "+DOC", "+SEQ", "=VAL ' a\\n\\n", "-SEQ", "-DOC"}},
      {"a: >-2\n    b\n   c\nd: e",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL '  b\\n c", "=VAL :d", "=VAL :e", "-MAP", "-DOC"}},
      {"a: |\r\n  x\r\n  y\r\n", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL 'x\\ny\\n", "-MAP", "-DOC"}},
      // Flow collections.
      {"[a, [b, c], {d: e, f}, g: h, ]",
       {"+STR", "+DOC", "+SEQ", "=VAL :a", "+SEQ", "=VAL :b", "=VAL :c", "-SEQ", "+MAP", "=VAL :d",
        "=VAL :e", "=VAL :f", "=VAL :", "-MAP", "+MAP", "=VAL :g", "=VAL :h", "-MAP", "-SEQ", "-DOC"}},
      {"{a: 1, ? b, c: , [d]: e, ? : f}",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :1", "=VAL :b", "=VAL :", "=VAL :c", "=VAL :", "+SEQ",
        "=VAL :d", "-SEQ", "=VAL :e", "=VAL :", "=VAL :f", "-MAP", "-DOC"}},
      {"[a:b, ? c, ? : d, e: ]",
       {"+STR", "+DOC", "+SEQ", "=VAL :a:b", "+MAP", "=VAL :c", "=VAL :", "-MAP", "+MAP", "=VAL :",
        "=VAL :d", "-MAP", "+MAP", "=VAL :e", "=VAL :", "-MAP", "-SEQ", "-DOC"}},
      {"[a,\n\tb\n  c ]", {"+STR", "+DOC", "+SEQ", "=VAL :a", "=VAL :b c", "-SEQ", "-DOC"}},
      {"[-1, - 2]", {"+STR", "+DOC", "+SEQ", "=VAL :-1", "did not find expected node content"}},
      // Block collections.
      {"a:\n- b\n- c\nd: e",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "+SEQ", "=VAL :b", "=VAL :c", "-SEQ", "=VAL :d", "=VAL :e",
        "-MAP", "-DOC"}},
      {"a:\n  b:\n    - c\n  d: e\nf:",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "+MAP", "=VAL :b", "+SEQ", "=VAL :c", "-SEQ", "=VAL :d",
        "=VAL :e", "-MAP", "=VAL :f", "=VAL :", "-MAP", "-DOC"}},
      {"- - a\n  - b\n- c: d\n  e: f",
       {"+STR", "+DOC", "+SEQ", "+SEQ", "=VAL :a", "=VAL :b", "-SEQ", "+MAP", "=VAL :c", "=VAL :d",
        "=VAL :e", "=VAL :f", "-MAP", "-SEQ", "-DOC"}},
      {"? a\n: b\n? - c\n: d\n?\n",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :b", "+SEQ", "=VAL :c", "-SEQ", "=VAL :d", "=VAL :",
        "=VAL :", "-MAP", "-DOC"}},
      {"? a\n: b: c\n? d: e", {"+STR", "+DOC", "+MAP", "=VAL :a", "+MAP", "=VAL :b", "=VAL :c", "-MAP", "+MAP",
                              "=VAL :d", "=VAL :e", "-MAP", "=VAL :", "-MAP", "-DOC"}},
      {"{a: b}: c\n!!str d: e\n\"f\": g",
       {"+STR", "+DOC", "+MAP", "+MAP", "=VAL :a", "=VAL :b", "-MAP", "=VAL :c",
        "=VAL <tag:yaml.org,2002:str> :d", "=VAL :e", "=VAL 'f", "=VAL :g", "-MAP", "-DOC"}},
      {"a:\tb\n'c' :\t[d]", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :b", "=VAL 'c", "+SEQ", "=VAL :d",
                              "-SEQ", "-MAP", "-DOC"}},
      {k1024 + ": a", {"+STR", "+DOC", "+MAP", "=VAL :" + k1024, "=VAL :a", "-MAP", "-DOC"}},
      // Anchors, aliases and tags.
      {"a: &x 1\nb: *x\nc: &y !!str 2\nd: !!int &z 3\n*x : e",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL &x :1", "=VAL :b", "=ALI *x", "=VAL :c",
        "=VAL &y <tag:yaml.org,2002:str> :2", "=VAL :d", "=VAL &z <tag:yaml.org,2002:int> :3", "=ALI *x",
        "=VAL :e", "-MAP", "-DOC"}},
      {"&a b: *a", {"+STR", "+DOC", "+MAP", "=VAL &a :b", "=ALI *a", "-MAP", "-DOC"}},
      {"[*a, &b-_9 c]", {"+STR", "+DOC", "+SEQ", "=ALI *a", "=VAL &b-_9 :c", "-SEQ", "-DOC"}},
      {"- !!str a\n- !x 'b'\n- ! c\n- !<tag:e.com,2000:v> d\n- !e%21x e\n- !!%C3%A9 f\n- !<!> g",
       {"+STR", "+DOC", "+SEQ", "=VAL <tag:yaml.org,2002:str> :a", "=VAL <!x> 'b", "=VAL <!> :c",
        "=VAL <tag:e.com,2000:v> :d", "=VAL <!e!x> :e", "=VAL <tag:yaml.org,2002:\xC3\xA9> :f",
        "=VAL <!> :g", "-SEQ", "-DOC"}},
      {"%TAG !e! tag:e.com,2000:app/\n%TAG !! tag:other:\n---\n- !e!x a\n- !!y b\n- !e!%7E c",
       {"+STR", "+DOC", "+SEQ", "=VAL <tag:e.com,2000:app/x> :a", "=VAL <tag:other:y> :b",
        "=VAL <tag:e.com,2000:app/~> :c", "-SEQ", "-DOC"}},
      {"%TAG ! tag:p%2C: # note\n--- !x a", {"+STR", "+DOC", "=VAL <tag:p,:x> :a", "-DOC"}},
      {"!!map &m\na: b", {"+STR", "+DOC", "+MAP &m <tag:yaml.org,2002:map>", "=VAL :a", "=VAL :b", "-MAP",
                          "-DOC"}},
      {"&s !!seq [a]", {"+STR", "+DOC", "+SEQ &s <tag:yaml.org,2002:seq>", "=VAL :a", "-SEQ", "-DOC"}},
      {"!!int abc", {"+STR", "+DOC", "=VAL <tag:yaml.org,2002:int> :abc", "-DOC"}},
      {"!!int", {"+STR", "+DOC", "=VAL <tag:yaml.org,2002:int> :", "-DOC"}},
      {"&x [*x]", {"+STR", "+DOC", "+SEQ &x", "=ALI *x", "-SEQ", "-DOC"}},
      {"*x", {"+STR", "+DOC", "=ALI *x", "-DOC"}},
      // Directives and document markers.
      {"%YAML 1.1\n--- a", {"+STR", "+DOC", "=VAL :a", "-DOC"}},
      {"%YAML 1.01 # note\n---\na", {"+STR", "+DOC", "=VAL :a", "-DOC"}},
      {"--- a\n...\n--- b", {"+STR", "+DOC", "=VAL :a", "-DOC"}},
      {"a\n...\n@", {"+STR", "+DOC", "=VAL :a", "-DOC"}},
      {"\xEF\xBB\xBF" "a: 1\n\xEF\xBB\xBF# note\nb: 2",
       {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :1", "=VAL :b", "=VAL :2", "-MAP", "-DOC"}},
      // Where the events stop: one token after the root node, plus what an
      // implicit key candidate needed to be settled.
      {"a\n---\n@", {"+STR", "+DOC", "=VAL :a", "-DOC"}},
      {"a: 1\n--- [", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :1", "-MAP", "-DOC"}},
      {"[1, 2] x", {"+STR", "+DOC", "+SEQ", "=VAL :1", "=VAL :2", "-SEQ", "-DOC"}},
      {"[1, 2] ]", {"+STR", "+DOC", "+SEQ", "=VAL :1", "=VAL :2", "-SEQ", "-DOC"}},
      {"[1, 2]\nx: @", {"+STR", "+DOC", "+SEQ", "=VAL :1", "=VAL :2", "-SEQ", "-DOC"}},
      {"\"abc\" def", {"+STR", "+DOC", "=VAL 'abc", "-DOC"}},
      {"--- 'a'\nb @", {"+STR", "+DOC", "=VAL 'a", "-DOC"}},
      {"  a: 1\nb: @", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :1", "-MAP", "-DOC"}},
      {"[1, 2] @", {"+STR", "found character that cannot start any token"}},
      {"'a'\n@", {"+STR", "line 2: found character that cannot start any token"}},
      {"--- 'a'\n@", {"+STR", "+DOC", "=VAL 'a", "line 2: found character that cannot start any token"}},
      {"[1, 2] x: y", {"+STR", "+DOC", "+MAP", "+SEQ", "=VAL :1", "=VAL :2", "-SEQ", "=VAL :",
                       "did not find expected key"}},
      // Events reach the caller in order up to the problem: an alias before
      // a later problem.
      {"a: *x\nb: [", {"+STR", "+DOC", "+MAP", "=VAL :a", "=ALI *x", "=VAL :b", "+SEQ",
                       "line 2: did not find expected node content"}},
      // Text in UTF-16 with its mark.
      {utf16(u"a: 1", false, true), {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :1", "-MAP", "-DOC"}},
      {utf16(u"- \u00E9\U0001F600\n- b", true, true),
       {"+STR", "+DOC", "+SEQ", "=VAL :\xC3\xA9\xF0\x9F\x98\x80", "=VAL :b", "-SEQ", "-DOC"}},
  };
  // The checks inside are expectations, not assertions, so one failing row neither hides the
  // second check on the same text nor stops the rows after it.
  for (const ListingCase& row : cases) {
    // The table is const, so the prefix is added to a copy of the row's entries.
    std::vector<std::string> expected = row.events;
    // A problem entry is written without its "yaml: " prefix above.
    std::string& last = expected.back();
    // An event entry begins with +, - or =, and the messages in the table begin with a letter, so
    // the first character decides. For example, "did not find expected key" becomes "yaml: did not
    // find expected key", which is the form listing returns.
    if (last[0] != '+' && last[0] != '-' && last[0] != '=') last = "yaml: " + last;
    EXPECT_EQ(joined(listing(row.text)), joined(expected)) << "text: " << escaped(row.text);
    // An empty string means the check has nothing to report; otherwise gtest prints the returned
    // text beside the row's own. It is given only the input, so it does not depend on the expected
    // events above.
    EXPECT_EQ(fuzzing::checkLineParser(row.text), "") << "text: " << escaped(row.text);
  }
}

TEST(ReaderSyntax, NodesCarryTheLineOfTheirFirstToken) {
  const std::vector<ListingCase> cases = {
      {"a: 1\nb:\n  - x\n  - &y\n    z\nc: !!str\n  [d,\n   e]\ng: {h: i}\n",
       {"+STR", "+DOC", "+MAP @0", "=VAL :a @0", "=VAL :1 @0", "=VAL :b @1", "+SEQ @2", "=VAL :x @2",
        "=VAL &y :z @3", "-SEQ", "=VAL :c @5", "+SEQ <tag:yaml.org,2002:str> @5", "=VAL :d @6",
        "=VAL :e @7", "-SEQ", "=VAL :g @8", "+MAP @8", "=VAL :h @8", "=VAL :i @8", "-MAP", "-MAP", "-DOC"}},
      {"\n# note\n\n  a: |\n    x\n    y\n  b: 'p\n    q'\n  ? c\n  : *d",
       {"+STR", "+DOC", "+MAP @3", "=VAL :a @3", "=VAL 'x\\ny\\n @3", "=VAL :b @6", "=VAL 'p q @6",
        "=VAL :c @8", "=ALI *d @9", "-MAP", "-DOC"}},
      {"---\n- [a, {b: c}]\n- d: e\n  f:\n- - g", {"+STR", "+DOC", "+SEQ @1", "+SEQ @1", "=VAL :a @1",
                                                  "+MAP @1", "=VAL :b @1", "=VAL :c @1", "-MAP", "-SEQ",
                                                  "+MAP @2", "=VAL :d @2", "=VAL :e @2", "=VAL :f @3",
                                                  "=VAL : @3", "-MAP", "+SEQ @4", "=VAL :g @4", "-SEQ",
                                                  "-SEQ", "-DOC"}},
  };
  for (const ListingCase& row : cases) {
    // The second argument turns on the " @N" endings. No prefix is added here, so a row ending in
    // a problem would have to spell out its full message.
    EXPECT_EQ(joined(listing(row.text, true)), joined(row.events)) << "text: " << escaped(row.text);
    EXPECT_EQ(fuzzing::checkLineParser(row.text), "") << "text: " << escaped(row.text);
  }
}

// One row of the message table. Unlike ListingCase, the message is written in full, with its
// "yaml: " prefix, because it is compared directly with what message returns.
struct MessageCase {
  std::string text;
  std::string message;  // "" when the first document reads
};

// Looks only at the final outcome of each text. Where several problems are present, a row
// therefore fixes which of them is reported: in "a: !!int x\nb: [" it is the unfinished sequence,
// and the tag that does not fit its text is no problem at this stage.
TEST(ReaderSyntax, RefusedTextsGiveTheirReaderMessage) {
  // With k1025 below, this marks both sides of the limit on keys without "?". The quotes of a
  // quoted key count too: 1022 letters and two quotes make 1024 and read, 1023 letters make 1025
  // and do not.
  const std::string k1024(1024, 'k');
  // One character over the limit. The message then depends on where the key stands: a missing ':'
  // after an earlier block entry, a mapping value that is not allowed at the start of the text, or
  // a missing ',' or closing bracket inside a flow collection.
  const std::string k1025(1025, 'k');
  const std::vector<MessageCase> cases = {
      // Settings files.
      {"a: 1\nb", "yaml: line 3: could not find expected ':'"},
      {"a:\n  b: 1\n c: 2", "yaml: line 2: did not find expected key"},
      {"- a\nb: 1", "yaml: line 1: did not find expected '-' indicator"},
      {"a: [1, 2", "yaml: line 1: did not find expected ',' or ']'"},
      {"a: 1\n@b: 2", "yaml: line 2: found character that cannot start any token"},
      {"a: !!int x\nb: [", "yaml: line 2: did not find expected node content"},
      {utf16(u"a: 1", false, true), ""},
      {utf16(u"a: 1", false, false), "yaml: control characters are not allowed"},
      {utf16(u"a: 1", true, true), ""},
      {utf16(u"a: 1", true, false), "yaml: control characters are not allowed"},
      {sixHundredBytes(550), ""},
      {sixHundredBytes(500), "yaml: control characters are not allowed"},
      // Environment values.
      {"...", "yaml: did not find expected node content"},
      {"--- a: b", "yaml: mapping values are not allowed in this context"},
      {"@home", "yaml: found character that cannot start any token"},
      {"`date`", "yaml: found character that cannot start any token"},
      {"%foo", "yaml: found unknown directive name"},
      {"*.log", "yaml: did not find expected alphabetic or numeric character"},
      {"a: b: c", "yaml: mapping values are not allowed in this context"},
      {": b", "yaml: did not find expected key"},
      {",a", "yaml: did not find expected node content"},
      {"key: [1, 2", "yaml: line 1: did not find expected ',' or ']'"},
      {"{a: 1", "yaml: line 1: did not find expected ',' or '}'"},
      {"[1, 2] @", "yaml: found character that cannot start any token"},
      {"[1, 2] x: y", "yaml: did not find expected key"},
      {"'abc", "yaml: found unexpected end of stream"},
      {"\"a\\qb\"", "yaml: found unknown escape character"},
      {"> x", "yaml: did not find expected comment or line break"},
      {"\tx", "yaml: found character that cannot start any token"},
      {"a:\n\tb: 1", "yaml: line 2: found character that cannot start any token"},
      {"a: 1\n\tb: 2", "yaml: line 2: found a tab character that violates indentation"},
      {"!e!x y", "yaml: found undefined tag handle"},
      {"%YAML 1.2\n--- a", "yaml: found incompatible YAML document"},
      {"a\n---\n\x01", "yaml: control characters are not allowed"},
      {"caf\xE9", "yaml: incomplete UTF-8 octet sequence"},
      {"caf\xE9 au lait", "yaml: invalid trailing UTF-8 octet"},
      {"a: \x1B", "yaml: control characters are not allowed"},
      {"a: \x7F", "yaml: control characters are not allowed"},
      {"@\x01", "yaml: control characters are not allowed"},
      // The line part: token problems count line index + 1, structure
      // problems the line index, on the same shapes of text.
      {"a: 1\nb: 2\n@c", "yaml: line 3: found character that cannot start any token"},
      {"a: 1\nb: 2\n- c", "yaml: line 2: did not find expected key"},
      {"a: 1\n@", "yaml: line 2: found character that cannot start any token"},
      {"a: 1\n- c", "yaml: line 1: did not find expected key"},
      {"@", "yaml: found character that cannot start any token"},
      {"]", "yaml: did not find expected node content"},
      {"[a", "yaml: line 1: did not find expected ',' or ']'"},
      {"[a\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"[a\n\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a:\n  - b\n  -", ""},
      {"a: 'b\n\n", "yaml: line 3: found unexpected end of stream"},
      {"a: 'b\n\nc", "yaml: line 3: found unexpected end of stream"},
      {"a: 1\r\nb\r\n", "yaml: line 3: could not find expected ':'"},
      {"a: 1\rb\r", "yaml: line 3: could not find expected ':'"},
      {"a: 1\xC2\x85" "b", "yaml: line 3: could not find expected ':'"},
      {"a: 1\xE2\x80\xA8" "b\xE2\x80\xA9", "yaml: line 3: could not find expected ':'"},
      {"a: 1\nb\nc: 2", "yaml: line 3: could not find expected ':'"},
      {"a: 1\nb\n# note\n\nc: 2", "yaml: line 3: could not find expected ':'"},
      {"a: 1\n[b] c", "yaml: line 3: could not find expected ':'"},
      {"a: 1\n'b'\n", "yaml: line 3: could not find expected ':'"},
      {"a: 1\n&b - c", "yaml: line 2: block sequence entries are not allowed in this context"},
      {"a: 1\n'b' ]", "yaml: line 2: could not find expected ':'"},
      {"a: 1\n'b' |\n c", "yaml: line 2: could not find expected ':'"},
      // Character stage: the checks of one character in their order, both
      // encodings.
      {"\x80", "yaml: invalid leading UTF-8 octet"},
      {"a\xF8\x80\x80\x80", "yaml: invalid leading UTF-8 octet"},
      {"a\xE0\x80", "yaml: incomplete UTF-8 octet sequence"},
      {"a\xE0\x41\x41", "yaml: invalid trailing UTF-8 octet"},
      {"a\xC0\x80", "yaml: invalid length of a UTF-8 sequence"},
      {"a\xE0\x80\x80", "yaml: invalid length of a UTF-8 sequence"},
      {"a\xED\xA0\x80", "yaml: invalid Unicode character"},
      {"a\xF4\x90\x80\x80", "yaml: invalid Unicode character"},
      {"a\xC2\x80", "yaml: control characters are not allowed"},
      {"a\xEF\xBF\xBE", "yaml: control characters are not allowed"},
      {"a\xC2\x85\xC2\xA0\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "a", ""},
      {utf16(u"a", false, true) + "b", "yaml: incomplete UTF-16 character"},
      {utf16(u"a\xDC00", false, true), "yaml: unexpected low surrogate area"},
      {utf16(u"a\xD800" "b", true, true), "yaml: expected low surrogate area"},
      {utf16(u"a\xD800", true, true), "yaml: incomplete UTF-16 surrogate pair"},
      {utf16(u"a\x0001", false, true), "yaml: control characters are not allowed"},
      {utf16(u"a\xFFFE", true, true), "yaml: control characters are not allowed"},
      {bytes({0xFF, 0xFE}), ""},
      // A bad character in a text of at most 512 bytes outranks every other
      // problem; in a longer one it counts only once reading reaches its piece.
      {"]\n" + std::string(500, '#') + "\x01", "yaml: control characters are not allowed"},
      {"]\n" + std::string(600, '#') + "\x01", "yaml: did not find expected node content"},
      {"a: " + std::string(600, 'x') + "\x01", "yaml: control characters are not allowed"},
      {"a: 1\n" + std::string(507, 'x') + "\xE2\x82\xAC" + std::string(100, 'x') + ": 2", ""},
      {"a: 1\n" + std::string(507, 'x') + "\xE2\x82" "b", "yaml: invalid trailing UTF-8 octet"},
      {"a: 1\n" + std::string(508, 'x') + "\xE2\x82", "yaml: incomplete UTF-8 octet sequence"},
      {utf16(u"a: 1\n---\n" + std::u16string(300, u'x') + u"\x0001", false, true), ""},
      {utf16(u"a: 1\n---\n" + std::u16string(200, u'x') + u"\x0001", false, true),
       "yaml: control characters are not allowed"},
      // Token stage problems.
      {"key: - a", "yaml: block sequence entries are not allowed in this context"},
      {"--- - a", "yaml: block sequence entries are not allowed in this context"},
      {"key: ? a", "yaml: mapping keys are not allowed in this context"},
      {"key: value: x", "yaml: mapping values are not allowed in this context"},
      {"&", "yaml: did not find expected alphabetic or numeric character"},
      {"&a#b", "yaml: did not find expected alphabetic or numeric character"},
      {"[&a]", ""},
      {"{*a}", ""},
      {"&a:", ""},
      {"!!", "yaml: did not find expected tag URI"},
      {"!x! a", "yaml: did not find expected tag URI"},
      {"!<> a", "yaml: did not find expected tag URI"},
      {"%TAG !x! \n---", "yaml: did not find expected tag URI"},
      {"!<a", "yaml: did not find the expected '>'"},
      {"!a{", "yaml: did not find expected whitespace or line break"},
      {"%TAG !x! a{\n---", "yaml: did not find expected whitespace or line break"},
      {"!a%4", "yaml: did not find URI escaped octet"},
      {"!a%C3", "yaml: did not find URI escaped octet"},
      {"%TAG !x! %zz\n---", "yaml: did not find URI escaped octet"},
      {"!a%80", "yaml: found an incorrect leading UTF-8 octet"},
      {"!a%C3%28", "yaml: found an incorrect trailing UTF-8 octet"},
      {"%TAG x y\n---", "yaml: did not find expected '!'"},
      {"%TAG !x y\n---", "yaml: did not find expected '!'"},
      {"%TAG !x!y z\n---", "yaml: did not find expected whitespace"},
      {"% x", "yaml: could not find expected directive name"},
      {"%YAML? 1.1", "yaml: found unexpected non-alphabetical character"},
      {"%yaml 1.1", "yaml: found unknown directive name"},
      {"%YAML\n--- a", "yaml: did not find expected version number"},
      {"%YAML 1.\n--- a", "yaml: did not find expected version number"},
      {"%YAML 123.1", "yaml: found extremely long version number"},
      {"%YAML 1.123", "yaml: found extremely long version number"},
      {"%YAML 1,1", "yaml: did not find expected digit or '.' character"},
      {"%YAML 1.1 x", "yaml: did not find expected comment or line break"},
      {"|-1 x\n a", "yaml: did not find expected comment or line break"},
      {"|0\n a", "yaml: found an indentation indicator equal to 0"},
      {"|-0\n a", "yaml: found an indentation indicator equal to 0"},
      {"|\n \ta", "yaml: line 2: found a tab character where an indentation space is expected"},
      {"|\n  a\n \tb", "yaml: line 3: found a tab character where an indentation space is expected"},
      {"|\n  a\n  \tb", ""},
      {"'a\n--- '", "yaml: line 2: found unexpected document indicator"},
      {"\"a\n...\n\"", "yaml: line 2: found unexpected document indicator"},
      {"\"a\n...\"", ""},
      {"'a\n---x'", ""},
      {"\"\\x4\"", "yaml: did not find expected hexdecimal number"},
      {"\"\\u00G0\"", "yaml: did not find expected hexdecimal number"},
      {"\"\\uD800\"", "yaml: found invalid Unicode character escape code"},
      {"\"\\U00110000\"", "yaml: found invalid Unicode character escape code"},
      {"\"a\\/\"", "yaml: found unknown escape character"},
      {"a:\n  b\n\tc", "yaml: line 3: found a tab character that violates indentation"},
      {"a:\n  b\n  \tc", ""},
      // Structure stage problems.
      {"%YAML 1.1\na", "yaml: line 1: did not find expected <document start>"},
      {"%TAG ! a\n# note\n\nb", "yaml: line 3: did not find expected <document start>"},
      {"}", "yaml: did not find expected node content"},
      {"[", "yaml: line 1: did not find expected node content"},
      {"[,", "yaml: did not find expected node content"},
      {"[:e]", "yaml: did not find expected node content"},
      {"[1,", "yaml: line 1: did not find expected node content"},
      {"{", "yaml: line 1: did not find expected node content"},
      {"a: 1\n]", "yaml: line 1: did not find expected key"},
      {"a: 'b' c", "yaml: did not find expected key"},
      {"a: [b] c", "yaml: did not find expected key"},
      {"[a, {b: c} d]", "yaml: did not find expected ',' or ']'"},
      {"{a: b c: d}", "yaml: did not find expected ',' or '}'"},
      {"%YAML 1.1\n%YAML 1.1\n--- a", "yaml: line 1: found duplicate %YAML directive"},
      {"# note\n%YAML 1.2\n--- a", "yaml: line 1: found incompatible YAML document"},
      {"%YAML 2.1\n--- a", "yaml: found incompatible YAML document"},
      {"%TAG ! a\n%TAG ! b\n--- a", "yaml: line 1: found duplicate %TAG directive"},
      {"%TAG !! a\n%TAG !x! b\n--- !!c d", ""},
      {"!x!a b", "yaml: found undefined tag handle"},
      {"%TAG !y! a\n--- !x!a b", "yaml: line 1: found undefined tag handle"},
      // The bound on implicit keys, in its three places.
      {"a: 1\n" + k1024 + ": 2", ""},
      {"a: 1\n" + k1025 + ": 2", "yaml: line 2: could not find expected ':'"},
      {"a: 1\n\"" + std::string(1022, 'k') + "\": 2", ""},
      {"a: 1\n\"" + std::string(1023, 'k') + "\": 2", "yaml: line 2: could not find expected ':'"},
      {k1025 + ": 2", "yaml: mapping values are not allowed in this context"},
      {"[" + k1024 + ": 2]", ""},
      {"[" + k1025 + ": 2]", "yaml: did not find expected ',' or ']'"},
      {"{" + k1025 + ": 2}", "yaml: did not find expected ',' or '}'"},
      // Counted in characters, not bytes.
      {"a: 1\n" + repeated("\xC3\xA9", 1024) + ": 2", ""},
      {"a: 1\n" + repeated("\xF0\x9F\x98\x80", 1025) + ": 2", "yaml: line 2: could not find expected ':'"},
  };
  for (const MessageCase& row : cases) {
    // Rows that must read expect "", which is also what message returns when no problem came, so
    // accepted and refused texts share one comparison.
    EXPECT_EQ(message(row.text), row.message) << "text: " << escaped(row.text);
    EXPECT_EQ(fuzzing::checkLineParser(row.text), "") << "text: " << escaped(row.text);
  }
}

// Texts are views into the decoded text or into storage of the Parser: they
// stay valid while later events are made, whatever had to be built.
TEST(ReaderSyntax, EventTextsStayValidWhileTheParserLives) {
  // Builds a text whose scalars cannot simply be cut out of the input: a doubled quote, an escape,
  // and a block scalar with its indentation removed. Those texts have to be put together
  // somewhere, and the many entries make that storage grow while older events still point into it.
  std::string source;
  for (int entry = 0; entry < 3000; ++entry) {
    // The last digit of the entry number, so the anchors a0 to a9 come back every ten entries.
    // Each alias follows directly after the anchor of the same name.
    std::string number(1, static_cast<char>('0' + entry % 10));
    source += "- !!str 'it''s " + number + "'\n- \"\\u00e9" + number + "\"\n- &a" + number +
              " |\n  x\n  y\n- *a" + number + "\n";
  }
  // Widens byte by byte, which is right only while the source is pure ASCII. The é is written as
  // an escape for that reason; as two UTF-8 bytes it would turn into two wrong units.
  std::u16string wide(source.begin(), source.end());
  // The same content is read once as UTF-8 and once as little-endian UTF-16. The second has to be
  // decoded first, so its texts cannot point into the bytes handed in. Both must give the same
  // events and lines.
  for (const std::string& text : {source, utf16(wide, false, true)}) {
    Parser parser(text);
    // Keeps the events themselves, with their views, while the vector below keeps a string made
    // from each at the moment it arrived. The comparison after the loop depends on having both.
    std::vector<Event> events;
    std::vector<std::string> rendered;
    while (true) {
      Result<Event> event = parser.next();
      // This has to be an assertion, since the next line takes the value. The message is built
      // only on failure, that is, only when there is a problem to ask for.
      ASSERT_TRUE(event.ok()) << readerMessage(event.problem());
      events.push_back(event.value());
      rendered.push_back(render(event.value(), true));
      if (event.value().kind == EventKind::DocumentEnd) break;
    }
    // Four items for each of the 3000 entries, and five events around them: +STR, +DOC, +SEQ, -SEQ
    // and -DOC, 12005 in all. Asserting the count first also makes sure that the fixed positions
    // read below exist.
    ASSERT_EQ(events.size(), 3000u * 4 + 5);
    // Renders every event a second time, now that the parser has made all the later ones. A view
    // into memory that was moved or used again would show a different text here. The parser must
    // still be alive at this point, so the comparison stays inside the loop body.
    for (std::size_t k = 0; k < events.size(); ++k) EXPECT_EQ(render(events[k], true), rendered[k]);
    // Comparing two renderings shows only that nothing changed, so the first two items are also
    // checked against fixed text. Positions 0 to 2 hold the stream, document and sequence starts,
    // which makes 3 the first item.
    EXPECT_EQ(rendered[3], "=VAL <tag:yaml.org,2002:str> 'it's 0 @0");
    EXPECT_EQ(rendered[4], "=VAL '\xC3\xA9" "0 @1");
  }
}

// A candidate key holds back every token after it until its ':' comes, so
// many tokens may wait at once; a key found among them goes in at its place,
// whichever end of the waiting tokens it is nearer to.
TEST(ReaderSyntax, KeysFoundBehindManyWaitingTokens) {
  // The counts run from a handful of waiting tokens to some hundreds, as each entry brings a
  // scalar and a comma. They cannot be raised freely, because the whole bracket is a key and must
  // stay within 1024 characters: 150 entries take 790, and with "[", "{x: 1}" and "]" the key is
  // 798 long. At 200 entries it would be over the limit.
  for (std::size_t entries : {3u, 40u, 150u}) {
    std::string inner;
    std::vector<std::string> innerEvents;
    for (std::size_t k = 0; k < entries; ++k) {
      // Every entry ends in a comma and a blank, the last one included, so that the "{x: 1}" added
      // later follows as one more item of the same sequence.
      inner += "e" + std::to_string(k) + ", ";
      innerEvents.push_back("=VAL :e" + std::to_string(k));
    }
    std::vector<std::string> pair = {"+MAP", "=VAL :x", "=VAL :1", "-MAP"};
    // The late key "x" stands near the tail of the waiting tokens, the
    // outer key near the head.
    std::vector<std::string> expected = {"+STR", "+DOC", "+MAP", "+SEQ"};
    // The outer +MAP already stands before +SEQ in the expected list, although the text shows that
    // the bracket is a key only at the ':' after its end. The parser has to put the mapping in
    // front of everything it has held back.
    expected.insert(expected.end(), innerEvents.begin(), innerEvents.end());
    expected.insert(expected.end(), pair.begin(), pair.end());
    // The rest after the pair: the end of the sequence that served as key, its value, and a second
    // entry. That entry shows that the parser carries on correctly once the waiting tokens are
    // used up.
    for (const char* rest : {"-SEQ", "=VAL :v", "=VAL :w", "+SEQ", "=VAL :z", "-SEQ", "-MAP", "-DOC"}) {
      expected.push_back(rest);
    }
    // The second round puts a line of two blanks between the entries. It must not change a single
    // event, so both rounds share one expected list.
    for (int round = 0; round < 2; ++round) {
      std::string text = "[" + inner + "{x: 1}]: v\n" + std::string(round == 0 ? "" : "  \n") + "w: [z]\n";
      EXPECT_EQ(joined(listing(text)), joined(expected)) << entries;
    }
  }
}

// Nesting lives on heap stacks: any depth ends with events or a problem.
TEST(ReaderSyntax, DeepNestingIsSafe) {
  // Large enough that a parser calling itself once per level would be likely to run out of call
  // stack, while the texts stay at one or two megabytes.
  const std::size_t depth = 1'000'000;
  // Expected outcome of one deep text. An empty message means the text reads to its end, and then
  // the number of collection ends must match the number of starts.
  struct DeepCase {
    std::string text;
    std::size_t starts;
    std::string message;
  };
  // The brackets are never closed, so that row ends in a problem at the innermost level. The two
  // block rows need no closing characters: the end of the text ends each level, so they read in
  // full.
  const std::vector<DeepCase> cases = {
      {std::string(depth, '['), depth, "yaml: line 1: did not find expected node content"},
      {[&] {
         // The text is built by a lambda called on the spot, since the string constructor repeats
         // single characters only and the unit here is two characters long. All levels stand on
         // one line, each opening a sequence inside the item of the one before.
         std::string text;
         for (std::size_t level = 0; level < depth; ++level) text += "- ";
         return text + "a";
       }(),
       depth, ""},
      {[&] {
         // Each "? " opens a mapping as the key of the one around it. Nothing follows the last
         // one, so the innermost key and the value of every level are empty scalars, which the
         // parser must supply itself while it closes the levels.
         std::string text;
         for (std::size_t level = 0; level < depth; ++level) text += "? ";
         return text;
       }(),
       depth, ""},
  };
  for (const DeepCase& row : cases) {
    Parser parser(row.text);
    // Only counts are kept, not the events or their renderings, as a million levels would
    // otherwise fill memory with strings that no check looks at.
    std::size_t starts = 0;
    std::size_t ends = 0;
    std::string problem;
    while (true) {
      Result<Event> event = parser.next();
      if (!event) {
        problem = readerMessage(event.problem());
        // Leaves the counts as they stood when the problem came, so the checks below can tell how
        // many levels were opened and closed before it.
        break;
      }
      EventKind kind = event.value().kind;
      // The comparison yields 0 or 1 and is added as a number. Both kinds of start count together,
      // as a row nests either sequences or mappings.
      starts += kind == EventKind::SequenceStart || kind == EventKind::MappingStart;
      ends += kind == EventKind::SequenceEnd || kind == EventKind::MappingEnd;
      if (kind == EventKind::DocumentEnd || kind == EventKind::StreamEnd) break;
    }
    // Only the first eight characters name the row in a failure; the whole text would print a
    // million characters or more.
    EXPECT_EQ(starts, row.starts) << row.text.substr(0, 8);
    // In the refused row no level may have been closed, as the problem comes while all of them are
    // still open. In the others each start must have its end.
    EXPECT_EQ(ends, row.message.empty() ? row.starts : 0) << row.text.substr(0, 8);
    EXPECT_EQ(problem, row.message) << row.text.substr(0, 8);
  }
}

}  // namespace
}  // namespace document
