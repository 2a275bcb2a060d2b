#include "document/decoder.h"

#include <iterator>
#include <span>
#include <utility>

#include "document/base64.h"
#include "document/lies_within.h"
#include "document/message_format.h"
#include "document/messages.h"
#include "document/resolver.h"

namespace document {
namespace {

Problem valueProblem(std::string text) { return Problem{Stage::Value, 0, std::move(text)}; }

Problem mergeProblem() { return valueProblem(std::string(messages::kMergeValue)); }

// An untagged "<<" merges when written plain, while a quoted one is an ordinary key. With either
// of the two tags the style no longer matters.
bool isMergeKey(const Node& node) {
  if (node.text != "<<") return false;
  return (node.tag.empty() && node.plain) || node.tag == kTagNonSpecific || node.tag == kTagMerge;
}

// A scalar that is a string of its own text without asking the resolver:
// quoted, block and "!"-tagged scalars, and plain texts that cannot resolve.
bool isPlainString(const Node& node) {
  // An empty plain text is kept from counting as a string here, so that it reaches the resolver.
  if (node.tag.empty()) return !node.plain || (!node.text.empty() && !mayResolvePlain(node.text));
  return node.tag == kTagNonSpecific;
}

// An explicitly tagged scalar through the tag check, a !!binary text
// decoded into the string of its bytes.
Result<Resolved> resolveTagged(const Node& node) {
  Result<Resolved> resolved = resolveScalar(node.tag, node.text);
  if (!resolved || resolved.value().tag != kTagBinary) return resolved;
  Result<std::string> bytes = decodeBinary(node.text);
  if (!bytes) return bytes.problem();
  // The bytes replace the value but the tag stays, because keyText still tells binary keys apart
  // by it.
  resolved.value().value = Value::string(bytes.value());
  return resolved;
}

// A scalar into a Value: strings as above; plain untagged ones are
// resolved; other tags are checked, and !!binary decoded.
Status readScalar(const Node& node, Value& out) {
  if (isPlainString(node)) {
    out = Value::string(node.text);
    return Status::success();
  }
  if (node.tag.empty() && node.plain) {
    out = resolvePlain(node.text);
    return Status::success();
  }
  Result<Resolved> resolved = resolveTagged(node);
  if (!resolved) return resolved.problem();
  // A timestamp passes the tag check but is kept as the string that was written.
  out = resolved.value().tag == kTagTimestamp ? Value::string(node.text) : std::move(resolved.value().value);
  return Status::success();
}

// A scalar key of the settings mapping, as a string Value: null keys become
// "", !!binary keys their bytes, every other key its own text; tags are
// still checked.
Status keyText(const Node& node, Value& out) {
  // An untagged key is not resolved, so 0x10 stays the text "0x10". Only a plain null word turns
  // into the empty string; a quoted one keeps its text.
  if (node.tag.empty()) {
    out = Value::string(node.plain && isNullWord(node.text) ? std::string_view() : node.text);
    return Status::success();
  }
  if (node.tag == kTagNonSpecific) {
    out = Value::string(node.text);
    return Status::success();
  }
  Result<Resolved> resolved = resolveTagged(node);
  if (!resolved) return resolved.problem();
  const std::string_view tag = resolved.value().tag;
  if (tag == kTagBinary) {
    out = std::move(resolved.value().value);
  } else {
    // The resolved value served for the tag check and is dropped: !!int 0x10 gives the key "0x10".
    out = Value::string(tag == kTagNull ? std::string_view() : node.text);
  }
  return Status::success();
}

}  // namespace

Decoder::Decoder(Target target, Arena* storage, std::string_view source, ScalarPath scalarPath)
    : target_(target),
      storage_(storage),
      source_(source),
      offCommonPath_(scalarPath == ScalarPath::GeneralOnly ? kGeneralOnly : 0) {
  frames_.reserve(64);
  scratch_.reserve(1024);
}

std::string_view Decoder::storedBytes(std::string_view text) {
  return liesWithin(text, source_) ? text : storage_->store(text);
}

Value Decoder::storedText(std::string_view text) { return Value::storedString(storedBytes(text)); }

void Decoder::appendLongText(std::string_view text) {
  if (storage_ == nullptr) {
    scratch_.emplaceBack(Value::kString, text);
  } else {
    scratch_.emplaceBack(Value::kStored, storedBytes(text));
  }
}

void Decoder::placeLast() {
  Value& last = scratch_.back();
  // Numbers and short strings hold no heap string and stay as they are. Otherwise the new Value is
  // complete before the assignment lets go of the old string.
  if (storage_ != nullptr && last.ownsHeapString()) last = storedText(last.asString());
}

bool Decoder::rollBack(const Mark& mark) {
  // The root mapping must still be open.
  if (mark.active != active() || frames_.empty()) return false;
  // Whatever was opened after the mark lies above the root frame; a merge
  // list is never the root.
  frames_.resize(1);
  frames_[0].slot = Slot::Key;
  scratch_.shrink(mark.scratch);
  mergeBlocks_.resize(frames_[0].blocksStart);
  typeProblems_.resize(mark.typeProblems);
  skipDepth_ = 0;
  return true;
}

// Clearing the frames invalidates any Frame reference a caller holds, so a caller must not touch
// its frame after this. The stage and line of a problem from outside are overwritten too.
void Decoder::fail(Problem problem) {
  if (problem_) return;
  problem.stage = Stage::Value;
  problem.line = 0;
  problem_ = std::move(problem);
  // Nothing built so far is used: let it go now.
  frames_.clear();
  scratch_.clear();
  mergeBlocks_.clear();
}

// Unlike fail(), this leaves the decoder active, so that further type problems can be gathered.
// The caller must still settle the node, by reading past its subtree or moving the slot.
void Decoder::typeProblem(const Node& node, std::string_view typeName) {
  std::string tag;
  std::string shown;
  if (node.kind == NodeKind::SequenceStart) {
    tag = "!!seq";
  } else if (node.kind == NodeKind::MappingStart) {
    tag = "!!map";
  } else {
    if (!node.tag.empty()) {
      tag = shortTag(node.tag);
    } else if (node.plain) {
      tag = shortTag(resolvedTagOfPlain(node.text));
    } else {
      tag = shortTag(kTagStr);
    }
    shown = " `";
    // A text of 11 bytes is cut to its first 7 and three dots; one of 10 is shown whole.
    if (node.text.size() > 10) {
      shown += node.text.substr(0, 7);
      shown += "...";
    } else {
      shown += node.text;
    }
    shown += '`';
  }
  // Node lines count from 0, the message from 1.
  typeProblems_.push_back(
      fillMessage(messages::kCannotUnmarshal, {std::to_string(node.line + 1), tag, shown, typeName}));
}

// A node that begins where it is read past: inside a left-out subtree, or as
// the value of a left-out entry.
bool Decoder::skipping(bool isStart) {
  if (skipDepth_ > 0) {
    // Counts the nested start so that its own end does not finish the skip; collectionEnd() counts
    // back down.
    if (isStart) ++skipDepth_;
    return true;
  }
  // Only a mapping's slot is ever SkipValue.
  if (!frames_.empty() && frames_.back().slot == Slot::SkipValue) {
    if (isStart) {
      // The slot stays SkipValue while the subtree is read past, and the matching end moves it on.
      // A scalar or alias is complete at once, so its slot moves right here.
      skipDepth_ = 1;
    } else {
      deliverSkipped();
    }
    return true;
  }
  return false;
}

void Decoder::deliverSkipped() {
  if (frames_.empty() || frames_.back().kind != FrameKind::Map) return;
  Frame& frame = frames_.back();
  // A left-out key takes its value with it. For the settings entry ? [a] : {b: c}, the end of the
  // sequence turns Key into SkipValue, and the end of the mapping turns that back into Key.
  frame.slot = frame.slot == Slot::Key ? Slot::SkipValue : Slot::Key;
}

void Decoder::push(FrameKind kind, bool textKeys, bool mergeSource) {
  Frame frame{kind};
  frame.textKeys = textKeys;
  frame.mergeSource = mergeSource;
  // Whatever lies below these two starts belongs to enclosing frames and must stay untouched until
  // this one closes.
  frame.scratchStart = scratch_.size();
  frame.blocksStart = mergeBlocks_.size();
  frames_.push_back(frame);
}

void Decoder::deliverInGeneral(Value&& value) {
  if (frames_.empty()) {
    haveRoot_ = true;
    root_ = std::move(value);
    return;
  }
  Frame& frame = frames_.back();
  if (frame.kind == FrameKind::List) {
    scratch_.emplaceBack(std::move(value));
    return;
  }
  if (frame.kind != FrameKind::Map) return;
  if (frame.slot == Slot::Key) {
    if (!value.isScalar()) {
      fail(valueProblem(fillMessage(messages::kInvalidMapKey, {valueNotation(value)})));
      return;
    }
    frame.slot = Slot::Value;
  } else {
    frame.slot = Slot::Key;
  }
  scratch_.emplaceBack(std::move(value));
}

void Decoder::keyScalar(Frame& frame, const Node& node, bool fromAlias) {
  if (!fromAlias && isMergeKey(node)) {
    frame.slot = Slot::MergeValue;
    return;
  }
  frame.slot = Slot::Value;
  if (frame.textKeys && node.tag.empty()) {
    appendText(node.plain && isNullWord(node.text) ? std::string_view() : node.text);
    return;
  }
  if (!frame.textKeys) return appendScalar(node);
  const Status status = keyText(node, scratch_.emplaceBack());
  if (!status) return fail(status.problem());
  placeLast();
}

// A plain text that reads as a string goes in as any other text does,
// never made into a Value of its own first.
void Decoder::appendResolved(std::string_view text) {
  if (!text.empty()) {
    if (scratch_.size() == scratch_.capacity()) growScratch();
    // As in appendText: there is room, and no grow path here.
    if (scratch_.size() == scratch_.capacity()) __builtin_unreachable();
    const CommonPlain common = resolveCommonPlain(text, [this](auto... made) { scratch_.emplaceBack(made...); });
    if (common == CommonPlain::Made) return;
    if (common == CommonPlain::Text) return appendText(text);
  }
  appendResolvedInGeneral(text);
}

void Decoder::appendResolvedInGeneral(std::string_view text) {
  bool isString = false;
  Value value = resolvePlainScalar(text, isString);
  if (isString) return appendText(text);
  scratch_.emplaceBack(std::move(value));
}

void Decoder::appendScalar(const Node& node) {
  if (node.tag.empty()) return appendUntagged(node.text, node.plain);
  if (node.tag == kTagNonSpecific) return appendText(node.text);
  const Status status = readScalar(node, scratch_.emplaceBack());
  if (!status) return fail(status.problem());
  placeLast();
}

// The settings accept a null as their whole document; another scalar is a type problem. A tagged
// scalar is checked first, so a text that does not fit its tag is reported as a value problem
// instead.
void Decoder::rootScalar(const Node& node) {
  haveRoot_ = true;
  bool isNull = false;
  if (node.tag.empty() && node.plain) {
    isNull = resolvedTagOfPlain(node.text) == kTagNull;
  } else if (!node.tag.empty()) {
    Value value;
    const Status status = readScalar(node, value);
    if (!status) return fail(status.problem());
    isNull = value.isNull();
  }
  if (isNull) {
    rootIsNull_ = true;
    return;
  }
  typeProblem(node, messages::kSettingsTypeName);
}

void Decoder::scalarInGeneral(const Node& node) {
  const bool fromAlias = (offCommonPath_ & kAliasKey) != 0;
  setAliasKey(false);
  if (!active() || (mayBeSkipping() && skipping(false))) return;
  if (frames_.empty()) {
    if (target_ == Target::Settings) return rootScalar(node);
    Value value;
    const Status status = readScalar(node, value);
    if (!status) return fail(status.problem());
    return deliver(std::move(value));
  }
  Frame& frame = frames_.back();
  if (frame.kind == FrameKind::MergeList) return fail(mergeProblem());
  if (frame.kind == FrameKind::Map) {
    if (frame.slot == Slot::Key) return keyScalar(frame, node, fromAlias);
    if (frame.slot == Slot::MergeValue) return fail(mergeProblem());
    frame.slot = Slot::Key;
  }
  appendScalar(node);
}

void Decoder::untaggedInGeneral(std::string_view text, bool plain, std::size_t line) {
  Node node;
  node.plain = plain;
  node.line = line;
  node.text = text;
  scalarInGeneral(node);
}

void Decoder::untaggedStartInGeneral(bool mapping, std::size_t line) {
  Node node;
  node.kind = mapping ? NodeKind::MappingStart : NodeKind::SequenceStart;
  node.line = line;
  collectionStart(node);
}

void Decoder::collectionStart(const Node& node) {
  setAliasKey(false);
  if (!active() || skipping(true)) return;
  const bool isMapping = node.kind == NodeKind::MappingStart;
  const FrameKind kind = isMapping ? FrameKind::Map : FrameKind::List;
  if (frames_.empty()) {
    haveRoot_ = true;
    if (target_ == Target::Value) return push(kind, false, false);
    if (isMapping) return push(FrameKind::Map, true, false);
    typeProblem(node, messages::kSettingsTypeName);
    skipDepth_ = 1;
    return;
  }
  Frame& frame = frames_.back();
  const bool textKeys = frame.textKeys;
  if (frame.kind == FrameKind::MergeList) {
    if (!isMapping) return fail(mergeProblem());
    mergeBlocks_.push_back(scratch_.size());
    return push(FrameKind::Map, textKeys, true);
  }
  if (frame.kind == FrameKind::Map) {
    if (frame.slot == Slot::MergeValue) {
      return push(isMapping ? FrameKind::Map : FrameKind::MergeList, textKeys, isMapping);
    }
    if (frame.slot == Slot::Key && textKeys) {
      typeProblem(node, messages::kStringTypeName);
      skipDepth_ = 1;
      return;
    }
  }
  push(kind, false, false);
}

bool Decoder::alias(const Node& target) {
  if (!active() || skipping(false)) return false;
  if (frames_.empty()) return true;
  Frame& frame = frames_.back();
  const bool toMapping = target.kind == NodeKind::MappingStart;
  if (frame.kind == FrameKind::MergeList) {
    if (!toMapping) fail(mergeProblem());
    return toMapping;
  }
  if (frame.kind == FrameKind::Map) {
    if (frame.slot == Slot::MergeValue) {
      if (!toMapping) fail(mergeProblem());
      return toMapping;
    }
    if (frame.slot == Slot::Key) {
      if (frame.textKeys && target.kind != NodeKind::Scalar) {
        typeProblem(target, messages::kStringTypeName);
        frame.slot = Slot::SkipValue;
        return false;
      }
      setAliasKey(true);
    }
  }
  return true;
}

void Decoder::aliasIntoItself(std::string_view name) {
  setAliasKey(false);
  if (!active() || skipping(false)) return;
  fail(valueProblem(fillMessage(messages::kAnchorContainsItself, {name})));
}

void Decoder::collectionEnd() {
  if (!active()) return;
  if (skipDepth_ > 0) {
    if (--skipDepth_ == 0) deliverSkipped();
    return;
  }
  if (frames_.empty()) return;
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.kind == FrameKind::List) return deliver(takeSequence(frame.scratchStart));
  if (frame.kind == FrameKind::Map) {
    // A key without its value keeps the pairs aligned with a null.
    if (frame.slot == Slot::Value) scratch_.emplaceBack();
    if (frame.slot == Slot::MergeValue) return fail(mergeProblem());
  }
  if (frame.kind == FrameKind::MergeList) closeMergeSequence(frame);
  if (frame.kind == FrameKind::MergeList || frame.mergeSource) {
    // The merged entries stay in the scratch, where the parent mapping takes
    // them as if they were written at the merge key.
    if (!frames_.empty() && frames_.back().kind == FrameKind::Map) frames_.back().slot = Slot::Key;
    return;
  }
  if (frames_.empty() && target_ == Target::Settings) {
    settingsRoot_.emplace(takeMapping(frame.scratchStart, SettingsMapping::kRoomToAdd));
    return;
  }
  if (storage_ == nullptr) return deliver(Value::mapping(takeMapping(frame.scratchStart)));
  // Made where it is to live, with room for its pairs, and filled there: no
  // mapping moved, and no growth through the resource's virtual calls.
  Mapping* mapping = storage_->make<Mapping>(*storage_, (scratch_.size() - frame.scratchStart) / 2);
  takeMappingInto(*mapping, frame.scratchStart);
  deliver(Value::storedMapping(mapping));
}

// The items of a merged sequence apply from the last to the first, so that
// an earlier item's entry wins: reverse the order of their blocks of pairs.
void Decoder::closeMergeSequence(const Frame& frame) {
  const std::size_t blockCount = mergeBlocks_.size() - frame.blocksStart;
  if (blockCount > 1) {
    std::vector<Value> reordered;
    reordered.reserve(scratch_.size() - frame.scratchStart);
    std::size_t blockEnd = scratch_.size();
    for (std::size_t i = mergeBlocks_.size(); i-- > frame.blocksStart;) {
      const std::size_t blockStart = mergeBlocks_[i];
      for (std::size_t j = blockStart; j < blockEnd; ++j) reordered.push_back(std::move(scratch_[j]));
      blockEnd = blockStart;
    }
    std::move(reordered.begin(), reordered.end(), scratch_.begin() + frame.scratchStart);
  }
  mergeBlocks_.resize(frame.blocksStart);
}

Value Decoder::takeSequence(std::size_t start) {
  const auto from = std::make_move_iterator(scratch_.begin() + start);
  const auto to = std::make_move_iterator(scratch_.end());
  Value items = storage_ == nullptr ? Value::sequence(Sequence(from, to))
                                    : Value::storedSequence(storage_->make<Sequence>(from, to, storage_));
  // Every item was moved from.
  scratch_.forget(start);
  return items;
}

Mapping Decoder::takeMapping(std::size_t start, std::size_t room) {
  Mapping mapping = storage_ == nullptr ? Mapping() : Mapping(storage_);
  takeMappingInto(mapping, start, room);
  return mapping;
}

void Decoder::takeMappingInto(Mapping& mapping, std::size_t start, std::size_t room) {
  if (room > 0) mapping.reserve((scratch_.size() - start) / 2 + room);
  mapping.takePairs(std::span<Value>(scratch_.data() + start, scratch_.size() - start));
  // takePairs moved every one of them, their count even (collectionEnd
  // gives a key without its value a null).
  scratch_.forget(start);
}

Status Decoder::finish(Value& target) {
  if (problem_) return *problem_;
  // Moves the root out, so the result can be fetched once. Without a document, target keeps what
  // it had.
  if (haveRoot_ && frames_.empty()) target = std::move(root_);
  return Status::success();
}

Status Decoder::finish(SettingsMapping& target) {
  // A value problem takes precedence over gathered type problems, even those met before it.
  if (problem_) return *problem_;
  if (!typeProblems_.empty()) {
    std::string text(messages::kUnmarshalErrors);
    for (const std::string& line : typeProblems_) {
      text += "\n  ";
      text += line;
    }
    // The line is 0 because each gathered text already names its own.
    return Problem{Stage::Type, 0, std::move(text)};
  }
  if (!haveRoot_ || !frames_.empty()) return Status::success();
  if (rootIsNull_) {
    target.makeNull();
  } else {
    // settingsRoot_ is set here: with a root, no problem and no open frame, the document was
    // either a null or a mapping that has closed.
    target.takeRoot(std::move(*settingsRoot_));
  }
  return Status::success();
}

}  // namespace document
