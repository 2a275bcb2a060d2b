// Assembly: pulls the events of a text's first document, binds every alias
// to the latest earlier anchor of its name, keeps the bounds on nesting and
// alias expansion, and hands the nodes on to the value stage in document
// order, an alias as a fresh replay of the node it refers to.
#pragma once

#include <cstddef>

#include "document/decoder.h"
#include "document/event.h"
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

}  // namespace document
