// Tables keyed by object identity with open addressing: one array of slots, no node per entry and
// no division per probe. The analyzer keeps a record per declaration and the emitter a block per
// instruction; with hundreds of thousands of them, a hash node each was a cache miss and an
// allocation each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostel::support {

// A map from pointers (compared by identity) to values; entries are never erased. The order of a
// walk over it depends on the addresses: use it where no text or tree depends on that order.
// References to values stay valid only until the next insert.
template <class K, class V>
class IdentityMap {
 public:
  using value_type = std::pair<const K*, V>;

  class const_iterator {
   public:
    const_iterator(const value_type* at, const value_type* end) : at_(at), end_(end) { Skip(); }
    const value_type& operator*() const { return *at_; }
    const value_type* operator->() const { return at_; }
    const_iterator& operator++() {
      ++at_;
      Skip();
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    void Skip() {
      while (at_ != end_ && at_->first == nullptr) ++at_;
    }
    const value_type* at_;
    const value_type* end_;
  };

  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The key's value, or null when the key has none.
  const V* Find(const K* key) const {
    if (key == nullptr) return hasNull_ ? &nullValue_ : nullptr;
    if (slots_.empty()) return nullptr;
    for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
      const value_type& slot = slots_[at];
      if (slot.first == key) return &slot.second;
      if (slot.first == nullptr) return nullptr;
    }
  }
  V* Find(const K* key) { return const_cast<V*>(static_cast<const IdentityMap*>(this)->Find(key)); }

  // The key's value, made as V{} when the key has none yet; the pair's second is true then. A
  // null key has a value of its own, which a walk over the map does not visit.
  std::pair<V*, bool> Insert(const K* key) {
    if (key == nullptr) {
      const bool made = !hasNull_;
      if (made) nullValue_ = V{};
      hasNull_ = true;
      return {&nullValue_, made};
    }
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
      value_type& slot = slots_[at];
      if (slot.first == key) return {&slot.second, false};
      if (slot.first == nullptr) {
        slot.first = key;
        slot.second = V{};
        ++size_;
        return {&slot.second, true};
      }
    }
  }
  V& operator[](const K* key) { return *Insert(key).first; }

  // Room for that many keys without growing: the table takes the size doubling would reach, made
  // once, so that the sizes in between are neither allocated nor filled.
  void Reserve(std::size_t keys) {
    if (keys * 2 <= slots_.size()) return;
    std::size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
    while (keys * 2 > capacity) capacity *= 2;
    Grow(capacity);
  }

 private:
  std::size_t Home(const K* key) const {
    // Fibonacci hashing of the address without its alignment bits; the high bits spread best.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key) >> 3);
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Grow() { Grow(slots_.empty() ? 16 : slots_.size() * 2); }
  // `capacity` is a power of two.
  void Grow(std::size_t capacity) {
    std::vector<value_type> old = std::move(slots_);
    slots_.assign(capacity, value_type{nullptr, V{}});
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (value_type& entry : old) {
      if (entry.first == nullptr) continue;
      std::size_t at = Home(entry.first);
      while (slots_[at].first != nullptr) at = (at + 1) & mask_;
      slots_[at] = std::move(entry);
    }
  }

  std::vector<value_type> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 64;
  bool hasNull_ = false;
  V nullValue_{};
};

// A set of pointers compared by identity; entries are never erased.
template <class K>
class IdentitySet {
 public:
  // True when the key is new to the set.
  bool Insert(const K* key) { return map_.Insert(key).second; }
  bool Contains(const K* key) const { return map_.Find(key) != nullptr; }
  std::size_t size() const { return map_.size(); }
  // Makes room for that many keys at once.
  void Reserve(std::size_t keys) { map_.Reserve(keys); }

 private:
  struct nothing {};
  IdentityMap<K, nothing> map_;
};

}  // namespace ostel::support
