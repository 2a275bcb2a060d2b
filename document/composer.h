// Assembly: pulls the events of a text's first document, binds every alias
// to the latest earlier anchor of its name, keeps the bounds on nesting and
// alias expansion, and hands the nodes on to the value stage in document
// order, an alias as a fresh replay of the node it refers to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/decoder.h"
#include "document/event.h"
#include "document/limits.h"
#include "document/node.h"
#include "document/problem.h"

namespace document {

// Where assembly takes its events from: the parser, or a list in tests.
class EventSource {
 public:
  EventSource() = default;
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  EventSource(EventSource&&) = delete;
  EventSource& operator=(EventSource&&) = delete;
  virtual ~EventSource() = default;
  virtual Result<Event> next() = 0;
};

// The node that an event makes, before assembly links it.
inline Node nodeOf(const Event& event, NodeKind kind) {
  Node node;
  node.kind = kind;
  node.plain = event.plain;
  node.line = event.line;
  node.tag = event.tag;
  node.text = event.text;
  return node;
}

// Reads events up to the end of the first document (and no further) into
// decoder. Returns the first problem of the syntax stages or of assembly;
// value problems stay with the decoder, which reports them from finish().
// textBytes sizes the alias expansion budget.
Status compose(EventSource& source, std::size_t textBytes, Decoder& decoder);

// The same for the rest of a text from the start of an entry of its root
// mapping, the entries before it already in decoder: heldBefore is what
// their nodes hold (see heldBytesOf), and the root's start, which the
// events begin with again, is not handed on a second time.
Status composeRest(EventSource& source, std::size_t textBytes, Decoder& decoder, std::uint64_t heldBefore);

// What nodes of text bytes in all hold once read, for the bounds on alias
// expansion.
inline std::uint64_t heldBytesOf(std::uint64_t nodes, std::uint64_t textBytes) {
  return nodes * kHeldBytesPerNode + textBytes;
}

}  // namespace document
