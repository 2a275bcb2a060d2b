// The order in which the writer puts the keys of a mapping: numbers by value
// across their kinds, then null, then strings character by character with
// runs of digits compared by their value and non-letters before letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/value.h"

namespace document {

// True when key a is written before key b. Serves tests and single
// comparisons; sorting goes through KeySorter, which looks at each key once
// before it starts comparing.
bool keyPrecedes(const Value& a, const Value& b);

// The indexes of mapping.entries() in the order the entries are written.
// The comparison is not a consistent order on every key set (NaN keys, and
// strings such as "a10", "a1b", "a2" that form a cycle); the sort stays
// within bounds and keeps every entry whatever the comparison answers.
std::vector<std::size_t> sortedEntryOrder(const Mapping& mapping);

// One key as the sort sees it: a string key by its bytes where they lie, a
// numeric key by its value as a float and its exact value. An ASCII string
// key also carries its first characters past the prefix that all such keys
// of the mapping share, coded so that comparing the codes as numbers orders
// the keys: most comparisons are settled without reaching the key itself.
struct SortKey {
  // Enough for most keys past their shared prefix; three words keep the
  // record at 48 bytes, which with the merge's scratch is what a large
  // mapping's sort costs in memory per key, one and a half times over.
  static constexpr std::size_t kCodedChars = 24;

  union {
    const char* text;  // string keys
    double number;     // numeric keys
  };
  // String keys: length in bytes. Numeric keys: the exact value within its
  // kind (false/true as 0/1, integers by their bits).
  std::uint64_t detail;
  // ASCII string keys: one code byte per character, the first in the
  // highest byte of codes[0]; 0 past the end of the key.
  std::uint64_t codes[kCodedChars / 8];
  std::uint32_t entry;  // index in the mapping's entries
  std::uint8_t rank;    // kind rank where kinds decide
  bool ascii;           // string keys: every byte below 0x80
};

// Sorts one mapping after another with buffers kept between them, so that
// writing many small mappings allocates nothing per mapping. The mappings
// of a settings document tend to repeat their keys (one mapping per
// pipeline, each with the same settings), so the sorter remembers the last
// few small mappings it sorted: one with the same keys in the same order
// takes the same order without a sort. The remembered mappings must outlive
// the sorter.
class KeySorter {
 public:
  // The sorter's shortcuts: the memory of recent mappings, keys found in
  // order already from each key and the next (where the order of the keys
  // is known to be a total one), the codes that settle most comparisons of
  // ASCII keys, and the merges passed over where two runs are in order
  // already. Off, every mapping is sorted in full and every comparison made
  // from the keys themselves: the general path that the checks hold the
  // shortcuts to.
  enum class Shortcuts : std::uint8_t { On, Off };

  KeySorter() = default;
  explicit KeySorter(Shortcuts shortcuts) : shortcuts_(shortcuts) {}

  // Appends to order the indexes of mapping.entries() in written order.
  void appendOrder(const Mapping& mapping, std::vector<std::uint32_t>& order);
  // The same, except that when the written order is the entries' own
  // (as in a file written before) it appends nothing and answers true.
  bool appendOrderUnlessGiven(const Mapping& mapping, std::vector<std::uint32_t>& order);

  // Where the last mapping ordered stands in the sorter's memory of recent
  // mappings: the place it was found in or stored in (kRemembered when it
  // is not remembered), and whether it was stored there anew, so that what
  // a caller knew of the mapping held there before no longer holds. A
  // mapping found there has the same keys, kind and value, at the same
  // indexes as the one stored. Only mappings of at most kLargestRemembered
  // entries are remembered.
  // The remembered mappings are gone, their memory to be used again: none
  // of them is looked at any more.
  void forgetMappings() {
    for (Remembered& r : remembered_) {
      r.entries = nullptr;
      r.size = 0;
    }
    lastRecall_ = Recall{kRemembered, false};
  }

  struct Recall {
    std::size_t place;
    bool stored;
  };
  Recall lastRecall() const { return lastRecall_; }
  static constexpr std::size_t kRemembered = 4;
  static constexpr std::size_t kLargestRemembered = 64;

 private:
  struct Remembered {
    const Mapping::Entry* entries = nullptr;
    std::size_t size = 0;
    bool given = false;  // the entries' own order; order is then empty
    std::vector<std::uint32_t> order;
  };
  static constexpr std::size_t kLargestKept = 4096;  // records kept for the next sort

  void sort(const Mapping& mapping);

  std::vector<SortKey> keys_;
  std::vector<SortKey> scratch_;  // the left run of each merge
  Remembered remembered_[kRemembered];
  std::size_t nextToForget_ = 0;
  Recall lastRecall_{kRemembered, false};
  Shortcuts shortcuts_ = Shortcuts::On;
};

}  // namespace document
