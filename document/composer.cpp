#include "document/composer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/limits.h"
#include "document/message_format.h"
#include "document/messages.h"
#include "document/node.h"

namespace document {
namespace {

Problem assemblyProblem(std::string text) { return Problem{Stage::Assembly, 0, std::move(text)}; }

// How many bytes aliases may copy ahead of the text's own nodes before
// expansion waits for the end of the document.
constexpr std::uint64_t kEagerCopies = std::uint64_t{1} << 20;

// What a node holds once read: its text and its place in the tree.
std::uint64_t heldBytes(const Node& node) { return kHeldBytesPerNode + node.text.size(); }

class Composer {
 public:
  Composer(EventSource& source, std::size_t textBytes, Decoder& decoder)
      : source_(source), decoder_(decoder), budget_(expansionBound(textBytes)) {}

  // Goes on after entries that the decoder holds already.
  void resume(std::uint64_t heldBefore) {
    total_ = heldBefore;
    written_ = heldBefore;
    rootHandedOn_ = true;
  }

  Status run() {
    if (total_ > budget_) return budgetProblem();
    for (;;) {
      Result<Event> next = source_.next();
      if (!next) return next.problem();
      const Event& event = next.value();
      Status status;
      switch (event.kind) {
        case EventKind::StreamStart:
        case EventKind::DocumentStart: break;
        case EventKind::StreamEnd:
        case EventKind::DocumentEnd: finish(); return Status::success();
        case EventKind::Scalar: status = scalar(event); break;
        case EventKind::SequenceStart:
        case EventKind::MappingStart: status = collectionStart(event); break;
        case EventKind::SequenceEnd:
        case EventKind::MappingEnd: collectionEnd(); break;
        case EventKind::Alias: status = alias(event); break;
      }
      if (!status) return status;
    }
  }

 private:
  // One definition of an anchor name; a later one of the same name takes
  // over for the aliases after it.
  struct Anchor {
    std::uint32_t node = 0;   // its first node in record_
    std::uint64_t size = 0;   // bytes held once every alias in it is expanded
    std::uint32_t depth = 0;  // collection levels once expanded
    bool open = false;        // a collection not closed yet
  };

  struct OpenCollection {
    std::uint64_t totalAtStart = 0;
    std::uint32_t deepestChild = 0;
    std::uint32_t anchor = kNone;    // index in anchors_
    std::uint32_t recorded = kNone;  // index in record_
  };

  static constexpr std::uint32_t kNone = 0xffffffffu;

  // The next recorded node to replay and the end of its range.
  struct Cursor {
    std::uint32_t next;
    std::uint32_t end;
  };

  bool recording(const Event& event) const { return deferring() || openAnchors_ > 0 || !event.anchor.empty(); }

  std::uint32_t record(const Node& node) {
    record_.push_back(node);
    return static_cast<std::uint32_t>(record_.size() - 1);
  }

  std::uint32_t define(std::string_view name, std::uint32_t node, std::uint64_t size, bool open) {
    anchors_.push_back(Anchor{node, size, 0, open});
    const auto index = static_cast<std::uint32_t>(anchors_.size() - 1);
    names_[name] = index;
    return index;
  }

  // Counts the bytes the tree will hold after expansion; false past the
  // budget, which is refused before anything is expanded.
  bool count(std::uint64_t bytes) {
    total_ += bytes;
    return total_ <= budget_;
  }

  Problem budgetProblem() const {
    return assemblyProblem(fillMessage(messages::kAliasExpansionTooLarge, {std::to_string(budget_)}));
  }

  void noteChildDepth(std::uint32_t depth) {
    if (!open_.empty()) open_.back().deepestChild = std::max(open_.back().deepestChild, depth);
  }

  Status scalar(const Event& event) {
    const Node node = nodeOf(event, NodeKind::Scalar);
    const std::uint64_t held = heldBytes(node);
    written_ += held;
    if (!count(held)) return budgetProblem();
    if (recording(event)) {
      const std::uint32_t index = record(node);
      if (!event.anchor.empty()) define(event.anchor, index, held, false);
    }
    if (!deferring()) decoder_.scalar(node);
    return Status::success();
  }

  Status collectionStart(const Event& event) {
    if (open_.size() + 1 > kMaxNestingDepth) return assemblyProblem(std::string(messages::kNestingTooDeep));
    const Node node =
        nodeOf(event, event.kind == EventKind::SequenceStart ? NodeKind::SequenceStart : NodeKind::MappingStart);
    const std::uint64_t held = heldBytes(node);
    written_ += held;
    if (!count(held)) return budgetProblem();
    OpenCollection open;
    open.totalAtStart = total_ - held;
    if (recording(event)) {
      open.recorded = record(node);
      if (!event.anchor.empty()) {
        open.anchor = define(event.anchor, open.recorded, held, true);
        ++openAnchors_;
      }
    }
    open_.push_back(open);
    if (rootHandedOn_) {
      rootHandedOn_ = false;
    } else if (!deferring()) {
      decoder_.collectionStart(node);
    }
    return Status::success();
  }

  void collectionEnd() {
    if (open_.empty()) return;
    const OpenCollection open = open_.back();
    open_.pop_back();
    const std::uint32_t depth = open.deepestChild + 1;
    noteChildDepth(depth);
    if (open.recorded != kNone || deferring()) {
      Node end;
      end.kind = NodeKind::End;
      record(end);
      if (open.recorded != kNone) record_[open.recorded].link = static_cast<std::uint32_t>(record_.size());
    }
    if (open.anchor != kNone) {
      Anchor& anchor = anchors_[open.anchor];
      anchor.size = total_ - open.totalAtStart;
      anchor.depth = depth;
      anchor.open = false;
      --openAnchors_;
    }
    if (!deferring()) decoder_.collectionEnd();
  }

  // Aliases are expanded where they stand while their copies stay small
  // beside the document itself. Past that, the rest of the document is only
  // recorded and handed to the decoder once it has assembled within the
  // bounds, so that an alias bomb is refused before its copies are made.
  Status alias(const Event& event) {
    const auto found = names_.find(event.text);
    if (found == names_.end()) {
      return assemblyProblem(fillMessage(messages::kUnknownAnchor, {event.text}));
    }
    const Anchor anchor = anchors_[found->second];
    Node node = nodeOf(event, NodeKind::Alias);
    if (anchor.open) {
      // The alias lies inside the collection it refers to: a value problem,
      // so any later syntax problem of the document still outranks it.
      node.link = kOpenTarget;
    } else {
      if (open_.size() + anchor.depth > kMaxNestingDepth) {
        return assemblyProblem(std::string(messages::kNestingTooDeep));
      }
      node.link = anchor.node;
      noteChildDepth(anchor.depth);
    }
    const std::uint64_t size = anchor.open ? kHeldBytesPerNode : anchor.size;
    if (!count(size)) return budgetProblem();
    if (!deferring() && copied_ + size > written_ + kEagerCopies) {
      deferFrom_ = static_cast<std::uint32_t>(record_.size());
    }
    if (deferring() || openAnchors_ > 0) record(node);
    if (deferring()) return Status::success();
    copied_ += size;
    if (anchor.open) {
      decoder_.aliasIntoItself(event.text);
    } else if (decoder_.alias(record_[anchor.node])) {
      replay(anchor.node, extentEnd(anchor.node));
    }
    return Status::success();
  }

  bool deferring() const { return deferFrom_ != kNone; }

  // At the end of the document: the deferred nodes, aliases expanded.
  void finish() {
    if (!deferring()) return;
    replay(deferFrom_, static_cast<std::uint32_t>(record_.size()));
  }

  std::uint32_t extentEnd(std::uint32_t index) const {
    return record_[index].kind == NodeKind::Scalar ? index + 1 : record_[index].link;
  }

  // Hands recorded nodes to the decoder, each alias as a fresh replay of the
  // node it refers to. The stack holds one entry per alias being expanded,
  // so it is bounded by the nesting depth.
  void replay(std::uint32_t start, std::uint32_t end) {
    replayStack_.clear();
    replayStack_.push_back({start, end});
    while (!replayStack_.empty() && decoder_.active()) {
      Cursor& cursor = replayStack_.back();
      if (cursor.next == cursor.end) {
        replayStack_.pop_back();
        continue;
      }
      const Node& node = record_[cursor.next++];
      switch (node.kind) {
        case NodeKind::Scalar: decoder_.scalar(node); break;
        case NodeKind::SequenceStart:
        case NodeKind::MappingStart: decoder_.collectionStart(node); break;
        case NodeKind::End: decoder_.collectionEnd(); break;
        case NodeKind::Alias:
          if (node.link == kOpenTarget) {
            decoder_.aliasIntoItself(node.text);
          } else if (decoder_.alias(record_[node.link])) {
            const std::uint32_t target = node.link;  // cursor may move on push
            replayStack_.push_back({target, extentEnd(target)});
          }
          break;
      }
    }
  }

  EventSource& source_;
  Decoder& decoder_;
  const std::uint64_t budget_;
  std::uint64_t total_ = 0;
  std::vector<OpenCollection> open_;
  std::vector<Node> record_;
  std::vector<Anchor> anchors_;
  std::unordered_map<std::string_view, std::uint32_t> names_;
  std::uint32_t openAnchors_ = 0;    // anchored collections still open
  std::uint32_t deferFrom_ = kNone;  // first node not yet handed on
  std::uint64_t written_ = 0;        // bytes held by the nodes of the text itself
  std::uint64_t copied_ = 0;         // bytes held by alias copies expanded so far
  std::vector<Cursor> replayStack_;
  bool rootHandedOn_ = false;  // the decoder has the next collection start already
};

}  // namespace

Status compose(EventSource& source, std::size_t textBytes, Decoder& decoder) {
  Composer composer(source, textBytes, decoder);
  return composer.run();
}

Status composeRest(EventSource& source, std::size_t textBytes, Decoder& decoder, std::uint64_t heldBefore) {
  Composer composer(source, textBytes, decoder);
  composer.resume(heldBefore);
  return composer.run();
}

}  // namespace document
