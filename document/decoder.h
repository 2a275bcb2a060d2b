// Value stage: turns nodes, handed over in document order by assembly, into
// one Value or into the settings mapping. Scalars are typed by their style
// and tag, mapping entries are stored as they complete (merge keys applied
// at their place), and keys follow the rule of their target.
//
// The first value problem is recorded and stops all further building; it is
// reported only by finish(), so that the caller can let a later syntax or
// assembly problem of the same document take its place. Type problems (into
// the settings mapping only) are gathered and reported together.
//
// Given an Arena, it builds the tree in the document's memory: collections
// and texts in the Arena, and strings that stand unchanged in the source text
// referring to it; both must then outlive the result. Without one, every
// Value owns its parts. The events of either structure stage (Parser through
// assembly, or LineParser) come here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/arena.h"
#include "document/node.h"
#include "document/problem.h"
#include "document/read_document.h"
#include "document/resolver.h"
#include "document/value.h"

namespace document {

// The decoder's scratch of Values: the few operations of a vector it needs,
// and one a vector lacks: letting go of the Values from a place on with no
// destructor run, once a collection has taken them (moved from, or moved as
// their bytes); a destructor each is a test each, for every Value read.
class ValueScratch {
 public:
  ValueScratch() = default;
  ValueScratch(const ValueScratch&) = delete;
  ValueScratch& operator=(const ValueScratch&) = delete;
  ValueScratch(ValueScratch&&) = delete;
  ValueScratch& operator=(ValueScratch&&) = delete;
  ~ValueScratch() {
    std::destroy(data_, end_);
    std::allocator<Value>().deallocate(data_, capacity());
  }

  // Pointers, as a vector keeps them: a Value put in is one store at end_.
  std::size_t size() const { return static_cast<std::size_t>(end_ - data_); }
  std::size_t capacity() const { return static_cast<std::size_t>(last_ - data_); }
  Value* data() { return data_; }
  Value* begin() { return data_; }
  Value* end() { return end_; }
  Value& operator[](std::size_t i) { return data_[i]; }
  Value& back() { return end_[-1]; }

  template <typename... Args>
  Value& emplaceBack(Args&&... args) {
    if (end_ == last_) grow();
    Value* made = ::new (end_) Value(std::forward<Args>(args)...);
    ++end_;
    return *made;
  }
  // Moves the Values as their bytes: a Value is whole in its sixteen, and
  // the old ones are let go unread.
  void reserve(std::size_t room) {
    if (room <= capacity()) return;
    const std::size_t count = size();
    Value* grown = std::allocator<Value>().allocate(room);
    if (count > 0) std::memcpy(static_cast<void*>(grown), static_cast<const void*>(data_), count * sizeof(Value));
    std::allocator<Value>().deallocate(data_, capacity());
    data_ = grown;
    end_ = grown + count;
    last_ = grown + room;
  }
  // Doubles the room, out of line: a Value put in saves no registers for it.
  [[gnu::noinline]] void grow() { reserve(capacity() == 0 ? 16 : capacity() * 2); }
  // Only ever to a size not above the present one.
  void shrink(std::size_t count) {
    if (count >= size()) return;
    std::destroy(data_ + count, end_);
    end_ = data_ + count;
  }
  void clear() { shrink(0); }
  // The Values from `from` on are let go with no destructor run: each was
  // moved from (which leaves nothing to free) or its bytes moved elsewhere.
  void forget(std::size_t from) { end_ = data_ + from; }

 private:
  Value* data_ = nullptr;
  Value* end_ = nullptr;
  Value* last_ = nullptr;
};

class Decoder {
 public:
  enum class Target : std::uint8_t { Value, Settings };

  explicit Decoder(Target target, Arena* storage = nullptr, std::string_view source = {},
                   ScalarPath scalarPath = ScalarPath::CommonFirst);

  // False once a value problem is recorded: nothing more is built.
  bool active() const { return !problem_.has_value(); }

  void scalar(const Node& node) {
    if (!node.tag.empty() || !takenOnCommonPath(node.text, node.plain)) scalarInGeneral(node);
  }
  // A scalar without tag or anchor, as the line parser gives them.
  void untaggedScalar(std::string_view text, bool plain, std::size_t line) {
    if (!takenOnCommonPath(text, plain)) untaggedInGeneral(text, plain, line);
  }
  void collectionStart(const Node& node);
  // A collection's start without tag or anchor, as the line parser gives
  // them: an item, or an entry's value, opens its frame at once while
  // nothing is read past (as collectionStart would); the rest through
  // collectionStart, its node made out of line.
  void untaggedCollectionStart(bool mapping, std::size_t line) {
    if (offCommonPath_ == 0 && !frames_.empty() && skipDepth_ == 0) {
      const Frame& frame = frames_.back();
      if (frame.kind == FrameKind::List || (frame.kind == FrameKind::Map && frame.slot == Slot::Value)) {
        return push(mapping ? FrameKind::Map : FrameKind::List, false, false);
      }
    }
    untaggedStartInGeneral(mapping, line);
  }
  void collectionEnd();
  // An alias at the current place, referring to target (a Scalar or a
  // collection start). True: the caller replays the target's nodes here.
  // False: the alias was settled without them (skipped, or a problem).
  bool alias(const Node& target);
  // An alias met inside the collection it refers to, still open then: a
  // problem where it is read (not inside a left-out entry).
  void aliasIntoItself(std::string_view name);
  // Records a value problem met outside the decoder; the first one stays.
  void fail(Problem problem);

  // The state between two entries of the root mapping, to go back to when
  // the rest of the text is read again by another structure stage. Taken
  // only there: at a root mapping that waits for its next key.
  struct Mark {
    std::size_t scratch = 0;
    std::size_t typeProblems = 0;
    bool active = true;
  };
  bool atRootKey() const {
    return frames_.size() == 1 && frames_[0].kind == FrameKind::Map && frames_[0].slot == Slot::Key &&
           skipDepth_ == 0 && (offCommonPath_ & kAliasKey) == 0;
  }
  Mark mark() const { return Mark{scratch_.size(), typeProblems_.size(), active()}; }
  // At a root key (atRootKey): the root mapping's entries read so far, key
  // and value in turn, to be stored in it at its end.
  std::span<Value> rootPairs() {
    return {scratch_.data() + frames_[0].scratchStart, scratch_.size() - frames_[0].scratchStart};
  }
  // Back to the mark: false when that cannot be, a value problem having
  // let go of what was built since.
  bool rollBack(const Mark& mark);

  // After the whole document: the recorded problem, or the result moved into
  // the target (left as it was when the text held no document).
  Status finish(Value& target);
  Status finish(SettingsMapping& target);

 private:
  enum class FrameKind : std::uint8_t { List, Map, MergeList };
  // What a mapping expects next.
  enum class Slot : std::uint8_t { Key, Value, MergeValue, SkipValue };

  struct Frame {
    FrameKind kind = FrameKind::List;
    Slot slot = Slot::Key;
    bool textKeys = false;     // keys become text (the settings mapping)
    bool mergeSource = false;  // a merged mapping: its entries join the parent's
    std::size_t scratchStart = 0;
    std::size_t blocksStart = 0;  // MergeList: its items' starts in mergeBlocks_
  };

  // The usual untagged scalar, an item or an entry's key or value while
  // nothing is read past, stored as scalarInGeneral would; false for the
  // rest (left untouched).
  bool takenOnCommonPath(std::string_view text, bool plain) {
    // No test of active(): a value problem empties frames_.
    if (offCommonPath_ != 0 || frames_.empty() || skipDepth_ > 0) return false;
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::Map) {
      if (frame.slot == Slot::Value) {
        frame.slot = Slot::Key;
      } else {
        // "<<" may be a merge key: the general path decides.
        // Two byte compares: a compare call here would take the text's
        // address, and with it a stack guard into every caller.
        if (frame.slot != Slot::Key || (plain && text.size() == 2 && text[0] == '<' && text[1] == '<')) return false;
        frame.slot = Slot::Value;
        if (frame.textKeys) {
          appendText(plain && isNullWord(text) ? std::string_view() : text);
          return true;
        }
      }
    } else if (frame.kind != FrameKind::List) {
      return false;
    }
    // One place for the item, the key and the value alike.
    appendUntagged(text, plain);
    return true;
  }
  void scalarInGeneral(const Node& node);
  // The same for an untagged scalar, its node made here: out of line, so
  // that the common path has no node on its stack.
  void untaggedInGeneral(std::string_view text, bool plain, std::size_t line);
  [[gnu::noinline]] void untaggedStartInGeneral(bool mapping, std::size_t line);
  // Appends the scalar's Value where the innermost collection collects them.
  void appendUntagged(std::string_view text, bool plain) {
    if (plain && (text.empty() || mayResolvePlain(text))) {
      appendResolved(text);
    } else {
      appendText(text);
    }
  }
  // The same for a plain text that may resolve to something other than a
  // string.
  void appendResolved(std::string_view text);
  // Its general steps, out of line: the texts resolved in line then cost
  // no registers saved for them.
  [[gnu::noinline]] void appendResolvedInGeneral(std::string_view text);
  bool skipping(bool isStart);
  // A cheap test that rules skipping() out on the common path.
  bool mayBeSkipping() const { return skipDepth_ > 0 || (!frames_.empty() && frames_.back().slot == Slot::SkipValue); }
  void push(FrameKind kind, bool textKeys, bool mergeSource);
  // A finished collection's Value, stored where it belongs: in line as an
  // item or an entry's value (off for ScalarPath::GeneralOnly, which
  // checkShortcuts holds it to), the rest (the root, a key) by
  // deliverInGeneral.
  void deliver(Value&& value) {
    if (offCommonPath_ == 0 && !frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.kind == FrameKind::List || (frame.kind == FrameKind::Map && frame.slot == Slot::Value)) {
        frame.slot = Slot::Key;
        scratch_.emplaceBack(std::move(value));
        return;
      }
    }
    deliverInGeneral(std::move(value));
  }
  void deliverInGeneral(Value&& value);
  void deliverSkipped();
  void keyScalar(Frame& frame, const Node& node, bool fromAlias);
  void appendScalar(const Node& node);
  void rootScalar(const Node& node);
  void closeMergeSequence(const Frame& frame);
  // Appends a string of text, stored where the tree is built: short ones sit
  // in their Value wherever that is, and are made in place in the scratch.
  void appendText(std::string_view text) {
    if (text.size() > Value::kInlineCapacity) return appendLongText(text);
    if (scratch_.size() == scratch_.capacity()) growScratch();
    // There is room now: no grow path here, so no registers to save for it.
    if (scratch_.size() == scratch_.capacity()) __builtin_unreachable();
    scratch_.emplaceBack(Value::kString, text);
  }
  void growScratch() { scratch_.grow(); }
  // A string too long to sit in its Value: owned by it, or stored.
  void appendLongText(std::string_view text);
  Value storedText(std::string_view text);
  // Where a text stands for good: in the source when it is part of it, else
  // a copy in the storage.
  std::string_view storedBytes(std::string_view text);
  // The Value just put at the end of the scratch, its string moved to where
  // the tree is built.
  void placeLast();
  Value takeSequence(std::size_t start);
  // room: entries to make room for beyond those taken.
  Mapping takeMapping(std::size_t start, std::size_t room = 0);
  // The same into a mapping made already (where it is to live).
  void takeMappingInto(Mapping& mapping, std::size_t start, std::size_t room = 0);
  void typeProblem(const Node& node, std::string_view typeName);

  Target target_;
  Arena* storage_;
  std::string_view source_;
  std::vector<Frame> frames_;
  // Children of every open collection, innermost last; a mapping's are
  // key, value, key, value ... in the order they are to be stored.
  ValueScratch scratch_;
  std::vector<std::size_t> mergeBlocks_;
  // Depth inside a subtree that is read past (a left-out entry).
  std::size_t skipDepth_ = 0;
  // Why a scalar does not take the common path, as bits, so that one test
  // rules both out: kAliasKey while the node about to arrive replays an
  // alias written as a key (it is never a merge key, whatever its text), and
  // kGeneralOnly throughout for ScalarPath::GeneralOnly.
  static constexpr std::uint8_t kAliasKey = 1;
  static constexpr std::uint8_t kGeneralOnly = 2;
  std::uint8_t offCommonPath_ = 0;
  void setAliasKey(bool on) {
    offCommonPath_ = static_cast<std::uint8_t>(on ? offCommonPath_ | kAliasKey : offCommonPath_ & ~kAliasKey);
  }

  bool haveRoot_ = false;
  bool rootIsNull_ = false;
  Value root_;
  std::optional<Mapping> settingsRoot_;
  std::optional<Problem> problem_;
  std::vector<std::string> typeProblems_;
};

}  // namespace document
