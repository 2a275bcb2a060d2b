#include "fuzz/writer_checks.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/output_text.h"
#include "document/read_document.h"
#include "document/scalar_style.h"
#include "document/value.h"
#include "document/writer.h"

namespace fuzzing {
namespace {

using document::KeyForm;
using document::Kind;
using document::Mapping;
using document::OutputText;
using document::ScalarPlace;
using document::Value;

// Bytes as a reader of the failure can see them: printable ASCII as it is,
// anything else as \xNN.
std::string shown(std::string_view bytes) {
  constexpr std::size_t kShown = 400;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : bytes.substr(0, kShown)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += bytes.size() > kShown ? "\"..." : "\"";
  return out;
}

// What one write left: its bytes (after the indent that led to its column),
// the column the output stands at, and for a key the form it took.
struct Written {
  std::string_view bytes;
  std::size_t column = 0;
  KeyForm form = KeyForm::Explicit;
};

std::string shown(const Written& written) {
  return shown(written.bytes) + " up to column " + std::to_string(written.column);
}

// The columns a text is tried at: as a value at the start of a line, just
// short of the line width and past it; as a key, which is never folded, at
// the start of a line and past the width.
constexpr std::size_t kValueColumns[] = {0, 79, 100};
constexpr std::size_t kKeyColumns[] = {0, 100};
constexpr std::size_t kTrialsPerText = std::size(kValueColumns) + std::size(kKeyColumns);

// Every text at every value column as a value and at every key column as a key, by
// one path: one write after the other, each on a line of its own in one
// output, so that a whole input costs the path a single output.
class Trials {
 public:
  Trials(const std::vector<std::string_view>& texts, bool shortcuts) {
    for (const std::string_view text : texts) {
      const Value value = Value::string(text);
      for (const std::size_t column : kValueColumns) {
        const ScalarPlace place{column + 2, true};
        add(column, [&] {
          if (shortcuts) {
            writeScalar(out_, value, place);
          } else {
            writeScalarByRules(out_, value, place);
          }
          return KeyForm::Explicit;
        });
      }
      for (const std::size_t column : kKeyColumns) {
        add(column, [&] {
          return shortcuts ? writeSimpleKey(out_, value, column + 2) : writeKeyByRules(out_, value, column + 2);
        });
      }
    }
    bytes_ = out_.take().joined();
  }

  Written operator[](std::size_t i) const {
    const Mark& mark = marks_[i];
    return {std::string_view(bytes_).substr(mark.begin, mark.end - mark.begin), mark.column, mark.form};
  }

 private:
  struct Mark {
    std::size_t begin;
    std::size_t end;
    std::size_t column;
    KeyForm form;
  };

  template <typename Write>
  void add(std::size_t column, const Write& write) {
    out_.lineFeed();
    out_.indent(column);
    const std::size_t begin = out_.size();
    const KeyForm form = write();
    marks_.push_back({begin, out_.size(), out_.column(), form});
  }

  OutputText out_{0};
  std::vector<Mark> marks_;
  std::string bytes_;
};

bool allAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where trial `trial` of a text stands, for a failure.
std::string trialName(std::string_view text, std::size_t trial) {
  if (trial < std::size(kValueColumns)) {
    return "the value " + shown(text) + " at column " + std::to_string(kValueColumns[trial]);
  }
  return "the key " + shown(text) + " at column " + std::to_string(kKeyColumns[trial - std::size(kValueColumns)]);
}

// Trial `trial` of one text: the same bytes and column by both paths, the
// same key form, and a key answered Plain written as its own ASCII text.
std::string trialFault(std::string_view text, std::size_t trial, const Written& quick, const Written& general) {
  if ((quick.form == KeyForm::Explicit) != (general.form == KeyForm::Explicit)) {
    return trialName(text, trial) + ": the shortcuts " + (quick.form == KeyForm::Explicit ? "take" : "refuse") +
           " the explicit form, the general rules " + (general.form == KeyForm::Explicit ? "take" : "refuse") + " it";
  }
  if (quick.bytes != general.bytes || quick.column != general.column) {
    return trialName(text, trial) + ": the shortcuts write " + shown(quick) + ", the general rules " + shown(general);
  }
  // The writer writes every later key of these bytes as it stands, and
  // counts its columns as bytes.
  if (quick.form == KeyForm::Plain && (quick.bytes != text || !allAscii(text))) {
    return trialName(text, trial) + ": answered Plain but is not its own ASCII text as written: " + shown(quick);
  }
  return {};
}

// Lines split at LF; words split at blanks and line breaks.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (separators != "\n" && end == start) {
      ++start;
      continue;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

constexpr std::string_view kBlanks = " \t\r\n";

// A word and, where it ends in ":" or ",", the word without it: the key or
// item it is in a line of YAML.
void addWord(std::vector<std::string_view>& texts, std::string_view word) {
  texts.push_back(word);
  if (word.size() > 1 && (word.back() == ':' || word.back() == ',')) texts.push_back(word.substr(0, word.size() - 1));
}

// Every scalar of a Value, keys and values, walked without recursion.
template <typename Visit>
void forEachScalar(const Value& root, Visit visit) {
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    switch (value->kind()) {
      case Kind::Sequence:
        for (const Value& item : value->asSequence()) pending.push_back(&item);
        break;
      case Kind::Mapping:
        for (const Mapping::Entry& entry : value->asMapping()) {
          pending.push_back(&entry.key);
          pending.push_back(&entry.value);
        }
        break;
      default: visit(*value); break;
    }
  }
}

void addStrings(std::vector<std::string_view>& texts, const Value& root) {
  forEachScalar(root, [&](const Value& scalar) {
    if (scalar.kind() == Kind::String) texts.push_back(scalar.asString());
  });
}

// Where two documents part, with the bytes around it.
std::string difference(std::string_view a, std::string_view b) {
  const auto differ = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  const std::size_t from = differ < 80 ? 0 : differ - 80;
  return "differ from byte " + std::to_string(differ) + " on: " + shown(a.substr(from, 160)) + " | " +
         shown(b.substr(from, 160));
}

// The document written against references, in blocks of several sizes,
// against the one written without: the blocks kept as views of a reference
// must join to the same bytes. The references: the document itself, with a
// byte changed, a line added and a few bytes dropped, and the input.
std::string keptFault(const Mapping& root, std::string_view what, const std::string& written, std::string_view input) {
  const std::size_t size = written.size();
  std::string changed = written;
  if (!changed.empty()) changed[size / 3] = changed[size / 3] == '#' ? '%' : '#';
  const std::string added = written.substr(0, size / 2) + "added: 1\n" + written.substr(size / 2);
  const std::string dropped = written.substr(0, 2 * size / 3) + written.substr(std::min(size, 2 * size / 3 + 3));
  const std::pair<std::string_view, std::string_view> references[] = {{"itself", written},
                                                                      {"a byte changed", changed},
                                                                      {"a line added", added},
                                                                      {"bytes dropped", dropped},
                                                                      {"the input", input}};
  for (const std::size_t blockSize : {std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
    for (const auto& [name, reference] : references) {
      const auto kept = document::writeDocumentText(root, document::WriterPath::Shortcuts, {reference, blockSize});
      if (!kept) return "the writer refused " + std::string(what) + " against " + std::string(name);
      if (const std::string joined = kept.value().joined(); joined != written) {
        return std::string(what) + ": written against " + std::string(name) + " in blocks of " +
               std::to_string(blockSize) + " bytes the document and the one written without " +
               difference(joined, written);
      }
    }
  }
  return {};
}

std::string documentFault(const Mapping& root, std::string_view what, std::string_view input) {
  using document::WriterPath;
  const auto quick = document::writeDocumentText(root, WriterPath::Shortcuts);
  const auto general = document::writeDocumentText(root, WriterPath::GeneralOnly);
  if (!quick || !general) return "the writer refused " + std::string(what);
  const std::string a = quick.value().joined();
  const std::string b = general.value().joined();
  if (auto fault = keptFault(root, what, a, input); !fault.empty()) return fault;
  if (a == b) return {};
  return std::string(what) + ": the shortcuts and the general rules " + difference(a, b);
}

void addScalars(std::vector<Value>& scalars, const Value& root) {
  forEachScalar(root, [&](const Value& scalar) { scalars.push_back(scalar); });
}

// The writer puts a scalar's standing spelling, where it has one, in the
// run of its line without a look at the line: it must be what the general
// rules write for that scalar at every column, ending as many columns on.
std::string standingSpellingFault(const std::vector<Value>& scalars) {
  OutputText out(0);
  struct Mark {
    std::size_t scalar;
    std::size_t column;
    std::size_t begin;
    std::size_t end;
    std::size_t endColumn;
  };
  std::vector<Mark> marks;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    if (document::standingSpelling(scalars[i]).empty()) continue;
    for (const std::size_t column : kValueColumns) {
      out.lineFeed();
      out.indent(column);
      const std::size_t begin = out.size();
      writeScalarByRules(out, scalars[i], ScalarPlace{column + 2, true});
      marks.push_back({i, column, begin, out.size(), out.column()});
    }
  }
  const std::string bytes = out.take().joined();
  for (const Mark& mark : marks) {
    const std::string_view spelled = document::standingSpelling(scalars[mark.scalar]);
    const std::string_view general = std::string_view(bytes).substr(mark.begin, mark.end - mark.begin);
    if (spelled != general || mark.endColumn != mark.column + spelled.size()) {
      return "the standing spelling " + shown(spelled) + " at column " + std::to_string(mark.column) +
             ", where the general rules write " + shown(Written{general, mark.endColumn});
    }
  }
  return {};
}

}  // namespace

std::string checkWriterShortcuts(std::string_view input) {
  std::vector<std::string_view> texts{input};
  const std::vector<std::string_view> lines = split(input, "\n");
  Value byLines = Value::sequence();
  for (const std::string_view line : lines) {
    texts.push_back(line);
    Mapping keys;
    for (const std::string_view word : split(line, kBlanks)) {
      const std::size_t first = texts.size();
      addWord(texts, word);
      for (std::size_t i = first; i < texts.size(); ++i) keys.set(Value::string(texts[i]), Value::string(word));
    }
    byLines.asSequence().push_back(Value::mapping(std::move(keys)));
  }
  Value read;
  const bool reads = document::readDocument(input, read).ok();
  if (reads) addStrings(texts, read);

  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::vector<Value> scalars;
  for (const std::string_view text : texts) scalars.push_back(Value::string(text));
  if (reads) addScalars(scalars, read);
  if (auto fault = standingSpellingFault(scalars); !fault.empty()) return fault;
  const Trials quick(texts, true);
  const Trials general(texts, false);
  Mapping themselves;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (std::size_t trial = 0; trial < kTrialsPerText; ++trial) {
      const std::size_t i = t * kTrialsPerText + trial;
      if (auto fault = trialFault(texts[t], trial, quick[i], general[i]); !fault.empty()) return fault;
    }
    themselves.set(Value::string(texts[t]), Value::string(texts[t]));
  }
  if (auto fault = documentFault(themselves, "every text mapped to itself", input); !fault.empty()) return fault;
  Mapping root;
  root.set(Value::string("lines"), std::move(byLines));
  if (auto fault = documentFault(root, "a mapping per line", input); !fault.empty()) return fault;
  if (!reads || read.isNull()) return {};
  if (read.kind() == Kind::Mapping) return documentFault(read.asMapping(), "the document read", input);
  Mapping holder;
  holder.set(Value::string("root"), read);
  return documentFault(holder, "the document read, under a key", input);
}

}  // namespace fuzzing
