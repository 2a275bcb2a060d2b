/*
 * Builds values from events on one stack of items shared by all open collections. Opening a
 * collection records a frame with the stack's height; its scalars and finished children pile up
 * above that, and closing moves them out into one Sequence or Mapping, which deliver() hands to
 * the enclosing frame or keeps as the root. Once something is declined, later input is ignored, so
 * built() is to be asked before finish().
 */
#include "document/simple_builder.h"

#include <iterator>
#include <span>
#include <utility>

#include "document/resolver.h"

namespace document {

SimpleBuilder::SimpleBuilder(bool intoSettings) : intoSettings_(intoSettings) {
  frames_.reserve(64);
  scratch_.reserve(1024);
}

void SimpleBuilder::take(const Event& event) {
  // A declined collection pushed no frame, so its end event would pop a frame that belongs to an
  // outer one or is not there.
  if (declined_) return;
  switch (event.kind) {
    case EventKind::Scalar:
      takeScalar(event.text, event.plain, event.line);
      break;
    case EventKind::MappingStart:
      open(true);
      break;
    case EventKind::SequenceStart:
      open(false);
      break;
    case EventKind::MappingEnd:
      closeMapping();
      break;
    case EventKind::SequenceEnd:
      closeSequence();
      break;
    default:
      break;
  }
}

void SimpleBuilder::open(bool mapping) {
  if (frames_.empty()) {
    // Into the settings, any root but a mapping is a type problem, whose
    // report is the general stage's.
    if (intoSettings_ && !mapping) {
      declined_ = true;
      return;
    }
    frames_.push_back({mapping, intoSettings_, true, scratch_.size()});
    return;
  }
  // A collection as a key is the general stage's too (the quicker parser
  // writes none).
  if (frames_.back().mapping && frames_.back().keyNext) {
    declined_ = true;
    return;
  }
  frames_.push_back({mapping, false, true, scratch_.size()});
}

void SimpleBuilder::takeScalar(std::string_view text, bool plain, std::size_t /*line*/) {
  if (declined_) return;
  if (frames_.empty()) {
    declined_ = true;  // a root scalar: the quicker parser gives none
    return;
  }
  Frame& frame = frames_.back();
  if (frame.mapping) {
    const bool isKey = frame.keyNext;
    frame.keyNext = !isKey;
    if (isKey && frame.textKeys) {
      // A plain null word as a settings key becomes the empty text; quoted, the same word stays as
      // written.
      scratch_.emplace_back(Value::kString, plain && isNullWord(text) ? std::string_view() : text);
      return;
    }
  }
  // Keys of other mappings are typed as values are.
  if (!plain || (!text.empty() && !mayResolvePlain(text))) {
    scratch_.emplace_back(Value::kString, text);
  } else {
    scratch_.push_back(resolvePlain(text));
  }
}

void SimpleBuilder::closeSequence() {
  const std::size_t start = frames_.back().start;
  frames_.pop_back();
  // The items are erased before deliver(), which puts the finished sequence where they began: with
  // a key at 0 and items at 1 to 3, the sequence lands at 1 as that key's value.
  const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(start);
  Sequence items(std::make_move_iterator(first), std::make_move_iterator(scratch_.end()));
  scratch_.erase(first, scratch_.end());
  deliver(Value::sequence(std::move(items)));
}

void SimpleBuilder::closeMapping() {
  const Frame frame = frames_.back();
  frames_.pop_back();
  // A key without its value keeps the pairs aligned with a null.
  if (!frame.keyNext) scratch_.emplace_back();
  const std::span<Value> pairs(scratch_.data() + frame.start, scratch_.size() - frame.start);
  Mapping mapping;
  const bool settingsRoot = frames_.empty() && intoSettings_;
  if (settingsRoot) mapping.reserve(pairs.size() / 2 + SettingsMapping::kRoomToAdd);
  mapping.takePairs(pairs);
  // takePairs() works through a span into scratch_, so the erase has to wait until it is done.
  scratch_.erase(scratch_.begin() + static_cast<std::ptrdiff_t>(frame.start), scratch_.end());
  if (settingsRoot) {
    haveRoot_ = true;
    settingsRoot_ = std::move(mapping);
    return;
  }
  deliver(Value::mapping(std::move(mapping)));
}

void SimpleBuilder::deliver(Value&& value) {
  if (frames_.empty()) {
    haveRoot_ = true;
    root_ = std::move(value);
    return;
  }
  Frame& frame = frames_.back();
  // Collections are declined as keys, so this one is a value and a key comes next.
  if (frame.mapping) frame.keyNext = !frame.keyNext;
  scratch_.push_back(std::move(value));
}

void SimpleBuilder::finish(Value& target) {
  if (haveRoot_ && frames_.empty()) target = std::move(root_);
}

void SimpleBuilder::finish(SettingsMapping& target) {
  if (haveRoot_ && frames_.empty()) target.takeRoot(std::move(settingsRoot_));
}

}  // namespace document
