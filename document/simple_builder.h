// The value stage for the texts the quicker parser reads. They hold one
// document without anchors, aliases, tags or merge keys, and every key is a
// scalar: what is left of the value stage is typing each scalar and
// gathering collections, which this does straight from the events, without
// the general stage's bookkeeping for everything else.
//
// It builds exactly what Decoder builds from the same events. The one case
// that Decoder reports a problem for, a root that is no mapping read into
// the settings mapping, it leaves to the general stages (see built()).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "document/event.h"
#include "document/simple_parser.h"
#include "document/value.h"

namespace document {

class SimpleBuilder final : public EventSink {
 public:
  // intoSettings: the root becomes the settings mapping, keys as text.
  explicit SimpleBuilder(bool intoSettings);

  void take(const Event& event) override;
  void takeScalar(std::string_view text, bool plain, std::size_t line) override;

  // False when the events held something left to the general value stage;
  // the result is then not to be taken.
  bool built() const { return !declined_; }
  void finish(Value& target);
  void finish(SettingsMapping& target);

 private:
  struct Frame {
    bool mapping;
    bool textKeys;   // keys become text (the settings mapping)
    bool keyNext;    // a mapping's next scalar is a key
    std::size_t start;  // where its items begin in scratch_
  };

  void open(bool mapping);
  void closeSequence();
  void closeMapping();
  void deliver(Value&& value);

  bool intoSettings_;
  bool declined_ = false;
  bool haveRoot_ = false;
  std::vector<Frame> frames_;
  // Items of every open collection, innermost last; a mapping's are key,
  // value, key, value ...
  std::vector<Value> scratch_;
  Value root_;
  Mapping settingsRoot_;
};

}  // namespace document
