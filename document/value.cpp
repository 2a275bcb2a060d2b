#include "document/value.h"

#include <bit>
#include <cmath>
#include <functional>

namespace document {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.bits_.b = b;
  return v;
}

Value Value::signedInt(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Signed;
  v.bits_.i = i;
  return v;
}

Value Value::unsignedInt(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.bits_.u = u;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.bits_.d = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.bits_.s = new std::string(std::move(s));
  v.kind_ = Kind::String;
  return v;
}

Value Value::sequence(Sequence items) {
  Value v;
  v.bits_.seq = new Sequence(std::move(items));
  v.kind_ = Kind::Sequence;
  return v;
}

Value Value::mapping(Mapping entries) {
  Value v;
  v.bits_.map = new Mapping(std::move(entries));
  v.kind_ = Kind::Mapping;
  return v;
}

Value Value::emptyMapping() { return mapping(Mapping()); }

Value::Value(const Value& other) : kind_(Kind::Null), bits_{} { copyFrom(other); }

Value::Value(Value&& other) noexcept : kind_(other.kind_), bits_(other.bits_) {
  other.kind_ = Kind::Null;
  other.bits_ = {};
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    destroy();
    kind_ = other.kind_;
    bits_ = other.bits_;
    other.kind_ = Kind::Null;
    other.bits_ = {};
  }
  return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      delete bits_.s;
      break;
    case Kind::Sequence:
      delete bits_.seq;
      break;
    case Kind::Mapping:
      delete bits_.map;
      break;
    default:
      break;
  }
  kind_ = Kind::Null;
  bits_ = {};
}

void Value::copyFrom(const Value& other) {
  switch (other.kind_) {
    case Kind::String:
      bits_.s = new std::string(*other.bits_.s);
      break;
    case Kind::Sequence:
      bits_.seq = new Sequence(*other.bits_.seq);
      break;
    case Kind::Mapping:
      bits_.map = new Mapping(*other.bits_.map);
      break;
    default:
      bits_ = other.bits_;
      break;
  }
  kind_ = other.kind_;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Boolean:
      return a.bits_.b == b.bits_.b;
    case Kind::Signed:
      return a.bits_.i == b.bits_.i;
    case Kind::Unsigned:
      return a.bits_.u == b.bits_.u;
    case Kind::Float:
      return a.bits_.d == b.bits_.d;
    case Kind::String:
      return *a.bits_.s == *b.bits_.s;
    case Kind::Sequence:
      return *a.bits_.seq == *b.bits_.seq;
    case Kind::Mapping: {
      const Mapping& x = *a.bits_.map;
      const Mapping& y = *b.bits_.map;
      if (x.size() != y.size()) return false;
      for (const auto& entry : x) {
        const Value* other = y.find(entry.key);
        if (other == nullptr || !(*other == entry.value)) return false;
      }
      return true;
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
    case Kind::Null:
      return mix(kindSalt);
    case Kind::Boolean:
      return mix(kindSalt ^ (key.asBool() ? 1u : 0u));
    case Kind::Signed:
      return mix(kindSalt ^ static_cast<std::uint64_t>(key.asSigned()));
    case Kind::Unsigned:
      return mix(kindSalt ^ key.asUnsigned());
    case Kind::Float: {
      double d = key.asFloat();
      if (d == 0.0) d = 0.0;  // -0 and +0 are one key
      return mix(kindSalt ^ std::bit_cast<std::uint64_t>(d));
    }
    case Kind::String:
      return std::hash<std::string_view>{}(key.asString()) ^ mix(kindSalt);
    case Kind::Sequence:
    case Kind::Mapping:
      return mix(kindSalt);
  }
  return 0;
}

Mapping::Mapping(const Mapping& other) : entries_(other.entries_), slots_(other.slots_) {}

Mapping& Mapping::operator=(const Mapping& other) {
  if (this != &other) {
    entries_ = other.entries_;
    slots_ = other.slots_;
  }
  return *this;
}

std::ptrdiff_t Mapping::findIndex(const Value& key) const {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots_[slot];
    if (index == kEmptySlot) return -1;
    if (entries_[index].key == key) return static_cast<std::ptrdiff_t>(index);
  }
}

void Mapping::indexEntry(std::size_t entryIndex) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashKey(entries_[entryIndex].key) & mask;
  while (slots_[slot] != kEmptySlot) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(entryIndex);
}

void Mapping::rebuildIndex(std::size_t slotCount) {
  slots_.assign(slotCount, kEmptySlot);
  for (std::size_t i = 0; i < entries_.size(); ++i) indexEntry(i);
}

void Mapping::set(Value key, Value value) {
  const std::ptrdiff_t found = findIndex(key);
  if (found >= 0) {
    entries_[static_cast<std::size_t>(found)].value = std::move(value);
    return;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  if (entries_.size() > kIndexThreshold) {
    // Keep the table at most half full so probe runs stay short.
    if (slots_.size() < entries_.size() * 2) {
      std::size_t slotCount = slots_.empty() ? 32 : slots_.size();
      while (slotCount < entries_.size() * 2) slotCount *= 2;
      rebuildIndex(slotCount);
    } else {
      indexEntry(entries_.size() - 1);
    }
  }
}

const Value* Mapping::find(const Value& key) const {
  const std::ptrdiff_t found = findIndex(key);
  return found < 0 ? nullptr : &entries_[static_cast<std::size_t>(found)].value;
}

Value* Mapping::find(const Value& key) {
  const std::ptrdiff_t found = findIndex(key);
  return found < 0 ? nullptr : &entries_[static_cast<std::size_t>(found)].value;
}

void SettingsMapping::set(std::string key, Value value) {
  null_ = false;
  entries_.set(Value::string(std::move(key)), std::move(value));
}

const Value* SettingsMapping::find(std::string_view key) const {
  return entries_.find(Value::string(std::string(key)));
}

}  // namespace document
