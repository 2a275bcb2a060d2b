// The reader's value side: assembly (aliases bound to anchors, bounds) and
// the value stage (scalars typed, keys, merges) into a Value and into the
// settings mapping, with the problem each refused text reports.
//
// Assembly tests feed hand-written events; the others read texts end to end.
// Event listing, one event per string:
//   "+SEQ", "+MAP", "-SEQ", "-MAP", "=VAL :plain text", "=VAL 'quoted text",
//   "*name"; before the text, "&name" gives an anchor, "<tag>" an explicit tag
//   ("<!!int>" stands for the expanded standard tag), "^N" the line index.
//   "!ERR" is a syntax problem where the parser would report one (line 2).
// A listing that does not begin with "+STR" is wrapped in one stream and
// one document.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "document/composer.h"
#include "document/decoder.h"
#include "document/event.h"
#include "document/messages.h"
#include "document/read_document.h"
#include "describe_value.h"

namespace document {
namespace {

using testing_support::describe;

// Feeds the reader events or whole texts and compares one string per case: the description of what
// was read, or the message of the problem that stopped it. Hand-written listings become events
// here, and compose pulls them one at a time into a Decoder, whose finish fills a Value or a
// SettingsMapping. Text cases take the whole way through readDocument instead. Later tests probe
// the bounds on alias expansion and nesting just below and just above the limit. The events may
// refer to the listing's characters, so the strings behind a listing must outlive this source.
class ListedEvents final : public EventSource {
 public:
  explicit ListedEvents(const std::vector<std::string_view>& listing) {
    // The test for an empty listing has to come first, because front() needs an element. An empty
    // listing therefore still yields a well-formed stream: +STR, +DOC, -DOC, -STR.
    const bool wrap = listing.empty() || listing.front() != "+STR";
    // The comma joins both calls into the one statement the if governs; as two statements, the
    // second would run for unwrapped listings too.
    if (wrap) add("+STR"), add("+DOC");
    for (std::string_view line : listing) add(line);
    if (wrap) add("-DOC"), add("-STR");
  }

  Result<Event> next() override {
    // Counted before anything can return, so calls that yield a problem or run past the end are in
    // the number as well.
    ++pulled;
    // The position does not move here, so every further call gives the same problem. A composer
    // that reads too far thus shows up as an unexpected message in the compared string.
    if (position_ >= items_.size()) return Problem{Stage::Structure, 0, "pulled past the end"};
    const Item& item = items_[position_++];
    if (item.problem) return Problem{Stage::Structure, 2, std::string(messages::kExpectedNodeContent)};
    return item.event;
  }

  // Lets a test see how far the composer got before it stopped; the alias bomb test relies on it.
  std::size_t pulled = 0;

 private:
  // One step of the listing: either an event to hand out or, when problem is set, a failure in its
  // place, with the event left at its defaults.
  struct Item {
    Event event;
    bool problem = false;
  };

  // The first four characters choose the kind. Whatever matches none of them is taken for an
  // alias, so a mistyped event name turns into an alias event and not into an error of the
  // listing.
  void add(std::string_view line) {
    Item item;
    Event& event = item.event;
    const std::string_view head = line.substr(0, 4);
    if (line == "!ERR") {
      item.problem = true;
    } else if (head == "+STR") {
      event.kind = EventKind::StreamStart;
    } else if (head == "-STR") {
      event.kind = EventKind::StreamEnd;
    } else if (head == "+DOC") {
      event.kind = EventKind::DocumentStart;
    } else if (head == "-DOC") {
      event.kind = EventKind::DocumentEnd;
    } else if (head == "-SEQ") {
      event.kind = EventKind::SequenceEnd;
    } else if (head == "-MAP") {
      event.kind = EventKind::MappingEnd;
    } else {
      // Start and scalar events drop their four-character name before the properties are read. An
      // alias keeps its whole line, since "*name" is itself one of the words properties()
      // understands; this also lets "^2 *s" put a line index before it.
      std::string_view rest = line;
      if (head == "+SEQ") {
        event.kind = EventKind::SequenceStart;
        rest.remove_prefix(4);
      } else if (head == "+MAP") {
        event.kind = EventKind::MappingStart;
        rest.remove_prefix(4);
      } else if (head == "=VAL") {
        event.kind = EventKind::Scalar;
        rest.remove_prefix(4);
      } else {
        event.kind = EventKind::Alias;
      }
      properties(rest, event);
    }
    items_.push_back(item);
  }

  // Reads the words in the order they stand, the first character of each telling what it sets.
  // Anchor, tag and line index must come before the text, since the text ends the reading.
  void properties(std::string_view rest, Event& event) {
    while (!rest.empty()) {
      if (rest.front() == ' ') {
        rest.remove_prefix(1);
        continue;
      }
      // The text runs to the end of the line, spaces included, so "=VAL 'hello world, again" is
      // one quoted scalar. "=VAL :" gives an empty plain scalar.
      if (rest.front() == ':' || rest.front() == '\'') {
        event.plain = rest.front() == ':';
        event.text = rest.substr(1);
        return;
      }
      // For the last word find() returns npos, and the minimum turns that into the length of what
      // is left. The word then starts after its marker: in "&b :x" end is 2 and the word is "b".
      const std::size_t end = std::min(rest.find(' '), rest.size());
      const std::string_view word = rest.substr(1, end - 1);
      if (rest.front() == '&') event.anchor = word;
      if (rest.front() == '*') event.text = word;
      if (rest.front() == '^') event.line = std::stoul(std::string(word));
      if (rest.front() == '<') {
        // The word still carries the closing bracket, which is cut off here. "<!>" becomes "!",
        // and "<!!int>" becomes "!!int", whose two marks are then exchanged for the standard
        // prefix.
        std::string tag(word.substr(0, word.size() - 1));
        if (tag.starts_with("!!")) tag = std::string(kStandardTagPrefix) + tag.substr(2);
        event.tag = tags_.emplace_back(std::move(tag));
      }
      rest.remove_prefix(end);
    }
  }

  std::vector<Item> items_;
  std::size_t position_ = 0;
  // A deque does not move its elements when it grows at the end, so an event tag that refers to
  // one of these strings stays valid while later lines are added.
  std::deque<std::string> tags_;
};

// The described Value, or the reader message.
std::string composeToValue(ListedEvents& events) {
  // The decoder is told its target when it is made, and finish() must then be given an object of
  // that same kind.
  Decoder decoder(Decoder::Target::Value);
  // The zero is the size of the text behind the events. With none, the expansion bound of 32 times
  // the size plus 4194304 bytes shrinks to its constant part.
  Status status = compose(events, 0, decoder);
  if (!status) return readerMessage(status.problem());
  Value value;
  // A separate step that can fail by itself after compose has succeeded; both failures go through
  // readerMessage, so a case needs just one expected string.
  status = decoder.finish(value);
  if (!status) return readerMessage(status.problem());
  return describe(value);
}

// The same two steps as composeToValue with the other target, which changes the outcome for keys
// and roots: keys are kept as text, and a root that is neither a mapping nor null is refused.
std::string composeToSettings(ListedEvents& events) {
  Decoder decoder(Decoder::Target::Settings);
  Status status = compose(events, 0, decoder);
  if (!status) return readerMessage(status.problem());
  SettingsMapping settings;
  status = decoder.finish(settings);
  if (!status) return readerMessage(status.problem());
  return describe(settings);
}

// The listing holds views, which is fine for the string literals used in the tables. Expected is
// either a described result or a reader message.
struct EventCase {
  std::vector<std::string_view> listing;
  std::string expected;
};

// Covers how tags, quoting, merges and anchors act on bare events. In the merge case "top" starts
// with b: 0, the merge of *b then brings a: 1 and b: 2 and replaces the 0, and c: 3 is added last.
// An explicit !!int outweighs quoting, so the quoted 0x1F reads as 31, while a lone "!" turns a
// plain 8 into a string.
TEST(Assembly, EventsIntoAValue) {
  const std::vector<EventCase> cases = {
      {{"=VAL :8"}, "8"},
      {{"=VAL '8"}, "\"8\""},
      {{"=VAL <!> :8"}, "\"8\""},
      {{"=VAL <!!int> '0x1F"}, "31"},
      {{"=VAL <!thing> :8"}, "\"8\""},
      {{"+SEQ <!!map>", "=VAL :", "=VAL <!!null> '", "-SEQ"}, "[null, null]"},
      {{"+MAP", "=VAL :base", "+MAP &b", "=VAL :a", "=VAL :1", "=VAL :b", "=VAL :2", "-MAP", "=VAL :top", "+MAP",
        "=VAL :b", "=VAL :0", "=VAL :<<", "*b", "=VAL :c", "=VAL :3", "-MAP", "-MAP"},
       "{\"base\": {\"a\": 1, \"b\": 2}, \"top\": {\"a\": 1, \"b\": 2, \"c\": 3}}"},
      // Each alias is a copy made at its place, from the latest definition
      // before it.
      {{"+SEQ", "=VAL &a :1", "*a", "=VAL &a :2", "*a", "-SEQ"}, "[1, 1, 2, 2]"},
      {{"+SEQ", "=VAL &a :1", "+SEQ &b", "*a", "-SEQ", "=VAL &a :2", "*b", "-SEQ"}, "[1, [1], 2, [1]]"},
      // An alias written as a key is never a merge key.
      {{"+SEQ", "=VAL &m :<<", "+MAP", "*m", "+MAP", "=VAL :a", "=VAL :1", "-MAP", "-MAP", "-SEQ"},
       "[\"<<\", {\"<<\": {\"a\": 1}}]"},
      {{"+SEQ", "*x", "-SEQ"}, "yaml: unknown anchor 'x' referenced"},
      {{"+SEQ &a", "*a", "-SEQ"}, "yaml: anchor 'a' value contains itself"},
      {{"+SEQ &a", "=VAL &a :1", "*a", "-SEQ"}, "[1, 1]"},
      // Ordering: syntax and assembly problems anywhere in the document
      // outrank value problems, which are reported in document order.
      {{"+SEQ", "=VAL <!!int> :x", "!ERR"}, "yaml: line 2: did not find expected node content"},
      {{"+SEQ &a", "*a", "!ERR"}, "yaml: line 2: did not find expected node content"},
      {{"+SEQ", "=VAL <!!int> :x", "*y", "-SEQ"}, "yaml: unknown anchor 'y' referenced"},
      {{"+SEQ", "*x", "!ERR"}, "yaml: unknown anchor 'x' referenced"},
      {{"+SEQ", "=VAL <!!int> :x", "+SEQ &a", "*a", "-SEQ", "-SEQ"}, "yaml: cannot decode !!str `x` as a !!int"},
      {{"+SEQ &a", "*a", "=VAL <!!int> :x", "-SEQ"}, "yaml: anchor 'a' value contains itself"},
      // Only the first document is pulled.
      {{"+STR", "+DOC", "=VAL :a", "-DOC", "!ERR"}, "\"a\""},
      {{"+STR", "-STR"}, "null"},
  };
  for (const EventCase& c : cases) {
    // A source can be read through just once, as its position only moves forward, so each case
    // gets its own.
    ListedEvents events(c.listing);
    // The first event and the number of events are enough to find the failing row without printing
    // the whole listing.
    EXPECT_EQ(composeToValue(events), c.expected) << c.listing.front() << " ... (" << c.listing.size() << " events)";
  }
}

// The same plain 0x10 stays "0x10" as a key and becomes 16 as a value; a plain null key turns into
// the empty string. Messages quote a scalar of up to ten characters whole and cut a longer one to
// seven and three dots: 1234567890 stays, 12345678901 becomes 1234567... here. A stream without a
// document gives an empty mapping, a null document gives null.
TEST(Assembly, EventsIntoTheSettingsMapping) {
  const std::vector<EventCase> cases = {
      {{"+MAP", "=VAL :0x10", "=VAL :0x10", "=VAL :", "=VAL :x", "=VAL '~", "=VAL :z", "-MAP"},
       "{\"\": \"x\", \"0x10\": 16, \"~\": \"z\"}"},
      {{"+MAP", "=VAL <!!binary> :aGk=", "=VAL :1", "-MAP"}, "{\"hi\": 1}"},
      {{"=VAL :~"}, "null"},
      {{"=VAL <!!null> '"}, "null"},
      {{"+STR", "-STR"}, "{}"},
      {{"=VAL ^3 :hello"}, "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `hello` into settings mapping"},
      {{"=VAL 'hello world, again"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello w...` into settings mapping"},
      {{"=VAL <!> :12345678901"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal ! `1234567...` into settings mapping"},
      {{"=VAL :1234567890"}, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1234567890` into settings mapping"},
      {{"+SEQ", "=VAL :a", "-SEQ"}, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into settings mapping"},
      // A collection key leaves its entry out; an alias key to one names the
      // anchored node's line.
      {{"+MAP", "=VAL :a", "+SEQ &s ^1", "-SEQ", "^2 *s", "=VAL :1", "+MAP ^3", "-MAP", "=VAL :2", "=VAL :b",
        "=VAL :3", "-MAP"},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string\n"
       "  line 4: cannot unmarshal !!map into string"},
      {{"+MAP", "+SEQ", "-SEQ", "=VAL :1", "=VAL :b", "=VAL :3", "-MAP"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      // A left-out entry is not read at all, not even for an alias into its
      // own anchor.
      {{"+MAP", "+SEQ &a", "*a", "-SEQ", "=VAL <!!int> :x", "-MAP"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      // A value problem replaces the gathered type problems.
      {{"+MAP", "+SEQ", "-SEQ", "=VAL :1", "=VAL :b", "=VAL <!!int> :x", "-MAP"},
       "yaml: cannot decode !!str `x` as a !!int"},
  };
  for (const EventCase& c : cases) {
    ListedEvents events(c.listing);
    EXPECT_EQ(composeToSettings(events), c.expected) << c.listing.front() << " ... (" << c.listing.size() << " events)";
  }
}

// Nine levels of ten aliases each: refused while assembling, before any
// copy is made.
TEST(Assembly, AliasBombIsRefusedBeforeExpansion) {
  // The lines are built at run time, so they need an owner. The views are taken only after the
  // last push_back, because growing the vector may move the strings and leave earlier views
  // dangling.
  std::vector<std::string> lines;
  lines.push_back("+SEQ");
  // One anchor name per level. The sequence at "a" holds 10 scalars, and each of the nine that
  // follow holds ten aliases to the one before, so "j" stands for 10^10 scalars when expanded.
  const std::string names = "abcdefghij";
  lines.push_back("+SEQ &a");
  for (int i = 0; i < 10; ++i) lines.push_back("=VAL :lol");
  lines.push_back("-SEQ");
  for (std::size_t level = 1; level < names.size(); ++level) {
    lines.push_back(std::string("+SEQ &") + names[level]);
    for (int i = 0; i < 10; ++i) lines.push_back(std::string("*") + names[level - 1]);
    lines.push_back("-SEQ");
  }
  lines.push_back("-SEQ");
  const std::vector<std::string_view> listing(lines.begin(), lines.end());
  ListedEvents events(listing);
  // No text behind the events: the bound is its floor.
  EXPECT_EQ(composeToValue(events), "yaml: aliases expand the document beyond 4194304 bytes");
  // The listing has 122 lines: 12 for each of the ten levels and two for the outer sequence.
  // Pulling fewer shows that the refusal came while events were still being read, not after the
  // whole document.
  EXPECT_LT(events.pulled, lines.size());
}

// ---------------------------------------------------------------------------
// Texts read end to end.

std::string readValue(std::string_view text) {
  Value value;
  // The status must be looked at first; the value is described only when the read succeeded.
  const Status status = readDocument(text, value);
  if (!status) return readerMessage(status.problem());
  return describe(value);
}

// Counterpart of readValue for the settings mapping; readDocument picks the behaviour by the type
// of its second argument.
std::string readSettings(std::string_view text) {
  SettingsMapping settings;
  const Status status = readDocument(text, settings);
  if (!status) return readerMessage(status.problem());
  return describe(settings);
}

// One text read end to end, with the described result or the message it must give.
struct TextCase {
  std::string_view text;
  std::string expected;
};

// Number forms at their edges: 0755 is octal, 7*64 + 5*8 + 5 = 493, while 08 has no octal reading
// and becomes the float 8. Integers beyond the signed 64-bit range turn unsigned, and from 2^64 on
// a decimal becomes a float but a hexadecimal one stays a string. Base64 split over lines works in
// a literal block, which keeps the line break; in a plain scalar the break folds into a space, and
// that is refused.
TEST(ReadIntoValue, ScalarsByStyleAndTag) {
  const std::vector<TextCase> cases = {
      {"", "null"},
      {"  \n\n", "null"},
      {"#ff0000", "null"},
      {"---", "null"},
      {"a: 1\n---\n[", "{\"a\": 1}"},
      {"1e3", "\"1e3\""},
      {"1e+3", "f:1000"},
      {"1.", "\"1.\""},
      {"08", "f:8"},
      {"0755", "493"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "u:9223372036854775808"},
      {"18446744073709551616", "f:18446744073709551616"},
      {"0x10000000000000000", "\"0x10000000000000000\""},
      {"-.inf", "f:-inf"},
      {"yes", "true"},
      {"Off", "false"},
      {"'yes'", "\"yes\""},
      {"\"8\"", "\"8\""},
      {"|\n  8\n", "\"8\\n\""},
      {"! 8", "\"8\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"!!timestamp 2001-12-14", "\"2001-12-14\""},
      {"!!timestamp 12", "yaml: cannot decode !!int `12` as a !!timestamp"},
      {"!!float 1", "f:1"},
      {"!!float 18446744073709551615", "yaml: cannot decode !!int `18446744073709551615` as a !!float"},
      {"!!int 1.5", "yaml: cannot decode !!float `1.5` as a !!int"},
      {"!!int '0x1F'", "31"},
      {"!!str 0x1F", "\"0x1F\""},
      {"!!null ''", "null"},
      {"!!bool y", "true"},
      {"!!int", "yaml: cannot decode !!null `` as a !!int"},
      {"!thing 8", "\"8\""},
      {"!!seq 8", "\"8\""},
      {"!!binary aGk=", "\"hi\""},
      {"!!binary |\n  aGVs\n  bG8=\n", "\"hello\""},
      {"!!binary aGVs\n  bG8=", "yaml: !!binary value contains invalid base64 data"},
      {"!!binary abc", "yaml: !!binary value contains invalid base64 data"},
      {"!!binary /w==", "\"\\xFF\""},
      {"!!map [1, 2]", "[1, 2]"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readValue(c.text), c.expected) << c.text;
}

// Keys are compared by their typed value: 0x10 and 16 are one key, 1 and '1' are two, and so are
// the integer 1 and the float 1.0. A NaN equals nothing, itself included, so both .nan entries
// stay. A sequence or mapping as a key refuses the whole document, also when it comes through an
// alias, and the message spells the key out.
TEST(ReadIntoValue, MappingsAndKeys) {
  const std::vector<TextCase> cases = {
      {"{1: a, '1': b}", "{\"1\": \"b\", 1: \"a\"}"},
      {"{0x10: a, 16: b}", "{16: \"b\"}"},
      {"{1: a, 1.0: b}", "{1: \"a\", f:1: \"b\"}"},
      {"{yes: a, true: b, ~: c, null: d}", "{null: \"d\", true: \"b\"}"},
      {"{.nan: a, .nan: b}", "{f:nan: \"a\", f:nan: \"b\"}"},
      // Equal keys that differ: the later entry wins, its key included.
      {"{0.0: a, -0.0: b}", "{f:-0: \"b\"}"},
      {"{-0.0: a, 0.0: b}", "{f:0: \"b\"}"},
      {"a: 1\nb:\n  - x\n  - {c: d}\n", "{\"a\": 1, \"b\": [\"x\", {\"c\": \"d\"}]}"},
      {"? |\n  block\n: v", "{\"block\\n\": \"v\"}"},
      {"[1]: a", "yaml: invalid map key: [1]"},
      {"? {a: [1, 'x', 1.5, ~, true, 18446744073709551615, \"q\\\"\\n\"]}\n: v",
       "yaml: invalid map key: {\"a\": [1, \"x\", 1.5, null, true, uint(18446744073709551615), \"q\\\"\\n\"]}"},
      {"? !!float 2\n: [1]\n? [2.0]\n: x", "yaml: invalid map key: [2.0]"},
      {"a: &k [1]\n*k : 2", "yaml: invalid map key: [1]"},
      {"a: {[b]: c}", "yaml: invalid map key: [\"b\"]"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readValue(c.text), c.expected) << c.text;
}

// A merge acts at the place where it stands, so it replaces earlier entries and is replaced by
// later ones. In {a: 0, <<: {a: 1, b: 1}, b: 2, <<: {b: 3, c: 3}, c: 4}, a goes 0 to 1, b goes 1,
// 2, 3 and c goes 3 to 4. Within a sequence of mappings the first holder of a key wins instead. An
// alias may stand for a mapping, but not for the sequence of mappings.
TEST(ReadIntoValue, MergeKeys) {
  const std::vector<TextCase> cases = {
      {"{a: 1, <<: {a: 2, b: 3}}", "{\"a\": 2, \"b\": 3}"},
      {"{<<: {a: 2, b: 3}, a: 1}", "{\"a\": 1, \"b\": 3}"},
      {"{<<: [{a: 1}, {a: 2}]}", "{\"a\": 1}"},
      {"{<<: [{a: 1}, {a: 2, b: 2}, {b: 3, c: 3}]}", "{\"a\": 1, \"b\": 2, \"c\": 3}"},
      {"{a: 0, <<: {a: 1, b: 1}, b: 2, <<: {b: 3, c: 3}, c: 4}", "{\"a\": 1, \"b\": 3, \"c\": 4}"},
      {"{-0.0: a, <<: {0.0: b}}", "{f:0: \"b\"}"},
      {"{<<: {-0.0: a}, 0.0: b}", "{f:0: \"b\"}"},
      {"{<<: [{0.0: a}, {-0.0: b}]}", "{f:0: \"a\"}"},
      {"{<<: []}", "{}"},
      {"x: &x {a: 1}\nw: &w {a: 2, b: 2}\nz: {<<: [*x, *w], c: 3}\n",
       "{\"w\": {\"a\": 2, \"b\": 2}, \"x\": {\"a\": 1}, \"z\": {\"a\": 1, \"b\": 2, \"c\": 3}}"},
      // Merges inside merged mappings apply again, each time they are read.
      {"b: &b {x: 1, w: 1}\nm: &m {<<: *b, w: 2}\nt: {<<: *m, z: 3}\n",
       "{\"b\": {\"w\": 1, \"x\": 1}, \"m\": {\"w\": 2, \"x\": 1}, \"t\": {\"w\": 2, \"x\": 1, \"z\": 3}}"},
      {"{<<: {<<: {a: 1, b: 1}, b: 2}}", "{\"a\": 1, \"b\": 2}"},
      {"- &m {a: 1}\n- <<: *m\n  b: 2\n", "[{\"a\": 1}, {\"a\": 1, \"b\": 2}]"},
      // The forms of a merge key, and of a key that is not one.
      {"{! <<: {a: 1}}", "{\"a\": 1}"},
      {"{! '<<': {a: 1}}", "{\"a\": 1}"},
      {"{!!merge <<: {a: 1}}", "{\"a\": 1}"},
      {"{!!merge \"<<\": {a: 1}}", "{\"a\": 1}"},
      {"{'<<': {a: 1}}", "{\"<<\": {\"a\": 1}}"},
      {"{!!str <<: 5}", "{\"<<\": 5}"},
      {"'<<': 5", "{\"<<\": 5}"},
      {"<<: 5", "yaml: map merge requires map or sequence of maps as the value"},
      {"<<:", "yaml: map merge requires map or sequence of maps as the value"},
      {"{<<: [{a: 1}, 2]}", "yaml: map merge requires map or sequence of maps as the value"},
      {"{<<: [[{a: 1}]]}", "yaml: map merge requires map or sequence of maps as the value"},
      {"a: &a [{k: 1}]\nb: {<<: *a}", "yaml: map merge requires map or sequence of maps as the value"},
      {"a: &a 1\nb: {<<: [*a]}", "yaml: map merge requires map or sequence of maps as the value"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readValue(c.text), c.expected) << c.text;
}

// An alias sees only anchors that came before it and takes over the type as well as the text: an
// alias to a quoted '~' is a string, not null. In "&a [&a 1, *a]" the inner anchor has already
// replaced the outer one, so the sequence does not contain itself.
TEST(ReadIntoValue, AnchorsAndAliases) {
  const std::vector<TextCase> cases = {
      {"[&a 5, *a, *a]", "[5, 5, 5]"},
      {"&x 5", "5"},
      {"&x", "null"},
      {"[&a 1, *a, &a 2, *a]", "[1, 1, 2, 2]"},
      {"a: &a {k: [1, '2']}\nb: *a\n", "{\"a\": {\"k\": [1, \"2\"]}, \"b\": {\"k\": [1, \"2\"]}}"},
      {"[&a !!str 1, *a, &b '~', *b]", "[\"1\", \"1\", \"~\", \"~\"]"},
      {"*x", "yaml: unknown anchor 'x' referenced"},
      {"[*x, &x 1]", "yaml: unknown anchor 'x' referenced"},
      {"&a [*a]", "yaml: anchor 'a' value contains itself"},
      {"&a {b: [c, *a]}", "yaml: anchor 'a' value contains itself"},
      {"&a [&a 1, *a]", "[1, 1]"},
      {"[!!int x, &a [*a]]", "yaml: cannot decode !!str `x` as a !!int"},
      {"[&a [*a], !!int x]", "yaml: anchor 'a' value contains itself"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readValue(c.text), c.expected) << c.text;
}

// An unknown anchor stops the reading where it stands, so a syntax problem further on is not
// reached. A value that contains itself waits like the other value problems and yields to a syntax
// problem after it. In the last case "<<" is ordinary text on the value side and a merge key only
// on the key side.
TEST(ReadIntoValue, ProblemOrder) {
  const std::vector<TextCase> cases = {
      {"a: !!int x\nb: [", "yaml: line 2: did not find expected node content"},
      {"a: *x\nb: [", "yaml: unknown anchor 'x' referenced"},
      {"a: &a [*a]\nb: [", "yaml: line 2: did not find expected node content"},
      {"a: !!int x\nb: *y\n", "yaml: unknown anchor 'y' referenced"},
      {"a: !!int x\nb: !!binary abc\n", "yaml: cannot decode !!str `x` as a !!int"},
      {"a: <<\n<<: 1\n", "yaml: map merge requires map or sequence of maps as the value"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readValue(c.text), c.expected) << c.text;
}

// An empty text gives an empty mapping, but "---" opens a document whose content is null. At the
// root 1 and '1' are the same key and the later entry wins; in a nested mapping keys keep their
// types and both stay. The merge of base shows the two rules side by side: its plain 0x10 key is
// 16 inside base and "0x10" once merged into the root.
TEST(ReadIntoSettings, RootsAndKeys) {
  const std::vector<TextCase> cases = {
      {"", "{}"},
      {"   \n  \n", "{}"},
      {"# only a comment\n", "{}"},
      {"---", "null"},
      {"~", "null"},
      {"null", "null"},
      {"--- # note", "null"},
      {"&a", "null"},
      {"a: 1", "{\"a\": 1}"},
      {"1: a\n'1': b\n", "{\"1\": \"b\"}"},
      {"1: a\n0x10: b\ntrue: c\n1.50: d\n", "{\"0x10\": \"b\", \"1\": \"a\", \"1.50\": \"d\", \"true\": \"c\"}"},
      {"~: a\nnull: b\n'~': c\n", "{\"\": \"b\", \"~\": \"c\"}"},
      {": a", "yaml: did not find expected key"},
      {"? \n: a", "{\"\": \"a\"}"},
      {"!!binary aGk=: x", "{\"hi\": \"x\"}"},
      {"!!null '': x", "{\"\": \"x\"}"},
      {"!!int abc: x", "yaml: cannot decode !!str `abc` as a !!int"},
      {"!!null a: 1", "yaml: cannot decode !!str `a` as a !!null"},
      {"!!binary abc: x", "yaml: !!binary value contains invalid base64 data"},
      {"a: {1: x, '1': w}", "{\"a\": {\"1\": \"w\", 1: \"x\"}}"},
      {"a: &k 0x10\n*k : 2\n", "{\"0x10\": 2, \"a\": 16}"},
      {"a: &k ~\n*k : 2\n", "{\"\": 2, \"a\": null}"},
      // Merges into the settings mapping take the keys as text too.
      {"base: &b {1: x, ~: w, 0x10: z}\n<<: *b\n",
       "{\"\": \"w\", \"0x10\": \"z\", \"1\": \"x\", \"base\": {1: \"x\", 16: \"z\", null: \"w\"}}"},
      {"<<: [{a: 1}, {a: 2, b: 2}]\nb: 3\n", "{\"a\": 1, \"b\": 3}"},
      {"a: 0\n<<: {a: 1}\n", "{\"a\": 1}"},
      {"<<: 1", "yaml: map merge requires map or sequence of maps as the value"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readSettings(c.text), c.expected) << c.text;
}

// The settings tree lives in the document's memory: a long string that
// stands unchanged in the text refers to the text's bytes, one the reader had
// to build (unescaped, folded) is a copy of its own; both paths agree.
TEST(ReadIntoSettings, StringsReferToTheTextWhereItHoldsThem) {
  // Must outlive every mapping read from it and stay unchanged meanwhile, since the strings found
  // below may point into it.
  const std::string text =
      "plain: /var/lib/pipeline/queue/data\n"
      "quoted: 'it''s a value of some length'\n"
      "nested: {path: /var/lib/pipeline/other/data}\n";
  // True only when both ends of the view lie within the text, so a copy with equal characters does
  // not pass.
  const auto inText = [&](std::string_view s) {
    return s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size();
  };
  for (const ReaderPath path : {ReaderPath::LineParserFirst, ReaderPath::FullOnly}) {
    SettingsMapping settings;
    // Stops the test on a failed read, because the lookups below use their results without asking
    // whether the key was found.
    ASSERT_TRUE(readDocument(text, settings, path).ok());
    const std::string_view plain = settings.find("plain")->asString();
    // The text holds two apostrophes where the value has one, so no stretch of the text equals the
    // value and it has to be a copy.
    const std::string_view quoted = settings.find("quoted")->asString();
    // The root is searched by plain text, a nested mapping by a Value, because nested keys keep
    // their types.
    const std::string_view nested = settings.find("nested")->asMapping().find(Value::string("path"))->asString();
    EXPECT_EQ(plain, "/var/lib/pipeline/queue/data");
    EXPECT_TRUE(inText(plain));
    EXPECT_EQ(quoted, "it's a value of some length");
    EXPECT_FALSE(inText(quoted));
    EXPECT_TRUE(inText(nested));
  }
}

TEST(ReadIntoSettings, TypeProblems) {
  // Ends with the indent of the first problem; the expected strings add the line break and indent
  // of any further one themselves.
  const std::string intro = "yaml: unmarshal errors:\n  ";
  const std::vector<TextCase> cases = {
      {"hello", intro + "line 1: cannot unmarshal !!str `hello` into settings mapping"},
      {"hello world, again", intro + "line 1: cannot unmarshal !!str `hello w...` into settings mapping"},
      {"- a", intro + "line 1: cannot unmarshal !!seq into settings mapping"},
      {"[a, b]", intro + "line 1: cannot unmarshal !!seq into settings mapping"},
      {"---\nhello", intro + "line 2: cannot unmarshal !!str `hello` into settings mapping"},
      {"8", intro + "line 1: cannot unmarshal !!int `8` into settings mapping"},
      {"'~'", intro + "line 1: cannot unmarshal !!str `~` into settings mapping"},
      {"2001-12-14", intro + "line 1: cannot unmarshal !!timestamp `2001-12-14` into settings mapping"},
      {"!!binary aGk=", intro + "line 1: cannot unmarshal !!binary `aGk=` into settings mapping"},
      {"\n\n&a !local x", intro + "line 3: cannot unmarshal !local `x` into settings mapping"},
      {"!!int abc", "yaml: cannot decode !!str `abc` as a !!int"},
      {"[a]: b", intro + "line 1: cannot unmarshal !!seq into string"},
      {"[a]: 1\n{b: 2}: 3", intro + "line 1: cannot unmarshal !!seq into string\n  line 2: cannot unmarshal !!map into string"},
      {"x: 1\n? - a\n: 2\ny: 3\n", intro + "line 2: cannot unmarshal !!seq into string"},
      {"a: &s [1]\n*s : 2\n", intro + "line 1: cannot unmarshal !!seq into string"},
      {"<<: {[a]: 1, b: 2}", intro + "line 1: cannot unmarshal !!seq into string"},
      // A left-out entry's value is not read; a value problem anywhere else
      // replaces the type problems.
      {"[a]: !!int x\nb: 1\n", intro + "line 1: cannot unmarshal !!seq into string"},
      {"[a]: 1\nb: !!int x\n", "yaml: cannot decode !!str `x` as a !!int"},
      {"[a]: 1\nb: [", "yaml: line 2: did not find expected node content"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(readSettings(c.text), c.expected) << c.text;
}

TEST(ReadIntoSettings, DocumentExtent) {
  // Only the first document counts.
  EXPECT_EQ(readSettings("a: 1\n---\nb: [\n"), "{\"a\": 1}");
  // The "..." line ends the document, so the "@" after it, which cannot begin a YAML token, goes
  // unnoticed.
  EXPECT_EQ(readSettings("a: 1\n...\n@"), "{\"a\": 1}");
}

// ---------------------------------------------------------------------------
// Bounds.

std::string bomb() {
  // The first level holds ten strings, and each line added below holds ten aliases to the line
  // before. The nine lines take 372 bytes, yet "i" stands for 10^9 strings.
  std::string text = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  const std::string names = "abcdefghi";
  for (std::size_t i = 1; i < names.size(); ++i) {
    // The letter is made a string first so that the + signs join text; a char added to a literal
    // would move a pointer instead.
    text += std::string(1, names[i]) + ": &" + names[i] + " [";
    for (int j = 0; j < 10; ++j) text += std::string(j ? "," : "") + "*" + names[i - 1];
    text += "]\n";
  }
  return text;
}

TEST(Bounds, AliasExpansion) {
  const std::string refused =
      "yaml: aliases expand the document beyond " + std::to_string(32 * bomb().size() + 4194304) + " bytes";
  EXPECT_EQ(readValue(bomb()), refused);
  // With 372 bytes of text the bound is 32 * 372 + 4194304 = 4206208 bytes, and it is the same for
  // both targets.
  EXPECT_EQ(readSettings(bomb()), refused);
  // The budget grows with the text: a long text may expand further.
  std::string text = "a: &a [" + std::string(100000, '1') + "]\nb: [";
  // These 40 aliases and the one after them copy 100000 digits each, about 4.1 million bytes. The
  // text is 100137 bytes long, which lifts the bound to 7398688.
  for (int i = 0; i < 40; ++i) text += "*a,";
  text += "*a]\n";
  // The opening characters are enough to tell a value from a refusal, which would begin with
  // "yaml:".
  EXPECT_EQ(readValue(text).substr(0, 7), "{\"a\": [");
}

// Past a certain amount of copying, aliases are expanded only once the
// whole document has assembled; what they yield, and the order of problems,
// must not change.
TEST(Bounds, LateExpansionReadsTheSame) {
  std::string big = "big: &big [";
  for (int i = 0; i < 999; ++i) big += "0,";
  big += "1]\nb: [";
  for (int i = 0; i < 80; ++i) big += "*big,";
  big += "*big]\n";
  const std::string merged = "m: &m {k: 1, 0x10: z}\nx: {<<: *m, j: 2}\n";

  Value value;
  ASSERT_TRUE(readDocument(big + merged + "w: *m\n", value).ok());
  // Gives a marker for an absent key, so a lost entry shows as a failed comparison and not as a
  // null pointer in use.
  const auto entry = [&value](const char* key) {
    const Value* found = value.asMapping().find(Value::string(key));
    return found == nullptr ? std::string("<missing>") : describe(*found);
  };
  const Value* copies = value.asMapping().find(Value::string("b"));
  ASSERT_NE(copies, nullptr);
  // The size must hold before back() is called below, which needs at least one element.
  ASSERT_EQ(copies->asSequence().size(), 81u);
  EXPECT_EQ(copies->asSequence().back().asSequence().size(), 1000u);
  EXPECT_EQ(entry("x"), "{\"j\": 2, \"k\": 1, 16: \"z\"}");
  EXPECT_EQ(entry("w"), "{\"k\": 1, 16: \"z\"}");

  EXPECT_EQ(readSettings(big + merged + "*m : 3\n"),
            "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!map into string");
  SettingsMapping settings;
  ASSERT_TRUE(readDocument(big + merged + "<<: *m\n", settings).ok());
  ASSERT_NE(settings.find("k"), nullptr);
  // Found under its text as written, whereas the same key read into a Value above is the integer
  // 16.
  ASSERT_NE(settings.find("0x10"), nullptr);
  EXPECT_EQ(describe(*settings.find("k")), "1");
  EXPECT_EQ(describe(*settings.find("0x10")), "\"z\"");

  // These four repeat the order of problems seen with small documents. Among value problems the
  // first in the document wins, and an unknown anchor or a syntax problem outranks them even from
  // a later line.
  EXPECT_EQ(readValue(big + "c: [!!int x, &c [*c]]\n"), "yaml: cannot decode !!str `x` as a !!int");
  EXPECT_EQ(readValue(big + "c: [&c [*c], !!int x]\n"), "yaml: anchor 'c' value contains itself");
  EXPECT_EQ(readValue(big + "c: [&c [*c], !!int x]\nd: *nope\n"), "yaml: unknown anchor 'nope' referenced");
  EXPECT_EQ(readValue(big + "c: [!!int x]\nd: [\n"), "yaml: line 4: did not find expected node content");
}

// Block collections nested `depth` levels deep, one level per line, each
// line indented one step further: mappings of the key k, or sequences.
std::string blockNesting(std::size_t depth, bool mappings) {
  std::string text;
  for (std::size_t level = 0; level < depth; ++level) {
    // Two spaces per level place each line inside the collection opened above it, and the deepest
    // one gets the scalar x. A depth of 3 with mappings gives "k:", "  k:" and "    k: x"; a depth
    // of 0 gives an empty text.
    text += std::string(2 * level, ' ') + (mappings ? "k:" : "-");
    text += level + 1 == depth ? " x\n" : "\n";
  }
  return text;
}

// Collections nest at most 1000 levels deep, whatever their style, on the
// reader path that every run takes.
TEST(Bounds, NestingDepth) {
  const std::string refused = "yaml: " + std::string(messages::kNestingTooDeep);
  // Flow sequences with nothing in the innermost one: a depth of 2 gives "[[]]".
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(readValue(nested(1000)).substr(0, 4), "[[[[");
  EXPECT_EQ(readValue(nested(1001)), refused);
  EXPECT_EQ(readValue(blockNesting(1000, true)).substr(0, 12), "{\"k\": {\"k\": ");
  // The root mapping is itself one of the 1000 levels.
  EXPECT_EQ(readSettings(blockNesting(1000, true)).substr(0, 12), "{\"k\": {\"k\": ");
  EXPECT_EQ(readValue(blockNesting(1001, true)), refused);
  EXPECT_EQ(readSettings(blockNesting(1001, true)), refused);
  EXPECT_EQ(readValue(blockNesting(1000, false)).substr(0, 4), "[[[[");
  EXPECT_EQ(readValue(blockNesting(1001, false)), refused);
  // Counted after alias expansion.
  const std::string deep = "a: &a " + nested(600) + "\nb: " + std::string(400, '[') + "*a" + std::string(400, ']');
  // The root mapping, 400 brackets and the 600 levels behind the alias make 1001. Neither entry is
  // that deep as written, so only a count that includes the alias's content can refuse it.
  EXPECT_EQ(readValue(deep), refused);
  // One bracket fewer outside the alias: 1 + 399 + 600 = 1000, exactly at the limit.
  const std::string fits = "a: &a " + nested(600) + "\nb: " + std::string(399, '[') + "*a" + std::string(399, ']');
  EXPECT_EQ(readValue(fits).substr(0, 8), "{\"a\": [[");

  const std::size_t million = 1'000'000;
  // The brackets are never closed, yet the depth is what gets reported, so the limit must act
  // during reading and not once the text has been parsed.
  std::string brackets(million, '[');
  EXPECT_EQ(readValue(brackets), refused);
  EXPECT_EQ(readSettings(brackets), refused);
  std::string entries;
  // Each "- " opens a sequence inside the one before it, all on a single line, so the depth grows
  // without any indentation.
  for (std::size_t i = 0; i < million; ++i) entries += "- ";
  EXPECT_EQ(readValue(entries), refused);
  std::string keys;
  // Each "? " opens a mapping as the key of the one before it. For the settings a collection key
  // would merely leave its entry out, but the depth limit still takes precedence.
  for (std::size_t i = 0; i < million; ++i) keys += "? ";
  EXPECT_EQ(readValue(keys), refused);
  EXPECT_EQ(readSettings(keys), refused);
}

}  // namespace
}  // namespace document
