#include "fuzz/fuzz_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "document/composer.h"
#include "document/decoder.h"
#include "document/key_order.h"
#include "document/limits.h"
#include "document/line_parser.h"
#include "document/parser.h"
#include "document/problem.h"
#include "document/read_document.h"
#include "document/read_for_rewrite.h"
#include "document/resolver.h"
#include "document/value.h"
#include "document/writer.h"
#include "varsmith/setting_names.h"
#include "varsmith/value_typing.h"

namespace fuzzing {
namespace {

using document::Kind;
using document::Mapping;
using document::Value;

bool isNan(const Value& value) { return value.kind() == Kind::Float && std::isnan(value.asFloat()); }

// The signed integer equal to an integral float, if the signed range has it.
std::optional<std::int64_t> integralValue(double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

enum class Floats {
  Exact,                   // as operator== compares, except that NaN equals NaN
  IntegralMatchesInteger,  // besides, a float with an integral value equals that integer
};

// Value equality for the checks; IntegralMatchesInteger is the one of
// sameAfterWriting. Two keys written alike ("1" for both the integer 1 and
// the float 1.0) read back as one entry holding one of their two values.
class Comparison {
 public:
  explicit Comparison(Floats floats) : floats_(floats) {}

  // Nesting beyond the reader's own bound makes the Values differ: the reader
  // promises never to build one.
  bool same(const Value& a, const Value& b, std::size_t depth = 0) const {
    if (depth > document::kMaxNestingDepth) return false;
    if (a.kind() == Kind::Sequence || b.kind() == Kind::Sequence) {
      return a.kind() == b.kind() && sameSequence(a.asSequence(), b.asSequence(), depth);
    }
    if (a.kind() == Kind::Mapping || b.kind() == Kind::Mapping) {
      return a.kind() == b.kind() && sameMapping(a.asMapping(), b.asMapping(), depth);
    }
    return sameScalar(a, b);
  }

 private:
  bool sameScalar(const Value& a, const Value& b) const {
    if (isNan(a) || isNan(b)) return isNan(a) && isNan(b);
    if (a.kind() == b.kind()) return a == b;
    if (floats_ == Floats::Exact) return false;
    // One way only: an integer that came back as a float was misspelled.
    return a.kind() == Kind::Float && b.kind() == Kind::Signed && integralValue(a.asFloat()) == b.asSigned();
  }

  bool sameSequence(const document::Sequence& a, const document::Sequence& b, std::size_t depth) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i], depth + 1)) return false;
    }
    return true;
  }

  // The key of the same value in the other kind: an integral float's
  // integer, or an integer's float. Of two such keys of one mapping, the
  // float may read back as the integer, and both as one entry.
  std::optional<Value> alternativeKey(const Value& key) const {
    if (floats_ == Floats::Exact) return std::nullopt;
    if (key.kind() == Kind::Float) {
      if (const auto integer = integralValue(key.asFloat())) return Value::signedInt(*integer);
    }
    if (key.kind() == Kind::Signed) {
      const double d = static_cast<double>(key.asSigned());
      if (integralValue(d) == key.asSigned()) return Value::floating(d);
    }
    return std::nullopt;
  }

  // NaN keys are never found, so only their number is compared.
  bool sameMapping(const Mapping& a, const Mapping& b, std::size_t depth) const {
    std::size_t nanKeys = 0;
    std::size_t partnered = 0;
    for (const auto& entry : a) {
      if (isNan(entry.key)) {
        ++nanKeys;
        continue;
      }
      const std::optional<Value> alternative = alternativeKey(entry.key);
      const Value* partner = alternative ? a.find(*alternative) : nullptr;
      if (partner != nullptr) ++partnered;
      const Value* other = b.find(entry.key);
      if (other == nullptr && alternative && entry.key.kind() == Kind::Float) other = b.find(*alternative);
      if (other == nullptr) return false;
      if (!same(entry.value, *other, depth + 1) && !(partner != nullptr && same(*partner, *other, depth + 1))) {
        return false;
      }
    }
    const auto nanKeysOfB = static_cast<std::size_t>(
        std::count_if(b.begin(), b.end(), [](const Mapping::Entry& entry) { return isNan(entry.key); }));
    // Each pair of partners may have become one entry.
    return nanKeys == nanKeysOfB && b.size() <= a.size() && b.size() + partnered / 2 >= a.size();
  }

  Floats floats_;
};

std::string refusalFault(const document::Status& status, std::string_view target) {
  if (status) return {};
  const std::string message = document::readerMessage(status.problem());
  if (message.starts_with("yaml: ")) return {};
  return "a refusal into " + std::string(target) + " lacks the \"yaml: \" prefix: " + message;
}

}  // namespace

std::string excerpt(std::string_view text) {
  constexpr std::size_t kShown = 2000;
  return std::string(text.substr(0, kShown)) + (text.size() > kShown ? "\n[...]" : "");
}

namespace {

// Whether a variable name denotes a listed setting, by the matching rules
// but without squashing either: walking the entry's letters, the name may
// hold dots and underscores anywhere and each letter in either case, "i"
// also as U+0130 and "k" also as U+212A (the only characters whose lower
// case is ASCII), and nothing else.
bool denotes(std::string_view name, std::string_view entry) {
  std::size_t at = 0;
  const auto skipSeparators = [&] {
    while (at < name.size() && (name[at] == '.' || name[at] == '_')) ++at;
  };
  for (const char letter : entry) {
    if (letter == '.' || letter == '_') continue;
    skipSeparators();
    const std::string_view rest = name.substr(at);
    if (!rest.empty() && (rest.front() == letter || rest.front() == letter - 'a' + 'A')) {
      ++at;
    } else if (letter == 'i' && rest.starts_with("\xC4\xB0")) {
      at += 2;
    } else if (letter == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      at += 3;
    } else {
      return false;
    }
  }
  skipSeparators();
  return at == name.size();
}

std::string checkSettingName(std::string_view name) {
  const varsmith::SettingMatch match = varsmith::normalizeSetting(name);
  const auto listed = std::find_if(varsmith::kValidSettings.begin(), varsmith::kValidSettings.end(),
                                   [name](std::string_view entry) { return denotes(name, entry); });
  if (listed == varsmith::kValidSettings.end()) {
    if (match.ok() || !match.name.empty())
      return "normalizeSetting matched a name that denotes no setting: " + match.name;
    if (match.error != "Invalid setting: " + std::string(name)) return "unexpected error text: " + match.error;
    return {};
  }
  if (!match.ok() || match.name != *listed) {
    return "normalizeSetting did not give the listed setting " + std::string(*listed) + ": " + match.error;
  }
  return {};
}

// Whether text is UTF-8 made only of characters the reader allows: tab, line
// feed, carriage return, U+0020 to U+007E, U+0085, U+00A0 to U+D7FF, U+E000
// to U+FFFD and U+10000 to U+10FFFF; no overlong forms, no surrogates.
bool allCharactersAllowed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead != '\t' && lead != '\n' && lead != '\r' && (lead < 0x20 || lead > 0x7E)) return false;
      ++at;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    if (at + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (!(code == 0x85 || (code >= 0xA0 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000)) {
      return false;
    }
    at += length;
  }
  return true;
}

// What the typing rules make of a value where they say it without reading
// it as a document, or nothing: blanks and line breaks alone are no
// document (null); a special word or a plain decimal integer alone, blanks
// around it, is that scalar; a text the reader refuses for its characters
// stays its own bytes (a text of at most 512 bytes has all of them checked
// before anything else; FF FE and FE FF open UTF-16 instead).
std::optional<Value> typingByTheRules(std::string_view value) {
  if (value.find_first_not_of(" \n") == std::string_view::npos) return Value::null();
  if (value.size() <= 512 && !value.starts_with("\xFF\xFE") && !value.starts_with("\xFE\xFF") &&
      !allCharactersAllowed(value)) {
    return Value::string(value);
  }
  const std::size_t first = value.find_first_not_of(' ');
  const std::string_view word = value.substr(first, value.find_last_not_of(' ') + 1 - first);
  for (std::string_view truth : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    if (word == truth) return Value::boolean(true);
  }
  for (std::string_view falsity : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    if (word == falsity) return Value::boolean(false);
  }
  for (std::string_view null : {"~", "null", "Null", "NULL"}) {
    if (word == null) return Value::null();
  }
  const std::string_view digits = word.starts_with('-') ? word.substr(1) : word;
  const bool decimal = !digits.empty() && digits.size() <= 18 && (digits == "0" ? word == "0" : digits[0] != '0') &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (decimal) {
    std::int64_t number = 0;
    for (const char digit : digits) number = number * 10 + (digit - '0');
    return Value::signedInt(word.starts_with('-') ? -number : number);
  }
  return std::nullopt;
}

// FromYamlIfPossible against what the rules say directly where they do, and
// elsewhere against reading the value by the full reader stages alone (not
// the path the typing takes), or the value's own bytes where that refuses.
std::string checkValueTyping(std::string_view value) {
  const Value typed = varsmith::FromYamlIfPossible(value);
  if (const std::optional<Value> expected = typingByTheRules(value)) {
    if (Comparison(Floats::Exact).same(*expected, typed)) return {};
    return "FromYamlIfPossible gave another Value than the typing rules say";
  }
  Value read;
  const document::Status status = document::readDocument(value, read, document::ReaderPath::FullOnly);
  if (!status) {
    if (typed.kind() == Kind::String && typed.asString() == value) return {};
    return "a value that does not read was not kept as its own bytes";
  }
  if (Comparison(Floats::Exact).same(read, typed)) return {};
  return "FromYamlIfPossible gave another Value than reading the value does";
}

std::string describe(const document::Event& event) {
  static constexpr const char* kNames[] = {"stream start",  "stream end", "document start", "document end",
                                           "alias",         "scalar",     "sequence start", "sequence end",
                                           "mapping start", "mapping end"};
  std::string out = kNames[static_cast<std::size_t>(event.kind)];
  out += " on line index " + std::to_string(event.line);
  if (event.kind == document::EventKind::Scalar) {
    out += event.plain ? " plain \"" : " quoted \"";
    out += event.text;
    out += '"';
  }
  if (!event.anchor.empty()) out += " &" + std::string(event.anchor);
  if (!event.tag.empty()) out += " tag " + std::string(event.tag);
  return out;
}

bool sameEvent(const document::Event& a, const document::Event& b) {
  return a.kind == b.kind && a.line == b.line && a.anchor == b.anchor && a.tag == b.tag && a.text == b.text &&
         a.plain == b.plain;
}

bool identical(const Value& a, const Value& b);

// The same entries in the same order, keys and values identical.
bool identicalEntries(const Mapping& a, const Mapping& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Mapping::Entry& x, const Mapping::Entry& y) {
    return identical(x.key, y.key) && identical(x.value, y.value);
  });
}

// The same Value built the same way: kinds, scalars to the bit, and the
// entries of mappings in the same order.
bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Float: {
      const double x = a.asFloat();
      const double y = b.asFloat();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Kind::Sequence:
      return std::equal(a.asSequence().begin(), a.asSequence().end(), b.asSequence().begin(), b.asSequence().end(),
                        identical);
    case Kind::Mapping: return identicalEntries(a.asMapping(), b.asMapping());
    default: return a == b;
  }
}

// Both reader paths on one text, into one kind of target: the same status,
// the same words on a refusal, the same result on success.
std::string pathFault(const document::Status& quick, const document::Status& full, bool sameResult,
                      std::string_view target) {
  if (quick.ok() != full.ok()) {
    return std::string("into ") + std::string(target) + ", the line parser path " + (quick ? "reads" : "refuses") +
           " a text that the full path " + (full ? "reads" : "refuses");
  }
  if (!quick) {
    if (document::readerMessage(quick.problem()) == document::readerMessage(full.problem())) return {};
    return std::string("into ") + std::string(target) +
           ", the paths refuse in other words: " + document::readerMessage(quick.problem()) + " | " +
           document::readerMessage(full.problem());
  }
  return sameResult ? std::string() : "into " + std::string(target) + ", the paths build other values";
}

std::string readerPathsFault(std::string_view text) {
  using document::ReaderPath;
  Value quickValue;
  Value fullValue;
  const document::Status quickIntoValue = document::readDocument(text, quickValue, ReaderPath::LineParserFirst);
  const document::Status fullIntoValue = document::readDocument(text, fullValue, ReaderPath::FullOnly);
  if (auto fault = pathFault(quickIntoValue, fullIntoValue, identical(quickValue, fullValue), "a Value");
      !fault.empty()) {
    return fault;
  }
  document::SettingsMapping quickSettings;
  document::SettingsMapping fullSettings;
  const document::Status quickIntoSettings = document::readDocument(text, quickSettings, ReaderPath::LineParserFirst);
  const document::Status fullIntoSettings = document::readDocument(text, fullSettings, ReaderPath::FullOnly);
  const bool sameSettings = quickSettings.isNull() == fullSettings.isNull() &&
                            identicalEntries(quickSettings.entries(), fullSettings.entries());
  return pathFault(quickIntoSettings, fullIntoSettings, sameSettings, "the settings mapping");
}

}  // namespace

std::string checkLineParser(std::string_view text) {
  // Its events' texts last only during the call that hands them over: they
  // are kept here.
  struct Collect final : document::EventSink {
    std::vector<document::Event> events;
    std::deque<std::string> texts;
    void take(const document::Event& event) override {
      events.push_back(event);
      events.back().text = texts.emplace_back(event.text);
    }
  } collect;
  const std::vector<document::Event>& quick = collect.events;
  if (!document::LineParser(text).parse(collect)) return readerPathsFault(text);
  document::Parser parser(text);
  for (std::size_t i = 0; i < quick.size(); ++i) {
    const auto full = parser.next();
    if (!full) {
      return "the full parser meets a problem (" + document::readerMessage(full.problem()) +
             ") where the line parser gives " + describe(quick[i]);
    }
    if (!sameEvent(full.value(), quick[i])) {
      return "event " + std::to_string(i) + ": the line parser gives " + describe(quick[i]) + ", the full one " +
             describe(full.value());
    }
  }
  return readerPathsFault(text);
}

std::string checkReader(std::string_view text) {
  Value root;
  const document::Status intoValue = document::readDocument(text, root);
  if (auto fault = refusalFault(intoValue, "a Value"); !fault.empty()) return fault;
  document::SettingsMapping settings;
  const document::Status intoSettings = document::readDocument(text, settings);
  if (auto fault = refusalFault(intoSettings, "the settings mapping"); !fault.empty()) return fault;
  const bool rootFits = intoValue && (root.isNull() || root.kind() == Kind::Mapping);
  if (rootFits == intoSettings.ok()) return {};
  return rootFits ? "the settings mapping refused a text whose root reads as a mapping or null: " +
                        document::readerMessage(intoSettings.problem())
                  : "the settings mapping took a text that does not read as a mapping or null";
}

std::string checkRoundTrip(std::string_view text) {
  Value root;
  if (!document::readDocument(text, root) || root.kind() != Kind::Mapping) return {};
  const auto written = document::writeDocument(root.asMapping());
  if (!written) return "the writer refused a mapping: " + document::readerMessage(written.problem());
  Value back;
  const document::Status reread = document::readDocument(written.value(), back);
  if (!reread) {
    return "the written document does not read (" + document::readerMessage(reread.problem()) + "):\n" +
           excerpt(written.value());
  }
  if (sameAfterWriting(root, back)) return {};
  return "the written document reads back as another Value:\n" + excerpt(written.value());
}

bool sameAfterWriting(const Value& original, const Value& readBack) {
  return Comparison(Floats::IntegralMatchesInteger).same(original, readBack);
}

std::string checkEnvironmentEntry(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  const std::string_view name = equals == std::string_view::npos ? entry : entry.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? entry : entry.substr(equals + 1);
  if (auto fault = checkSettingName(name); !fault.empty()) return fault;
  return checkValueTyping(value);
}

// Shortcuts against their general paths.

namespace {

// Every mapping of a tree, the root's first, and every scalar in the order
// of the text, keys among them: walked without recursion.
struct TreeParts {
  std::vector<const Mapping*> mappings;
  std::vector<const Value*> scalars;
};

TreeParts partsOf(const Value& root) {
  TreeParts parts;
  std::vector<const Value*> open = {&root};
  while (!open.empty()) {
    const Value* value = open.back();
    open.pop_back();
    if (value->kind() == Kind::Sequence) {
      const document::Sequence& items = value->asSequence();
      for (auto item = items.rbegin(); item != items.rend(); ++item) open.push_back(&*item);
    } else if (value->kind() == Kind::Mapping) {
      const Mapping& mapping = value->asMapping();
      parts.mappings.push_back(&mapping);
      for (auto entry = mapping.entries().rbegin(); entry != mapping.entries().rend(); ++entry) {
        open.push_back(&entry->value);
        open.push_back(&entry->key);
      }
    } else {
      parts.scalars.push_back(value);
    }
  }
  return parts;
}

// Two results of one text read two ways: the same status, the same words on
// a refusal, identical values on success.
std::string outcomeFault(const document::Status& a, const document::Status& b, bool sameResult, std::string_view what) {
  if (a.ok() != b.ok()) return std::string(what) + ": one reads the text, the other refuses it";
  if (!a) {
    if (document::readerMessage(a.problem()) == document::readerMessage(b.problem())) return {};
    return std::string(what) + ": refused in other words: " + document::readerMessage(a.problem()) + " | " +
           document::readerMessage(b.problem());
  }
  return sameResult ? std::string() : std::string(what) + ": other values built";
}

// The value stage's common path for the usual scalars against its general
// path, on either structure stage and into either target.
std::string scalarPathFault(std::string_view text) {
  using document::ReaderPath;
  using document::ScalarPath;
  for (const ReaderPath path : {ReaderPath::LineParserFirst, ReaderPath::FullOnly}) {
    const char* stage = path == ReaderPath::LineParserFirst ? " (line parser first)" : " (full stages)";
    Value quick;
    Value general;
    const document::Status quickStatus = document::readDocument(text, quick, path, ScalarPath::CommonFirst);
    const document::Status generalStatus = document::readDocument(text, general, path, ScalarPath::GeneralOnly);
    if (auto fault = outcomeFault(quickStatus, generalStatus, identical(quick, general),
                                  std::string("scalar paths into a Value") + stage);
        !fault.empty()) {
      return fault;
    }
    document::SettingsMapping quickSettings;
    document::SettingsMapping generalSettings;
    const document::Status quickInto = document::readDocument(text, quickSettings, path, ScalarPath::CommonFirst);
    const document::Status generalInto = document::readDocument(text, generalSettings, path, ScalarPath::GeneralOnly);
    const bool same = quickSettings.isNull() == generalSettings.isNull() &&
                      identicalEntries(quickSettings.entries(), generalSettings.entries());
    if (auto fault = outcomeFault(quickInto, generalInto, same, std::string("scalar paths into the settings") + stage);
        !fault.empty()) {
      return fault;
    }
  }
  return {};
}

Mapping reversedEntries(const Mapping& mapping) {
  Mapping reversed;
  for (auto entry = mapping.entries().rbegin(); entry != mapping.entries().rend(); ++entry) {
    reversed.set(entry->key, entry->value);
  }
  return reversed;
}

// The entries of mapping in the order a plain sort writes them: keys that
// stand in order already, as in a file written before.
Mapping sortedEntries(const Mapping& mapping) {
  document::KeySorter plain(document::KeySorter::Shortcuts::Off);
  std::vector<std::uint32_t> order;
  plain.appendOrder(mapping, order);
  Mapping sorted;
  for (const std::uint32_t index : order) sorted.set(mapping.entries()[index].key, mapping.entries()[index].value);
  return sorted;
}

// The key sorter as the writer uses it, one sorter for a whole document,
// against a plain sort of each mapping on its own. Each mapping of the
// document goes in, then the same keys in reverse order, then the mapping
// again: mappings of the same size and keys, which the sorter's memory must
// tell apart or find; then its keys in sorted order. Last, one mapping of
// every scalar of the document as a key, where the codes of ASCII keys
// settle most comparisons, and the same with the strings behind prefixes
// that end in digits: keys that share a prefix, which the codes start past,
// and whose digits run on past it; each of them reversed and sorted too.
std::string keySorterFault(const TreeParts& parts) {
  std::deque<Mapping> made;  // the sorter's memory refers to them
  std::vector<const Mapping*> sequence;
  for (const Mapping* mapping : parts.mappings) {
    sequence.push_back(mapping);
    sequence.push_back(&made.emplace_back(reversedEntries(*mapping)));
    sequence.push_back(mapping);
    sequence.push_back(&made.emplace_back(sortedEntries(*mapping)));
  }
  for (const std::string_view prefix : {"", "0", "1", "10"}) {
    Mapping& keys = made.emplace_back();
    for (const Value* scalar : parts.scalars) {
      const bool prefixed = !prefix.empty() && scalar->kind() == Kind::String;
      keys.set(prefixed ? Value::string(std::string(prefix) + std::string(scalar->asString())) : *scalar, Value());
    }
    sequence.push_back(&keys);
    sequence.push_back(&made.emplace_back(reversedEntries(keys)));
    sequence.push_back(&made.emplace_back(sortedEntries(keys)));
  }

  document::KeySorter sorter;
  document::KeySorter plain(document::KeySorter::Shortcuts::Off);
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> plainOrder;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    order.clear();
    plainOrder.clear();
    sorter.appendOrder(*sequence[i], order);
    plain.appendOrder(*sequence[i], plainOrder);
    if (order != plainOrder) {
      return "the key sorter orders mapping " + std::to_string(i) + " of " + std::to_string(sequence.size()) + " (" +
             std::to_string(sequence[i]->size()) + " keys) otherwise than a plain sort";
    }
  }
  return {};
}

// A new mapping's take of pairs whose keys compare as their bytes, none
// twice (Mapping::takePairs), against storing them one by one: on runs of
// the document's scalars as keys in the order of the text, with the keys
// that stand there more than once, and each run again with its first key
// repeated at its end.
std::string takePairsFault(const TreeParts& parts) {
  constexpr std::size_t kMostPairs = 17;  // one more than a mapping takes without an index
  constexpr std::size_t kStep = 4;
  const std::vector<const Value*>& keys = parts.scalars;
  for (std::size_t start = 0; start < keys.size(); start += kStep) {
    const std::size_t count = std::min(kMostPairs, keys.size() - start);
    for (const bool repeatFirst : {false, true}) {
      std::vector<Value> pairs;
      for (std::size_t k = 0; k < count; ++k) {
        pairs.push_back(*keys[start + k]);
        pairs.push_back(Value::signedInt(static_cast<std::int64_t>(k)));
      }
      if (repeatFirst) {
        pairs.push_back(*keys[start]);
        pairs.push_back(Value::signedInt(-1));
      }
      Mapping oneByOne;
      for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) oneByOne.set(pairs[k], pairs[k + 1]);
      Mapping taken;
      taken.takePairs(pairs);
      if (!identicalEntries(taken, oneByOne)) {
        return "Mapping::takePairs keeps other entries than storing " + std::to_string(pairs.size() / 2) +
               " pairs one by one (from scalar " + std::to_string(start) + ")";
      }
    }
  }
  return {};
}

// The resolver's in-line common texts against its general steps, on every
// piece of the input between blanks and indicators, and on the whole.
std::string commonPlainFault(std::string_view text) {
  const auto fault = [](std::string_view piece) -> std::string {
    Value quick;
    const auto make = [&quick](auto... made) { quick = Value(made...); };
    if (piece.empty()) return {};
    const document::CommonPlain common = document::resolveCommonPlain(piece, make);
    if (common == document::CommonPlain::Other) return {};
    bool isString = false;
    const Value general = document::resolvePlainScalar(piece, isString);
    if (common == document::CommonPlain::Text ? isString : !isString && identical(quick, general)) return {};
    return "resolveCommonPlain reads `" + std::string(piece) + "` otherwise than resolvePlainScalar";
  };
  if (auto found = fault(text); !found.empty()) return found;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && std::string_view(" \n\t:,[]{}#-\"'").find(text[i]) == std::string_view::npos) continue;
    if (auto found = fault(text.substr(start, i - start)); !found.empty()) return found;
    start = i + 1;
  }
  return {};
}

}  // namespace

// The settings as a rewrite has them: each change made to both readings.
enum class Change : std::uint8_t { None, FirstKeyReplaced, KeyAdded };

void makeChange(document::SettingsMapping& settings, Change change) {
  if (change == Change::FirstKeyReplaced && !settings.isNull() && !settings.entries().empty()) {
    const std::string key(settings.entries().entries()[0].key.asString());
    settings.set(key, Value::signedInt(7));
  } else if (change == Change::KeyAdded) {
    settings.set("0.added", Value::string("text"));
  }
}

std::string writtenText(const document::SettingsMapping& settings, document::Reference reference) {
  const document::Result<document::WrittenText> written = document::writeDocumentText(settings, reference);
  return written ? written.value().joined() : "(not written)";
}

// The root entries written as they are read (readForRewrite), in parts of
// every size down to one entry, against the tree read whole and written at
// the end: the same outcome, and the same bytes written as read, with an
// entry replaced and with one added, against the text read as the reference
// and against none.
std::string writtenAheadFault(std::string_view text) {
  using document::ReaderPath;
  for (const Change change : {Change::None, Change::FirstKeyReplaced, Change::KeyAdded}) {
    document::SettingsMapping whole;
    const document::Status wholeStatus = document::readDocument(text, whole, ReaderPath::LineParserFirst);
    if (wholeStatus) makeChange(whole, change);
    for (const std::size_t treeBytes : {std::size_t{0}, std::size_t{1} << 10, document::kTreeBytesWrittenAhead}) {
      document::SettingsMapping ahead;
      const document::Status aheadStatus =
          document::readForRewrite(text, ahead, treeBytes, ReaderPath::LineParserFirst);
      const std::string what = "entries written as read, in parts of " + std::to_string(treeBytes) +
                               " bytes, change " + std::to_string(static_cast<int>(change));
      if (!aheadStatus || !wholeStatus) {
        if (auto fault = outcomeFault(aheadStatus, wholeStatus, true, what); !fault.empty()) return fault;
        continue;
      }
      makeChange(ahead, change);
      for (const document::Reference reference : {document::Reference{text}, document::Reference{}}) {
        const std::string expected = writtenText(whole, reference);
        const std::string got = writtenText(ahead, reference);
        if (got != expected) return what + ": written as " + excerpt(got) + " rather than " + excerpt(expected);
      }
    }
  }
  return {};
}

std::string checkShortcuts(std::string_view text) {
  if (auto fault = commonPlainFault(text); !fault.empty()) return fault;
  if (auto fault = scalarPathFault(text); !fault.empty()) return fault;
  if (auto fault = writtenAheadFault(text); !fault.empty()) return fault;
  Value root;
  if (!document::readDocument(text, root)) return {};
  const TreeParts parts = partsOf(root);
  if (auto fault = keySorterFault(parts); !fault.empty()) return fault;
  return takePairsFault(parts);
}

}  // namespace fuzzing
