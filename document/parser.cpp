/*
 * Turns the scanner's tokens into a flat run of events, looking one token ahead. Each call to
 * Parser::next() runs the handler chosen by `state`, which fills in one event and sets the state
 * for the following call. A handler about to read a nested node first pushes the state to return
 * to; a scalar, an alias or the end of a collection pops it, while the start of a collection
 * leaves it in place until the matching end. Handlers report failure by returning false with
 * `problem` set, and from then on no more tokens are read.
 */
#include "document/parser.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/arena.h"
#include "document/input.h"
#include "document/messages.h"
#include "document/scanner.h"
#include "document/token.h"

// Structure stage: a state machine over the tokens. Nesting lives on the
// heap stack `states` (where to go when the current node is done), never on
// the call stack, so any depth is safe here.
namespace document {

namespace {

// Each state names what is expected next. The states with "First" in their name are entered right
// after a collection's start event, while its opening token is still unread: their handlers skip
// that token and, in flow collections, ask for no comma before the entry.
enum class State : unsigned char {
  StreamStart,
  ImplicitDocumentStart,
  DocumentStart,
  DocumentContent,
  DocumentEnd,
  BlockNode,
  BlockSequenceFirstEntry,
  BlockSequenceEntry,
  IndentlessSequenceEntry,
  BlockMappingFirstKey,
  BlockMappingKey,
  BlockMappingValue,
  FlowSequenceFirstEntry,
  FlowSequenceEntry,
  FlowSequenceEntryMappingKey,
  FlowSequenceEntryMappingValue,
  FlowSequenceEntryMappingEnd,
  FlowMappingFirstKey,
  FlowMappingKey,
  FlowMappingValue,
  FlowMappingEmptyValue,
  End,
};

// Starts from a default Event, so assigning the result also clears any anchor, tag or text the
// target held.
Event makeEvent(EventKind kind, std::size_t line) {
  Event event;
  event.kind = kind;
  event.line = line;
  return event;
}

}  // namespace

struct Parser::Impl {
  explicit Impl(std::string_view text) : input(text), scanner(input, arena) {}

  // Fills in the next event; false once a problem was met (see `problem`).
  bool next(Event& event);

  // The current token; null once a problem was met (see `problem`).
  const Token* peek() {
    // Asks the scanner only when no token is held, so repeated calls between two skips return the
    // same token. When the scanner has none to give, its problem is copied here, so callers need
    // only return false.
    if (token == nullptr && (token = scanner.peek()) == nullptr) takeScannerProblem();
    return token;
  }
  void takeScannerProblem();
  void skip() {
    // The held pointer is dropped because its token is used up. Handlers therefore copy the line
    // or text they need before skipping, and peek again before the next is().
    scanner.skip();
    token = nullptr;
  }
  // Only after a successful peek().
  bool is(TokenKind kind) const { return token->kind == kind; }

  // Returns false so that a handler can end with "return fail(...)". The text is copied, so the
  // problem doesn't depend on the view passed in.
  bool fail(std::string_view text, std::size_t line) {
    problem = Problem{Stage::Structure, line, std::string(text)};
    return false;
  }
  // The stack must not be empty. This holds because parseDocumentStart pushes DocumentEnd beneath
  // the root, and each nested node gets its own return state before it is read.
  State pop() {
    State top = states.back();
    states.pop_back();
    return top;
  }
  // Stands for a node that was left out. It is marked plain, which sets it apart from a quoted
  // empty string; the line is that of a nearby token, since the node has none of its own.
  static void emptyScalar(Event& event, std::size_t line) {
    event = makeEvent(EventKind::Scalar, line);
    event.plain = true;
  }

  bool parseStreamStart(Event& event);
  bool parseDocumentStart(Event& event, bool implicit);
  bool processDirectives();
  bool parseDocumentContent(Event& event);
  bool parseDocumentEnd(Event& event);
  // `block` allows the node to be a block collection; flow contexts pass false.
  // `indentlessSequence` lets a bare "-" open a sequence, which only the keys and values of block
  // mappings allow. The caller must push the return state first, because a scalar pops it at once.
  bool parseNode(Event& event, bool block, bool indentlessSequence) {
    const Token* t = peek();
    if (t == nullptr) return false;
    if (t->kind != TokenKind::Scalar) return parseNodeInFull(event, block, indentlessSequence);
    // The common case: a scalar with no properties.
    state = pop();
    // Sets the fields one by one without clearing the event, so anchor and tag stay empty only
    // because Parser::next() passes in a fresh Event.
    event.kind = EventKind::Scalar;
    event.line = t->line;
    event.text = t->value;
    event.plain = t->style == ScalarStyle::Plain;
    skip();
    return true;
  }
  bool parseNodeInFull(Event& event, bool block, bool indentlessSequence);
  bool resolveTag(std::string_view handle, std::string_view suffix, std::size_t line, std::string_view& tag);
  bool parseBlockSequenceEntry(Event& event, bool first);
  bool parseIndentlessSequenceEntry(Event& event);
  bool parseBlockMappingKey(Event& event, bool first);
  bool parseBlockMappingValue(Event& event);
  bool parseFlowSequenceEntry(Event& event, bool first);
  bool parseFlowSequenceEntryMappingKey(Event& event);
  bool parseFlowSequenceEntryMappingValue(Event& event);
  bool parseFlowSequenceEntryMappingEnd(Event& event);
  bool parseFlowMappingKey(Event& event, bool first);
  bool parseFlowMappingValue(Event& event, bool empty);

  // The scanner is built from the input and the arena, so both must be declared before it: members
  // are constructed in this order and destroyed in reverse.
  Input input;
  Arena arena;
  Scanner scanner;

  State state = State::StreamStart;
  // Return states of the unfinished nodes, innermost last. An open collection keeps its parent's
  // return state here until its end event.
  std::vector<State> states;
  const Token* token = nullptr;
  std::optional<Problem> problem;
  // %TAG handles of the current document, with "!" and "!!".
  std::unordered_map<std::string_view, std::string_view> tagPrefixes;
  // The last expansion made by resolveTag, with the handle and suffix it came from. It holds only
  // for the current document's prefixes, so it is reset together with them.
  struct {
    std::string_view handle;
    std::string_view suffix;
    std::string_view expanded;
  } lastTag;
  std::string scratch;
};

void Parser::Impl::takeScannerProblem() { problem = scanner.problem(); }

Parser::Parser(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
Parser::~Parser() = default;

// The event is made in place in the result, which is returned as it is.
Result<Event> Parser::next() {
  Result<Event> result{Event{}};
  // The dereference relies on each false return having set `problem`, through fail() or a failed
  // peek(). A new handler must keep to this.
  if (!impl_->next(result.value())) result = *impl_->problem;
  return result;
}

bool Parser::Impl::next(Event& event) {
  // The first problem is final: later calls report it again instead of going on from a half-read
  // state.
  if (problem) return false;
  bool ok = true;
  switch (state) {
    case State::StreamStart: ok = parseStreamStart(event); break;
    case State::ImplicitDocumentStart: ok = parseDocumentStart(event, true); break;
    case State::DocumentStart: ok = parseDocumentStart(event, false); break;
    case State::DocumentContent: ok = parseDocumentContent(event); break;
    case State::DocumentEnd: ok = parseDocumentEnd(event); break;
    case State::BlockNode: ok = parseNode(event, true, false); break;
    case State::BlockSequenceFirstEntry: ok = parseBlockSequenceEntry(event, true); break;
    case State::BlockSequenceEntry: ok = parseBlockSequenceEntry(event, false); break;
    case State::IndentlessSequenceEntry: ok = parseIndentlessSequenceEntry(event); break;
    case State::BlockMappingFirstKey: ok = parseBlockMappingKey(event, true); break;
    case State::BlockMappingKey: ok = parseBlockMappingKey(event, false); break;
    case State::BlockMappingValue: ok = parseBlockMappingValue(event); break;
    case State::FlowSequenceFirstEntry: ok = parseFlowSequenceEntry(event, true); break;
    case State::FlowSequenceEntry: ok = parseFlowSequenceEntry(event, false); break;
    case State::FlowSequenceEntryMappingKey: ok = parseFlowSequenceEntryMappingKey(event); break;
    case State::FlowSequenceEntryMappingValue: ok = parseFlowSequenceEntryMappingValue(event); break;
    case State::FlowSequenceEntryMappingEnd: ok = parseFlowSequenceEntryMappingEnd(event); break;
    case State::FlowMappingFirstKey: ok = parseFlowMappingKey(event, true); break;
    case State::FlowMappingKey: ok = parseFlowMappingKey(event, false); break;
    case State::FlowMappingValue: ok = parseFlowMappingValue(event, false); break;
    case State::FlowMappingEmptyValue: ok = parseFlowMappingValue(event, true); break;
    // Repeats StreamEnd without asking the scanner for a token, since the stream's last one was
    // already skipped.
    case State::End: event = makeEvent(EventKind::StreamEnd, 0); break;
  }
  return ok;
}

bool Parser::Impl::parseStreamStart(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  event = makeEvent(EventKind::StreamStart, t->line);
  skip();
  state = State::ImplicitDocumentStart;
  return true;
}

bool Parser::Impl::parseDocumentStart(Event& event, bool implicit) {
  const Token* t = peek();
  if (t == nullptr) return false;
  if (!implicit) {
    // Passes over document end markers still waiting, so several "..." lines in a row add no empty
    // documents.
    while (is(TokenKind::DocumentEnd)) {
      skip();
      if ((t = peek()) == nullptr) return false;
    }
  }
  if (implicit && !is(TokenKind::VersionDirective) && !is(TokenKind::TagDirective) && !is(TokenKind::DocumentStart) &&
      !is(TokenKind::StreamEnd)) {
    // A document without "---": its root starts with this token.
    if (!processDirectives()) return false;
    // The return state for the root node. The token itself isn't skipped, because it is already
    // the root's first and BlockNode reads it in the next call.
    states.push_back(State::DocumentEnd);
    state = State::BlockNode;
    event = makeEvent(EventKind::DocumentStart, t->line);
    return true;
  }
  if (!is(TokenKind::StreamEnd)) {
    if (!processDirectives()) return false;
    if ((t = peek()) == nullptr) return false;
    // Only the first document may do without "---". In the stream "a", "...", "b" the scalar "b"
    // is refused here.
    if (!is(TokenKind::DocumentStart)) return fail(messages::kExpectedDocumentStart, t->line);
    states.push_back(State::DocumentEnd);
    // DocumentContent rather than BlockNode, because after an explicit "---" the root may be
    // missing altogether.
    state = State::DocumentContent;
    event = makeEvent(EventKind::DocumentStart, t->line);
    skip();
    return true;
  }
  event = makeEvent(EventKind::StreamEnd, t->line);
  state = State::End;
  skip();
  return true;
}

bool Parser::Impl::processDirectives() {
  // Directives hold for one document. The cached tag must go too, or a handle could still expand
  // with the previous document's prefix.
  tagPrefixes.clear();
  lastTag = {};
  bool haveVersion = false;
  while (true) {
    const Token* t = peek();
    if (t == nullptr) return false;
    if (is(TokenKind::VersionDirective)) {
      if (haveVersion) return fail(messages::kDuplicateYamlDirective, t->line);
      if (t->major != 1 || t->minor != 1) return fail(messages::kIncompatibleDocument, t->line);
      haveVersion = true;
    } else if (is(TokenKind::TagDirective)) {
      // emplace leaves an existing entry alone and reports false, so a repeated handle is refused
      // even when both prefixes are the same.
      if (!tagPrefixes.emplace(t->value, t->suffix).second) {
        return fail(messages::kDuplicateTagDirective, t->line);
      }
    } else {
      break;
    }
    skip();
  }
  // "!" and "!!" are always declared, unless a directive redefined them.
  tagPrefixes.emplace("!", "!");
  // The defaults are added after the loop because emplace doesn't overwrite. Added before it, a
  // document's own "%TAG !!" would be refused as a duplicate.
  tagPrefixes.emplace("!!", kStandardTagPrefix);
  return true;
}

bool Parser::Impl::parseDocumentContent(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  if (is(TokenKind::VersionDirective) || is(TokenKind::TagDirective) || is(TokenKind::DocumentStart) ||
      is(TokenKind::DocumentEnd) || is(TokenKind::StreamEnd)) {
    // Covers "---" followed directly by another marker, a directive or the end of the stream: the
    // root becomes an empty scalar. The token is left for the document end and start handlers.
    state = pop();
    emptyScalar(event, t->line);
    return true;
  }
  return parseNode(event, true, false);
}

// Takes exactly one token after the root node: the caller stops here, so
// nothing after it is looked at.
bool Parser::Impl::parseDocumentEnd(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  event = makeEvent(EventKind::DocumentEnd, t->line);
  // The "..." marker is optional. Any other token stays unread, and the event then carries that
  // token's line.
  if (is(TokenKind::DocumentEnd)) skip();
  state = State::DocumentStart;
  return true;
}

bool Parser::Impl::resolveTag(std::string_view handle, std::string_view suffix, std::size_t line,
                              std::string_view& tag) {
  if (handle.empty()) {
    tag = suffix;  // verbatim, or the non-specific "!"
    return true;
  }
  // Documents tend to repeat one tag: the last expansion is kept.
  if (handle == lastTag.handle && suffix == lastTag.suffix && !lastTag.expanded.empty()) {
    tag = lastTag.expanded;
    return true;
  }
  auto found = tagPrefixes.find(handle);
  if (found == tagPrefixes.end()) return fail(messages::kUndefinedTagHandle, line);
  // Prefix and suffix are simply joined: the handle "!" with the suffix "local" gives "!local", as
  // "!" stands for itself by default. The result goes through the arena because `scratch` is
  // overwritten by the next new tag.
  scratch.assign(found->second);
  scratch += suffix;
  tag = arena.store(scratch);
  lastTag = {handle, suffix, tag};
  return true;
}

// Called from parseNode once peek() has succeeded, so `token` is set and isn't a scalar. Handles
// aliases, collections and nodes with properties.
bool Parser::Impl::parseNodeInFull(Event& event, bool block, bool indentlessSequence) {
  const Token* t = token;
  if (is(TokenKind::Alias)) {
    state = pop();
    event = makeEvent(EventKind::Alias, t->line);
    event.text = t->value;
    skip();
    return true;
  }

  // Node properties: an anchor and a tag, in either order.
  std::size_t start = t->line;
  std::string_view anchor;
  bool tagged = false;
  std::string_view handle;
  std::string_view suffix;
  // The line of the tag itself, which may differ from `start` when the anchor stands on an earlier
  // line. An undefined handle is reported there.
  std::size_t tagMark = 0;
  // Copies the tag's parts before skip() drops the token. False means the scanner failed on the
  // token after it.
  auto takeTag = [&] {
    tagged = true;
    handle = token->value;
    suffix = token->suffix;
    tagMark = token->line;
    skip();
    return peek() != nullptr;
  };
  auto takeAnchor = [&] {
    anchor = token->value;
    skip();
    return peek() != nullptr;
  };
  // Takes at most one anchor and one tag. A second one of either kind is left for the checks
  // below.
  if (is(TokenKind::Anchor)) {
    if (!takeAnchor()) return false;
    if (is(TokenKind::Tag) && !takeTag()) return false;
  } else if (is(TokenKind::Tag)) {
    if (!takeTag()) return false;
    if (is(TokenKind::Anchor) && !takeAnchor()) return false;
  }
  std::string_view tag;
  if (tagged && !resolveTag(handle, suffix, tagMark, tag)) return false;

  // Uses the line of the first property, so for "&a" with its sequence on the next line the event
  // points at "&a". A scalar passes pop() as the next state, as it is complete at once; a
  // collection passes its first-entry state and leaves the stack alone.
  auto open = [&](EventKind kind, State next) {
    event = makeEvent(kind, start);
    event.anchor = anchor;
    event.tag = tag;
    state = next;
    return true;
  };
  // Such a sequence has no start token of its own. The "-" stays unread, because the entry handler
  // expects to find it.
  if (indentlessSequence && is(TokenKind::BlockEntry)) {
    return open(EventKind::SequenceStart, State::IndentlessSequenceEntry);
  }
  if (is(TokenKind::Scalar)) {
    open(EventKind::Scalar, pop());
    event.text = token->value;
    event.plain = token->style == ScalarStyle::Plain;
    skip();
    return true;
  }
  if (is(TokenKind::FlowSequenceStart)) return open(EventKind::SequenceStart, State::FlowSequenceFirstEntry);
  if (is(TokenKind::FlowMappingStart)) return open(EventKind::MappingStart, State::FlowMappingFirstKey);
  // Block collections are accepted only outside flow context. With `block` false these tokens fall
  // through to the last two cases.
  if (block && is(TokenKind::BlockSequenceStart)) {
    return open(EventKind::SequenceStart, State::BlockSequenceFirstEntry);
  }
  if (block && is(TokenKind::BlockMappingStart)) {
    return open(EventKind::MappingStart, State::BlockMappingFirstKey);
  }
  if (!anchor.empty() || tagged) {
    // Properties with no content: an empty scalar that carries them.
    open(EventKind::Scalar, pop());
    // Covers a value such as "a: !!str" with nothing behind it. The current token isn't skipped,
    // since it belongs to whatever follows the node.
    event.plain = true;
    return true;
  }
  return fail(messages::kExpectedNodeContent, token->line);
}

bool Parser::Impl::parseBlockSequenceEntry(Event& event, bool first) {
  if (first) skip();  // the block sequence start
  const Token* t = peek();
  if (t == nullptr) return false;
  if (is(TokenKind::BlockEntry)) {
    std::size_t entry = t->line;
    skip();
    if (peek() == nullptr) return false;
    // A "-" followed by another "-" or by the end of the block is an empty entry. It is reported
    // at the line of its own "-", saved above because that token is already gone.
    if (!is(TokenKind::BlockEntry) && !is(TokenKind::BlockEnd)) {
      states.push_back(State::BlockSequenceEntry);
      return parseNode(event, true, false);
    }
    state = State::BlockSequenceEntry;
    emptyScalar(event, entry);
    return true;
  }
  if (is(TokenKind::BlockEnd)) {
    state = pop();
    event = makeEvent(EventKind::SequenceEnd, t->line);
    skip();
    return true;
  }
  return fail(messages::kExpectedSequenceEntry, t->line);
}

// A sequence whose "-" entries stand at the column of the mapping key they
// belong to: it ends at the first token that is not an entry.
bool Parser::Impl::parseIndentlessSequenceEntry(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  if (is(TokenKind::BlockEntry)) {
    std::size_t entry = t->line;
    skip();
    if (peek() == nullptr) return false;
    // Key and Value also mark an empty entry here, because the sequence has no end token of its
    // own and the enclosing mapping may go on directly.
    if (!is(TokenKind::BlockEntry) && !is(TokenKind::Key) && !is(TokenKind::Value) && !is(TokenKind::BlockEnd)) {
      states.push_back(State::IndentlessSequenceEntry);
      return parseNode(event, true, false);
    }
    state = State::IndentlessSequenceEntry;
    emptyScalar(event, entry);
    return true;
  }
  // The token that ends the sequence belongs to the enclosing mapping, so it must stay unread.
  state = pop();
  event = makeEvent(EventKind::SequenceEnd, t->line);
  return true;
}

bool Parser::Impl::parseBlockMappingKey(Event& event, bool first) {
  if (first) skip();  // the block mapping start
  const Token* t = peek();
  if (t == nullptr) return false;
  if (is(TokenKind::Key)) {
    std::size_t key = t->line;
    skip();
    if (peek() == nullptr) return false;
    // A key indicator with nothing behind it gives an empty scalar as the key. The value handler
    // runs next in either case, so keys and values keep alternating.
    if (!is(TokenKind::Key) && !is(TokenKind::Value) && !is(TokenKind::BlockEnd)) {
      states.push_back(State::BlockMappingValue);
      return parseNode(event, true, true);
    }
    state = State::BlockMappingValue;
    emptyScalar(event, key);
    return true;
  }
  if (is(TokenKind::BlockEnd)) {
    state = pop();
    event = makeEvent(EventKind::MappingEnd, t->line);
    skip();
    return true;
  }
  return fail(messages::kExpectedKey, t->line);
}

bool Parser::Impl::parseBlockMappingValue(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  if (is(TokenKind::Value)) {
    std::size_t value = t->line;
    skip();
    if (peek() == nullptr) return false;
    // In "a:" followed by "b: 1" the token after the first ":" is the next Key, so "a" gets an
    // empty value at the line of its ":".
    if (!is(TokenKind::Key) && !is(TokenKind::Value) && !is(TokenKind::BlockEnd)) {
      states.push_back(State::BlockMappingKey);
      return parseNode(event, true, true);
    }
    state = State::BlockMappingKey;
    emptyScalar(event, value);
    return true;
  }
  // A key without any ":" as in "? a" still gets a value event. Nothing is skipped, so the key
  // handler sees the same token next.
  state = State::BlockMappingKey;
  emptyScalar(event, t->line);
  return true;
}

bool Parser::Impl::parseFlowSequenceEntry(Event& event, bool first) {
  if (first) skip();  // "["
  const Token* t = peek();
  if (t == nullptr) return false;
  if (!is(TokenKind::FlowSequenceEnd)) {
    if (!first) {
      if (!is(TokenKind::FlowEntry)) return fail(messages::kExpectedFlowSequenceEnd, t->line);
      skip();
      // The check for "]" is made again after the comma, which is why "[a, ]" has one entry and
      // not an empty second one.
      if ((t = peek()) == nullptr) return false;
    }
    if (is(TokenKind::Key)) {
      // "[a: b]": a mapping of one pair as an entry.
      state = State::FlowSequenceEntryMappingKey;
      // No state is pushed for this mapping: its key, value and end states follow one another and
      // lead back to FlowSequenceEntry. "[a: b]" thus gives SequenceStart, MappingStart, "a", "b",
      // MappingEnd, SequenceEnd.
      event = makeEvent(EventKind::MappingStart, t->line);
      skip();
      return true;
    }
    if (!is(TokenKind::FlowSequenceEnd)) {
      states.push_back(State::FlowSequenceEntry);
      return parseNode(event, false, false);
    }
  }
  state = pop();
  event = makeEvent(EventKind::SequenceEnd, t->line);
  skip();
  return true;
}

bool Parser::Impl::parseFlowSequenceEntryMappingKey(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  // The Key token is already used up, so a ":", "," or "]" here means the key itself is empty.
  if (!is(TokenKind::Value) && !is(TokenKind::FlowEntry) && !is(TokenKind::FlowSequenceEnd)) {
    states.push_back(State::FlowSequenceEntryMappingValue);
    return parseNode(event, false, false);
  }
  state = State::FlowSequenceEntryMappingValue;
  emptyScalar(event, t->line);
  return true;
}

bool Parser::Impl::parseFlowSequenceEntryMappingValue(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  if (is(TokenKind::Value)) {
    skip();
    if ((t = peek()) == nullptr) return false;
    if (!is(TokenKind::FlowEntry) && !is(TokenKind::FlowSequenceEnd)) {
      states.push_back(State::FlowSequenceEntryMappingEnd);
      return parseNode(event, false, false);
    }
  }
  // Reached both when there is no ":" and when nothing follows it, as in "[a: , b]". The comma or
  // bracket stays unread for the sequence.
  state = State::FlowSequenceEntryMappingEnd;
  emptyScalar(event, t->line);
  return true;
}

bool Parser::Impl::parseFlowSequenceEntryMappingEnd(Event& event) {
  const Token* t = peek();
  if (t == nullptr) return false;
  state = State::FlowSequenceEntry;
  // The pair has no closing token, so its end is made up here and the current token is left for
  // the sequence.
  event = makeEvent(EventKind::MappingEnd, t->line);
  return true;
}

bool Parser::Impl::parseFlowMappingKey(Event& event, bool first) {
  if (first) skip();  // "{"
  const Token* t = peek();
  if (t == nullptr) return false;
  if (!is(TokenKind::FlowMappingEnd)) {
    if (!first) {
      if (!is(TokenKind::FlowEntry)) return fail(messages::kExpectedFlowMappingEnd, t->line);
      skip();
      if ((t = peek()) == nullptr) return false;
    }
    if (is(TokenKind::Key)) {
      skip();
      if ((t = peek()) == nullptr) return false;
      // An explicit key with no content becomes an empty scalar. FlowMappingValue follows in both
      // cases and looks for the ":".
      if (!is(TokenKind::Value) && !is(TokenKind::FlowEntry) && !is(TokenKind::FlowMappingEnd)) {
        states.push_back(State::FlowMappingValue);
        return parseNode(event, false, false);
      }
      state = State::FlowMappingValue;
      emptyScalar(event, t->line);
      return true;
    }
    if (!is(TokenKind::FlowMappingEnd)) {
      // "{a}": a key with no ':' has an empty value.
      states.push_back(State::FlowMappingEmptyValue);
      // Comes here when the scanner gave no Key token. The state just pushed supplies the empty
      // value without looking for a ":".
      return parseNode(event, false, false);
    }
  }
  state = pop();
  event = makeEvent(EventKind::MappingEnd, t->line);
  skip();
  return true;
}

bool Parser::Impl::parseFlowMappingValue(Event& event, bool empty) {
  const Token* t = peek();
  if (t == nullptr) return false;
  // Nothing is skipped, so the "," or "}" after the lone key is still there for the key handler.
  // "{a}" gives MappingStart, "a", an empty scalar, MappingEnd.
  if (empty) {
    state = State::FlowMappingKey;
    emptyScalar(event, t->line);
    return true;
  }
  if (is(TokenKind::Value)) {
    skip();
    if ((t = peek()) == nullptr) return false;
    if (!is(TokenKind::FlowEntry) && !is(TokenKind::FlowMappingEnd)) {
      states.push_back(State::FlowMappingKey);
      return parseNode(event, false, false);
    }
  }
  // Covers a missing ":" and a ":" with no content, as in "{a: , b: c}". Either way the key gets
  // exactly one value event.
  state = State::FlowMappingKey;
  emptyScalar(event, t->line);
  return true;
}

}  // namespace document
