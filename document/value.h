// The value model of a settings document: one Value of exactly one kind.
// Mappings keep their entries in insertion order (the writer sorts them) and
// find keys through a hash index once they grow past a handful of entries.
//
// A Value either owns what it refers to (a longer string, a sequence, a
// mapping: freed with it, copied with it), or refers to it as stored
// elsewhere, in the memory of the document it belongs to (an Arena, or the
// text it was read from). The reader builds the settings mapping that way,
// and the settings mapping holds that memory; a copy of a stored Value owns
// its parts, a move keeps them stored.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/arena.h"

namespace document {

enum class Kind : std::uint8_t {
  Null,
  Boolean,
  Signed,
  Unsigned,
  Float,
  String,
  Sequence,
  Mapping,
};

class Value;
class Mapping;
using Sequence = std::pmr::vector<Value>;

class Value {
 public:
  // The longest string that sits in the Value itself.
  static constexpr std::size_t kInlineCapacity = 15;

  Value() noexcept : storage_{} {}
  static Value null() { return Value(); }
  // In line: the reader makes one for every number and boolean it reads.
  static Value boolean(bool b) { return Value(kBoolean, b); }
  static Value signedInt(std::int64_t i) { return Value(kSigned, i); }
  static Value unsignedInt(std::uint64_t u) { return withPayload(Kind::Unsigned, u); }
  static Value floating(double d) { return Value(kFloat, d); }
  // The same built where they are to live (see StringTag below).
  struct BooleanTag {};
  static constexpr BooleanTag kBoolean{};
  Value(BooleanTag, bool b) : storage_{} {
    setKind(Kind::Boolean);
    storage_.bytes[kPayload] = b ? 1 : 0;
  }
  struct SignedTag {};
  static constexpr SignedTag kSigned{};
  Value(SignedTag, std::int64_t i) : storage_{} {
    setKind(Kind::Signed);
    setPayload(i);
  }
  struct FloatTag {};
  static constexpr FloatTag kFloat{};
  Value(FloatTag, double d) : storage_{} {
    setKind(Kind::Float);
    setPayload(d);
  }
  // A string of up to kInlineCapacity bytes sits in place, a longer one in
  // an allocation of its own.
  static Value string(std::string_view s) { return Value(kString, s); }
  // The same string built where it is to live, as in
  // `values.emplace_back(Value::kString, text)`: a Value made elsewhere and
  // moved there is stored in pieces and loaded whole, which the processor
  // cannot forward from its store buffer and has to wait for.
  struct StringTag {};
  static constexpr StringTag kString{};
  Value(StringTag, std::string_view s) : storage_{} {
    if (s.size() > kInlineCapacity) {
      setHeapString(s);
      return;
    }
    setString(static_cast<unsigned char>(s.size()));
    copyShort(storage_.bytes + 1, s);
  }
  static Value sequence(Sequence items = {});
  static Value mapping(Mapping entries);
  static Value emptyMapping();
  // The same kinds stored elsewhere, which must outlive the Value: a string
  // of more than kInlineCapacity bytes is referred to, not copied.
  static Value storedString(std::string_view s) { return Value(kStored, s); }
  // The same built in place.
  struct StoredTag {};
  static constexpr StoredTag kStored{};
  Value(StoredTag, std::string_view s) : storage_{} {
    if (s.size() > kInlineCapacity) {
      setPayload(s.data());
      setString(kStoredString);
      setOutOfPlaceLength(s.size());
    } else {
      setString(static_cast<unsigned char>(s.size()));
      copyShort(storage_.bytes + 1, s);
    }
  }
  // A root entry of a settings mapping written already, its text (key,
  // value and the line break that ends the entry, as the writer writes it)
  // stored elsewhere: it stands for the entry's value, and the writer puts
  // the text in the entry's place. It reads as that text, and a copy refers
  // to the same bytes.
  static Value writtenEntry(std::string_view text) {
    Value v;
    v.setPayload(text.data());
    v.setString(kWrittenEntry);
    v.setOutOfPlaceLength(text.size());
    return v;
  }
  bool isWrittenEntry() const { return storage_.bytes[0] == kWrittenEntryByte; }
  static Value storedSequence(Sequence* items) { return stored(Kind::Sequence, items); }
  static Value storedMapping(Mapping* entries) { return stored(Kind::Mapping, entries); }
  // A string that this Value holds in an allocation of its own.
  bool ownsHeapString() const { return storage_.bytes[0] == kHeapStringByte; }

  Value(const Value& other);
  Value(Value&& other) noexcept : storage_(other.storage_) { other.storage_ = {}; }
  Value& operator=(const Value& other);
  // In line: the reader moves Values into place all the time.
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (ownsHeap()) destroy();
      storage_ = other.storage_;
      other.storage_ = {};
    }
    return *this;
  }
  ~Value() {
    if (ownsHeap()) destroy();
  }

  Kind kind() const { return static_cast<Kind>(storage_.bytes[0] & kKindMask); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isScalar() const { return kind() != Kind::Sequence && kind() != Kind::Mapping; }

  bool asBool() const { return storage_.bytes[kPayload] != 0; }
  std::int64_t asSigned() const { return payload<std::int64_t>(); }
  std::uint64_t asUnsigned() const { return payload<std::uint64_t>(); }
  double asFloat() const { return payload<double>(); }
  std::string_view asString() const {
    if (outOfPlace()) return std::string_view(payload<const char*>(), outOfPlaceLength());
    return std::string_view(reinterpret_cast<const char*>(storage_.bytes + 1), lengthCode());
  }
  const Sequence& asSequence() const { return *payload<Sequence*>(); }
  Sequence& asSequence() { return *payload<Sequence*>(); }
  const Mapping& asMapping() const { return *payload<Mapping*>(); }
  Mapping& asMapping() { return *payload<Mapping*>(); }

  // Equality as mapping keys compare: same kind and same value; floats as
  // numbers (+0 equals -0, NaN equals nothing). Collections compare item by
  // item, and mappings entry by entry regardless of order.
  friend bool operator==(const Value& a, const Value& b);

  // The same equality for scalar keys, quick for the common cases: null,
  // booleans, integers and short strings are equal exactly when their
  // sixteen bytes are, as every unused byte stays zero.
  // True when sameKey(*this, other) is exactly "same sixteen bytes" for
  // every other: null, booleans, integers and strings in place.
  bool keyByBytes() const {
    // One look at the first byte: below 128 a string sits in place (its
    // length code under kHeapString) and the other kinds have no high bits;
    // then the kind is one of Null, Boolean, Signed, Unsigned and String.
    static_assert((kHeapString << kLengthShift) == 128);
    constexpr unsigned kByBytes = 1U << static_cast<unsigned>(Kind::Null) | 1U << static_cast<unsigned>(Kind::Boolean) |
                                  1U << static_cast<unsigned>(Kind::Signed) |
                                  1U << static_cast<unsigned>(Kind::Unsigned) |
                                  1U << static_cast<unsigned>(Kind::String);
    const unsigned first = storage_.bytes[0];
    return first < 128 && ((kByBytes >> (first & kKindMask)) & 1U) != 0;
  }
  // A quick hash of the sixteen bytes: equal for Values of equal bytes.
  std::uint64_t bytesHash() const {
    const Bytes b = bytes();
    return (b.low ^ (b.high * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
  }
  // The sixteen bytes as two words, for tables that keep keys by their
  // bytes alone.
  struct Bytes {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  Bytes bytes() const {
    Bytes out;
    std::memcpy(&out.low, storage_.bytes, sizeof out.low);
    std::memcpy(&out.high, storage_.bytes + sizeof out.low, sizeof out.high);
    return out;
  }
  bool sameBytes(const Value& other) const {
    return std::memcmp(storage_.bytes, other.storage_.bytes, sizeof storage_.bytes) == 0;
  }

  static bool sameKey(const Value& a, const Value& b) {
    const bool sameBytes = std::memcmp(a.storage_.bytes, b.storage_.bytes, sizeof a.storage_.bytes) == 0;
    switch (a.kind()) {
      case Kind::Null:
      case Kind::Boolean:
      case Kind::Signed:
      case Kind::Unsigned: return sameBytes;  // the kind is among the bytes compared
      case Kind::String:
        // Strings in place are equal exactly when their bytes are, and a
        // string in place never equals a longer one kept elsewhere.
        return sameBytes || (a.outOfPlace() && b.outOfPlace() && a == b);
      default: return a == b;
    }
  }

 private:
  // Sixteen bytes: the kind in the low bits of the first byte; a string of
  // up to kInlineCapacity bytes has its length in that byte's high bits and
  // its bytes in place after it; any other payload (a number, or a pointer
  // to a longer string, a sequence or a mapping) is at kPayload, a longer
  // string's length before it. The high bits of a longer string or a
  // collection tell whether the Value owns it. Most keys and many values of
  // a settings file are short strings, so they cost no allocation at all.
  static constexpr std::size_t kPayload = 8;
  static constexpr unsigned char kKindMask = 0x07;
  static constexpr unsigned kLengthShift = 3;
  // In the high bits in place of a length: the string is on the heap, owned,
  // or stored elsewhere.
  static constexpr unsigned char kHeapString = kInlineCapacity + 1;
  static constexpr unsigned char kStoredString = kInlineCapacity + 2;
  static constexpr unsigned char kWrittenEntry = kInlineCapacity + 3;
  // In the high bits of a sequence or a mapping: stored elsewhere.
  static constexpr unsigned char kStoredCollection = 1;
  static constexpr unsigned char kHeapStringByte =
      static_cast<unsigned char>(static_cast<unsigned>(Kind::String) | (unsigned{kHeapString} << kLengthShift));
  static constexpr unsigned char kWrittenEntryByte =
      static_cast<unsigned char>(static_cast<unsigned>(Kind::String) | (unsigned{kWrittenEntry} << kLengthShift));
  struct Storage {
    alignas(8) unsigned char bytes[16];
  };

  template <typename T>
  // T is the payload's own type, pointers among them: sizeof(T) is meant.
  T payload() const {
    T out;
    std::memcpy(&out, storage_.bytes + kPayload, sizeof(T));  // NOLINT(bugprone-sizeof-expression)
    return out;
  }
  template <typename T>
  void setPayload(T in) {
    std::memcpy(storage_.bytes + kPayload, &in, sizeof(T));  // NOLINT(bugprone-sizeof-expression)
  }
  void setKind(Kind k) { storage_.bytes[0] = static_cast<unsigned char>(k); }
  template <typename T>
  static Value withPayload(Kind k, T in) {
    Value v;
    v.setKind(k);
    v.setPayload(in);
    return v;
  }
  // The high bits of the first byte: 0 for every kind but String.
  unsigned char lengthCode() const { return static_cast<unsigned char>(storage_.bytes[0] >> kLengthShift); }
  bool outOfPlace() const { return lengthCode() >= kHeapString; }
  bool isStored() const { return lengthCode() == (kind() == Kind::String ? kStoredString : kStoredCollection); }
  static Value stored(Kind kind, void* collection) {
    Value v;
    v.setPayload(collection);
    v.storage_.bytes[0] =
        static_cast<unsigned char>(static_cast<unsigned>(kind) | (unsigned{kStoredCollection} << kLengthShift));
    return v;
  }
  void setString(unsigned char code) {
    storage_.bytes[0] =
        static_cast<unsigned char>(static_cast<unsigned>(Kind::String) | (unsigned{code} << kLengthShift));
  }
  // A longer string keeps its length in the six bytes before the pointer,
  // so its allocation holds nothing but its bytes.
  static constexpr std::size_t kLengthBytes = kPayload - 2;
  // Least significant byte first; on a little-endian machine that is one
  // load of the first eight bytes, shifted past the two before the length.
  std::size_t outOfPlaceLength() const {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t first = 0;
      std::memcpy(&first, storage_.bytes, sizeof first);
      return static_cast<std::size_t>(first >> 16);
    } else {
      std::uint64_t length = 0;
      for (std::size_t i = kLengthBytes; i-- > 0;) length = length << 8 | storage_.bytes[2 + i];
      return static_cast<std::size_t>(length);
    }
  }
  void setOutOfPlaceLength(std::size_t length) {
    auto wide = static_cast<std::uint64_t>(length);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(storage_.bytes + 2, &wide, kLengthBytes);
    } else {
      for (std::size_t i = 0; i < kLengthBytes; ++i, wide >>= 8) {
        storage_.bytes[2 + i] = static_cast<unsigned char>(wide);
      }
    }
  }
  bool ownsHeap() const {
    // One look at the first byte: an owned sequence or mapping, or a string
    // whose length code says heap (stored ones have other high bits).
    const unsigned char first = storage_.bytes[0];
    return first == static_cast<unsigned char>(Kind::Sequence) || first == static_cast<unsigned char>(Kind::Mapping) ||
           first == kHeapStringByte;
  }
  void setHeapString(std::string_view s);
  // Copies up to 15 bytes with fixed-size moves, two of them overlapping,
  // rather than a call to memcpy: most texts of a document are this short.
  // Writes exactly s.size() bytes, so the bytes after them stay zero.
  static void copyShort(unsigned char* to, std::string_view s) {
    const char* from = s.data();
    const std::size_t n = s.size();
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = static_cast<unsigned char>(from[0]);
      to[n / 2] = static_cast<unsigned char>(from[n / 2]);
      to[n - 1] = static_cast<unsigned char>(from[n - 1]);
    }
  }
  void destroy() noexcept;
  void copyFrom(const Value& other);

  Storage storage_;
};

// Hash of a scalar key, consistent with operator== (so +0 and -0 agree).
std::size_t hashKey(const Value& key);

class Mapping {
 public:
  struct Entry {
    Value key;
    Value value;
  };

  Mapping() = default;
  // Entries and index in memory from resource, which must outlive the
  // Mapping. A copy takes the default resource.
  explicit Mapping(std::pmr::memory_resource* resource) : resource_(resource) {}
  // The same in arena, with room for capacity entries taken there at once
  // (fewer than 2^32: a mapping's entries read so far).
  Mapping(Arena& arena, std::size_t capacity)
      : entries_(capacity == 0 ? nullptr : arena.room<Entry>(capacity)),
        capacity_(static_cast<std::uint32_t>(capacity)),
        resource_(&arena) {}
  Mapping(const Mapping& other);
  Mapping(Mapping&& other) noexcept
      : entries_(std::exchange(other.entries_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        resource_(other.resource_),
        slots_(std::exchange(other.slots_, nullptr)) {}
  Mapping& operator=(const Mapping& other);
  // Keeps this mapping's resource: from another one, the entries and index
  // are moved over one by one, into memory that may run out.
  // NOLINTNEXTLINE(bugprone-exception-escape,performance-noexcept-move-constructor)
  Mapping& operator=(Mapping&& other);
  ~Mapping() {
    releaseEntries();
    releaseSlots();
  }

  // Stores value under key; an entry of an equal key already present is
  // replaced whole, key included (it keeps its place): equal keys can differ,
  // as the floats -0 and 0 do, and the later one is the one written. A NaN
  // key never equals anything, so each NaN key is an entry of its own.
  void set(Value key, Value value) { store(key, value); }
  // Stores pairs[0]: pairs[1], pairs[2]: pairs[3] ... in turn as set does,
  // moving them out of pairs, with room for all of them made first.
  void takePairs(std::span<Value> pairs);
  const Value* find(const Value& key) const;
  Value* find(const Value& key);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const Entry> entries() const { return {entries_, size_}; }
  const Entry* begin() const { return entries_; }
  const Entry* end() const { return entries_ + size_; }
  // Room for n entries, the index included, so that storing that many
  // never grows or rebuilds anything.
  void reserve(std::size_t n);

 private:
  // A slot holds the entry's index plus one (0: empty) in its low half and
  // the high half of the key's hash above it, so a probe passes over other
  // keys without touching their entries.
  static constexpr std::uint64_t kEmptySlot = 0;
  static constexpr std::size_t kIndexThreshold = 16;
  // The slots an index needs for entryCount entries: at most three quarters
  // full, as the hash tags in the slots keep probes off the entries.
  static std::size_t roomFor(std::size_t entryCount) { return entryCount + entryCount / 3; }

  void store(Value& key, Value& value);
  // store for a mapping whose index has room for one more entry, with the
  // key's hash given.
  void storeIndexed(Value& key, Value& value, std::size_t hash);
  std::ptrdiff_t findIndex(const Value& key, std::size_t hash) const;
  void rebuildIndex(std::size_t count);
  std::size_t slotCountFor(std::size_t entryCount) const;
  void indexEntry(std::size_t entryIndex, std::size_t hash);
  std::pmr::memory_resource* resource() const { return resource_; }
  // The index's length sits in the word before its first slot.
  std::size_t slotCount() const { return slots_ == nullptr ? 0 : static_cast<std::size_t>(slots_[-1]); }
  // A table of count empty slots from the mapping's resource.
  std::uint64_t* allocateSlots(std::size_t count);
  void releaseSlots() noexcept;
  void pushEntry(Entry&& entry) {
    if (size_ == capacity_) growEntries(capacity_ == 0 ? 4 : std::size_t{capacity_} * 2);
    ::new (entries_ + size_) Entry(std::move(entry));
    ++size_;
  }
  // Moves the entries into room for capacity of them.
  void growEntries(std::size_t capacity);
  void releaseEntries() noexcept;

  // The entries and their index as bare arrays and 32-bit counts rather
  // than vectors: a third less for the header of every mapping of a
  // document, most of which are small.
  Entry* entries_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::pmr::memory_resource* resource_ = std::pmr::get_default_resource();
  // Open-addressing table of entry indexes, built once the mapping passes
  // kIndexThreshold entries; below that a short scan is cheaper.
  std::uint64_t* slots_ = nullptr;
};

// The top-level mapping of a settings file: string keys, values of any kind.
// Reading a document whose root is null makes it null, which is not the same
// as empty.
class SettingsMapping {
 public:
  SettingsMapping() = default;
  SettingsMapping(SettingsMapping&&) = default;
  SettingsMapping(const SettingsMapping&) = delete;
  SettingsMapping& operator=(const SettingsMapping&) = delete;
  SettingsMapping& operator=(SettingsMapping&&) = delete;
  ~SettingsMapping() = default;

  // A settings mapping is read to have settings added to it: the mapping
  // read is made with room for a few dozen more entries, so that the first
  // one added does not move all the entries read.
  static constexpr std::size_t kRoomToAdd = 64;

  bool isNull() const { return null_; }
  void makeNull() {
    null_ = true;
    entries_ = Mapping();
  }
  // Stores a value under a text key; a null settings mapping becomes an
  // empty one first.
  void set(std::string_view key, Value value);
  // The document's root mapping, read into this one (string keys): its
  // entries take the place of those here, with the root's resource. A null
  // settings mapping has them set one by one instead, so an empty root
  // leaves it null.
  void takeRoot(Mapping root);
  // Memory that the entries may be stored in, held as long as they are.
  void keep(std::unique_ptr<Arena> storage) { storage_.push_back(std::move(storage)); }
  const Value* find(std::string_view key) const;
  const Mapping& entries() const { return entries_; }
  Mapping& entries() { return entries_; }

 private:
  // Before the entries, so that it goes after them.
  std::vector<std::unique_ptr<Arena>> storage_;
  bool null_ = false;
  Mapping entries_;
};

}  // namespace document
