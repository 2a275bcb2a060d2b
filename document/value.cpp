#include "document/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

namespace document {

namespace {

// A string too long to sit in place: exactly its bytes, in one allocation;
// its length stays in the Value (see heapStringLength).
char* allocateHeapString(std::string_view s) {
  auto* block = static_cast<char*>(::operator new(s.size()));
  std::memcpy(block, s.data(), s.size());
  return block;
}

}  // namespace

void Value::setHeapString(std::string_view s) {
  static_assert(static_cast<unsigned>(Kind::Mapping) <= kKindMask && kHeapString < (0x100 >> kLengthShift),
                "kind and length code share the first byte");
  // The allocation comes first: if it throws, the value has not yet been marked as owning a heap
  // string.
  setPayload(allocateHeapString(s));
  setString(kHeapString);
  setOutOfPlaceLength(s.size());
}

Value Value::sequence(Sequence items) {
  Value v;
  v.setPayload(new Sequence(std::move(items)));
  v.setKind(Kind::Sequence);
  return v;
}

Value Value::mapping(Mapping entries) {
  Value v;
  v.setPayload(new Mapping(std::move(entries)));
  v.setKind(Kind::Mapping);
  return v;
}

Value Value::emptyMapping() { return mapping(Mapping()); }

// The storage is cleared first because copyFrom() may move-assign to this value, which asks
// whether it owns heap content.
Value::Value(const Value& other) : storage_{} { copyFrom(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is complete before the old content goes, so a source nested inside this value can
    // still be read, and a failed allocation leaves this value as it was.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Only for a value that owns heap content: the string case takes the payload as a pointer, which a
// string held in place does not have.
void Value::destroy() noexcept {
  switch (kind()) {
    case Kind::String: ::operator delete(payload<char*>()); break;
    case Kind::Sequence: delete payload<Sequence*>(); break;
    case Kind::Mapping: delete payload<Mapping*>(); break;
    default: break;
  }
  storage_ = {};
}

void Value::copyFrom(const Value& other) {
  if (!other.ownsHeap() && !other.isStored()) {
    storage_ = other.storage_;
    return;
  }
  // Rebuilding gives the copy content of its own. The by-value parameters of sequence() and
  // mapping() copy the collection, and with it each nested value, so the recursion is as deep as
  // the nesting.
  switch (other.kind()) {
    case Kind::String: *this = string(other.asString()); break;
    case Kind::Sequence: *this = sequence(other.asSequence()); break;
    case Kind::Mapping: *this = mapping(other.asMapping()); break;
    default: break;
  }
}

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first, so a signed 1 and an unsigned 1 differ. Floats compare by value: -0
  // equals +0, and a NaN does not equal itself.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Boolean: return a.asBool() == b.asBool();
    case Kind::Signed: return a.asSigned() == b.asSigned();
    case Kind::Unsigned: return a.asUnsigned() == b.asUnsigned();
    case Kind::Float: return a.asFloat() == b.asFloat();
    case Kind::String: return a.asString() == b.asString();
    case Kind::Sequence: return a.asSequence() == b.asSequence();
    case Kind::Mapping: {
      const Mapping& x = a.asMapping();
      const Mapping& y = b.asMapping();
      if (x.size() != y.size()) return false;
      // Order does not count. With equal sizes and no key twice in a mapping, finding each entry
      // of x in y is enough.
      return std::all_of(x.begin(), x.end(), [&y](const auto& entry) {
        const Value* other = y.find(entry.key);
        return other != nullptr && *other == entry.value;
      });
    }
  }
  return false;
}

std::size_t hashKey(const Value& key) {
  auto mix = [](std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  };
  const auto kindSalt = static_cast<std::uint64_t>(key.kind()) << 56;
  switch (key.kind()) {
    case Kind::Null: return mix(kindSalt);
    case Kind::Boolean: return mix(kindSalt ^ (key.asBool() ? 1u : 0u));
    case Kind::Signed: return mix(kindSalt ^ static_cast<std::uint64_t>(key.asSigned()));
    case Kind::Unsigned: return mix(kindSalt ^ key.asUnsigned());
    case Kind::Float: {
      double d = key.asFloat();
      if (d == 0.0) d = 0.0;  // -0 and +0 are one key
      return mix(kindSalt ^ std::bit_cast<std::uint64_t>(d));
    }
    case Kind::String:
      // A string in place is equal to another exactly when their sixteen
      // bytes are, and to no string kept elsewhere (those are longer).
      if (key.keyByBytes()) return mix(key.bytesHash());
      return std::hash<std::string_view>{}(key.asString()) ^ mix(kindSalt);
    case Kind::Sequence:
    case Kind::Mapping: return mix(kindSalt);
  }
  return 0;
}

Mapping::Mapping(const Mapping& other) {
  if (other.size_ > 0) {
    growEntries(other.size_);
    for (const Entry& entry : other) pushEntry(Entry(entry));
  }
  const std::size_t count = other.slotCount();
  if (count == 0) return;
  slots_ = allocateSlots(count);
  // Slots hold entry positions, not addresses, and the copied entries stand in the same order, so
  // the index can be copied without hashing a key.
  std::memcpy(slots_, other.slots_, count * sizeof(std::uint64_t));
}

// NOLINTNEXTLINE(bugprone-exception-escape,performance-noexcept-move-constructor)
Mapping& Mapping::operator=(Mapping&& other) {
  if (this == &other) return *this;
  releaseEntries();
  releaseSlots();
  // Memory must return to the resource it came from, so the blocks change hands only if both
  // mappings use the same one. Otherwise the entries are moved singly into this mapping's memory
  // and the source frees its own.
  if (resource() == other.resource()) {
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    slots_ = std::exchange(other.slots_, nullptr);
    return *this;
  }
  if (other.size_ > 0) {
    growEntries(other.size_);
    for (std::size_t i = 0; i < other.size_; ++i) pushEntry(std::move(other.entries_[i]));
  }
  const std::size_t count = other.slotCount();
  if (count != 0) {
    slots_ = allocateSlots(count);
    std::memcpy(slots_, other.slots_, count * sizeof(std::uint64_t));
  }
  other.releaseEntries();
  other.releaseSlots();
  return *this;
}

void Mapping::growEntries(std::size_t capacity) {
  // Besides capacity_, the slots depend on this limit: they keep an entry's position plus one in
  // 32 bits. At the largest capacity the last position is 4294967294, and one more still fits.
  if (capacity > UINT32_MAX) throw std::length_error("mapping too large");
  auto* grown = static_cast<Entry*>(resource()->allocate(capacity * sizeof(Entry), alignof(Entry)));
  for (std::size_t i = 0; i < size_; ++i) {
    ::new (grown + i) Entry(std::move(entries_[i]));
    entries_[i].~Entry();
  }
  if (entries_ != nullptr) resource()->deallocate(entries_, std::size_t{capacity_} * sizeof(Entry), alignof(Entry));
  entries_ = grown;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void Mapping::releaseEntries() noexcept {
  if (entries_ == nullptr) return;
  std::destroy_n(entries_, size_);
  resource()->deallocate(entries_, std::size_t{capacity_} * sizeof(Entry), alignof(Entry));
  entries_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

std::uint64_t* Mapping::allocateSlots(std::size_t count) {
  auto* words =
      static_cast<std::uint64_t*>(resource()->allocate((count + 1) * sizeof(std::uint64_t), alignof(std::uint64_t)));
  // The slot count sits in the word before the first slot, so 64 slots take 65 words. The pointer
  // returned is past that word, and releaseSlots() steps back by one to free the block.
  words[0] = count;
  std::memset(words + 1, 0, count * sizeof(std::uint64_t));  // every slot kEmptySlot
  return words + 1;
}

void Mapping::releaseSlots() noexcept {
  if (slots_ != nullptr) {
    resource()->deallocate(slots_ - 1, (slotCount() + 1) * sizeof(std::uint64_t), alignof(std::uint64_t));
  }
  slots_ = nullptr;
}

Mapping& Mapping::operator=(const Mapping& other) {
  if (this != &other) {
    Mapping copy(other);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

// The upper half of the hash, kept in the slot to pass over most other keys without reading their
// entries. Where size_t has 32 bits it is zero for all keys, and sameKey() alone decides.
std::uint64_t hashTag(std::size_t hash) { return static_cast<std::uint64_t>(hash) & 0xffffffff00000000ULL; }

// The slot a key's probe starts at: the low half of its hash scaled to the
// slot count (at most 2^32), so that a table need not be a power of two
// long and takes no more room than its entries ask for.
std::size_t homeSlot(std::size_t hash, std::size_t count) {
  return static_cast<std::size_t>(((static_cast<std::uint64_t>(hash) & 0xffffffffULL) * count) >> 32);
}

}  // namespace

std::ptrdiff_t Mapping::findIndex(const Value& key, std::size_t hash) const {
  if (slots_ == nullptr) {
    // The usual small mapping of short text keys: a scan of plain byte
    // compares, with no case analysis per entry.
    if (key.keyByBytes()) {
      for (std::size_t i = 0; i < std::size_t{size_}; ++i) {
        if (entries_[i].key.sameBytes(key)) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    }
    for (std::size_t i = 0; i < std::size_t{size_}; ++i) {
      if (Value::sameKey(entries_[i].key, key)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const std::size_t count = slotCount();
  const std::uint64_t tag = hashTag(hash);
  for (std::size_t slot = homeSlot(hash, count);; slot = slot + 1 == count ? 0 : slot + 1) {
    const std::uint64_t held = slots_[slot];
    if (held == kEmptySlot) return -1;
    if ((held & 0xffffffff00000000ULL) != tag) continue;
    const std::size_t index = static_cast<std::size_t>(held & 0xffffffffULL) - 1;
    if (Value::sameKey(entries_[index].key, key)) return static_cast<std::ptrdiff_t>(index);
  }
}

void Mapping::indexEntry(std::size_t entryIndex, std::size_t hash) {
  const std::size_t count = slotCount();
  std::size_t slot = homeSlot(hash, count);
  while (slots_[slot] != kEmptySlot) slot = slot + 1 == count ? 0 : slot + 1;
  slots_[slot] = hashTag(hash) | static_cast<std::uint64_t>(entryIndex + 1);
}

void Mapping::rebuildIndex(std::size_t count) {
  releaseSlots();
  slots_ = allocateSlots(count);
  for (std::size_t i = 0; i < std::size_t{size_}; ++i) indexEntry(i, hashKey(entries_[i].key));
}

std::size_t Mapping::slotCountFor(std::size_t entryCount) const {
  // Room for entryCount at once, as a reservation asks; a table that fills
  // up one entry at a time doubles, so that it is rebuilt only so often.
  // Entries are fewer than 2^32, so even the largest table keeps a slot
  // empty and every probe ends.
  constexpr std::size_t kMostSlots = std::size_t{1} << 32;
  const std::size_t least = slots_ == nullptr ? 64 : slotCount() * 2;
  return std::min(kMostSlots, std::max(least, roomFor(entryCount)));
}

void Mapping::reserve(std::size_t n) {
  if (n > capacity_) growEntries(n);
  if (n > kIndexThreshold && slotCount() < roomFor(n)) rebuildIndex(slotCountFor(n));
}

void Mapping::takePairs(std::span<Value> pairs) {
  const std::size_t count = pairs.size() / 2;
  reserve(std::size_t{size_} + count);
  std::size_t taken = 0;
  // Only while there is no index, which such entries would bypass: a small
  // new mapping takes its pairs as they stand, each made in its place with
  // its key and value moved once, while each key compares as its bytes and
  // is none of those before it. From the first that is not, the rest are
  // stored one by one.
  if (size_ == 0 && slots_ == nullptr && count <= kIndexThreshold) {
    // Each key marks one of 64 buckets by a hash of its bytes: only a key
    // whose bucket is already marked needs comparing with the keys before it.
    // The entries' address held here: an entry made through entries_ might
    // otherwise be taken to change it, and have it read again each time.
    Entry* const entries = entries_;
    std::uint64_t marked = 0;
    for (; taken < count; ++taken) {
      Value& key = pairs[2 * taken];
      if (!key.keyByBytes()) break;
      const std::uint64_t bucket = std::uint64_t{1} << (key.bytesHash() >> 58);
      if ((marked & bucket) != 0 &&
          std::any_of(entries, entries + taken, [&key](const Entry& entry) { return entry.key.sameBytes(key); })) {
        break;
      }
      marked |= bucket;
      ::new (entries + taken) Entry{std::move(key), std::move(pairs[2 * taken + 1])};
    }
    size_ = static_cast<std::uint32_t>(taken);
    if (taken == count) return;
  }
  if (slots_ == nullptr) {
    for (std::size_t i = 2 * taken; i + 1 < pairs.size(); i += 2) store(pairs[i], pairs[i + 1]);
    return;
  }
  // Room is made, so no store rebuilds the index.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) storeIndexed(pairs[i], pairs[i + 1], hashKey(pairs[i]));
}

void Mapping::storeIndexed(Value& key, Value& value, std::size_t hash) {
  const std::ptrdiff_t found = findIndex(key, hash);
  if (found >= 0) {
    // The new key is the same key, so position and slot stay right. Storing a: 3 into a: 1, b: 2
    // gives a: 3, b: 2, with the later value in the earlier place.
    entries_[static_cast<std::size_t>(found)] = Entry{std::move(key), std::move(value)};
    return;
  }
  pushEntry(Entry{std::move(key), std::move(value)});
  indexEntry(std::size_t{size_} - 1, hash);
}

void Mapping::store(Value& key, Value& value) {
  // Below the threshold the look-up is a scan and the new entry needs no slot, so hashing would be
  // wasted.
  const std::size_t hash = slots_ == nullptr && std::size_t{size_} < kIndexThreshold ? 0 : hashKey(key);
  const std::ptrdiff_t found = findIndex(key, hash);
  if (found >= 0) {
    entries_[static_cast<std::size_t>(found)] = Entry{std::move(key), std::move(value)};
    return;
  }
  pushEntry(Entry{std::move(key), std::move(value)});
  if (slots_ == nullptr && std::size_t{size_} <= kIndexThreshold) return;
  if (slotCount() < roomFor(size_)) {
    // The new entry is already in the array, so the rebuild indexes it too; indexing it again
    // would give it two slots.
    rebuildIndex(slotCountFor(std::size_t{size_}));
  } else {
    indexEntry(std::size_t{size_} - 1, hash);
  }
}

const Value* Mapping::find(const Value& key) const {
  const std::ptrdiff_t found = findIndex(key, slots_ == nullptr ? 0 : hashKey(key));
  // The pointer goes into the entry array and is lost when growEntries() moves the entries.
  return found < 0 ? nullptr : &entries_[static_cast<std::size_t>(found)].value;
}

Value* Mapping::find(const Value& key) {
  const std::ptrdiff_t found = findIndex(key, slots_ == nullptr ? 0 : hashKey(key));
  return found < 0 ? nullptr : &entries_[static_cast<std::size_t>(found)].value;
}

void SettingsMapping::set(std::string_view key, Value value) {
  null_ = false;
  entries_.set(Value::string(key), std::move(value));
}

void SettingsMapping::takeRoot(Mapping root) {
  if (!null_) {
    // Made anew rather than assigned, so that the entries keep the root's
    // resource instead of being moved one by one into this one's.
    std::destroy_at(&entries_);
    std::construct_at(&entries_, std::move(root));
    return;
  }
  // While the settings are null, entries are copied in through set(), which ends that state, so an
  // empty root leaves them null. Keys must be text for asString(), as SimpleBuilder makes them for
  // a settings root.
  for (const Mapping::Entry& entry : root) set(entry.key.asString(), entry.value);
}

const Value* SettingsMapping::find(std::string_view key) const { return entries_.find(Value::string(key)); }

}  // namespace document
