// Two containers of the result model for the per-name records every placed temporary has: a map
// kept as one vector in key order, and a hash index from names to owners kept in one array. A
// unit places hundreds of thousands of temporaries, and a tree or hash node per name was most of
// the cost of placing them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostel/support/text_hash.h"

namespace holvet::placement {

// Keys whose order is the byte order of one text (`TextOf`): their sort can compare numbers first.
template <class K>
struct OrderedByText : std::false_type {};
template <>
struct OrderedByText<std::string> : std::true_type {};

namespace flat_map_detail {

// A text's first sixteen bytes as two numbers, the first byte highest, zero-filled: they order
// texts as their bytes do, up to texts that agree there.
struct textKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t size = 0;
  std::uint32_t index = 0;
};

inline std::uint64_t BigEndianWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

inline textKey KeyOf(std::string_view text, std::size_t index) {
  unsigned char bytes[16] = {};
  const std::size_t n = std::min<std::size_t>(text.size(), 16);
  // Most names are short: a fixed-size copy, not a loop over their bytes.
  if (n >= 8) {
    std::memcpy(bytes, text.data(), 8);
    std::memcpy(bytes + n - 8, text.data() + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(bytes, text.data(), 4);
    std::memcpy(bytes + n - 4, text.data() + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  }
  // Sizes past 32 bits only ever meet the full comparison.
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xffffffffu));
  return textKey{BigEndianWord(bytes), BigEndianWord(bytes + 8), size, static_cast<std::uint32_t>(index)};
}

}  // namespace flat_map_detail

// Up to this many ascending runs are merged into each other; more are sorted.
inline constexpr std::size_t kMergedRuns = 4;

// Sorts the items by `before`, a strict total order. Items made in sequence often come as a few
// ascending runs: up to `maxRuns` of them are merged into each other, which costs less than a
// sort and gives the same order.
template <class T, class Before>
void SortMergingRuns(std::vector<T>& items, Before before, std::size_t maxRuns = kMergedRuns) {
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < items.size() && runs.size() <= maxRuns; ++i) {
    if (before(items[i], items[i - 1])) runs.push_back(i);
  }
  if (runs.size() > maxRuns) {
    std::sort(items.begin(), items.end(), before);
    return;
  }
  if (runs.size() == 1) return;
  std::vector<T> merged(items.size());
  const auto first = items.begin();
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const auto middle = static_cast<std::ptrdiff_t>(runs[r]);
    const auto end = static_cast<std::ptrdiff_t>(r + 1 < runs.size() ? runs[r + 1] : items.size());
    std::merge(first, first + middle, first + middle, first + end, merged.begin(), before);
    std::copy(merged.begin(), merged.begin() + end, first);
  }
}

// The positions 0..n-1 in the byte order of their texts (`textAt(i)`), of equal texts only the
// last position: the order a map keyed by the texts walks them. When the texts come in strictly
// ascending order already, `given` (if asked for) is set and the positions are 0..n-1.

template <class TextAt>
std::vector<std::size_t> TextOrder(std::size_t n, TextAt textAt, bool* given = nullptr) {
  using flat_map_detail::textKey;
  if (given) *given = false;
  std::vector<textKey> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = flat_map_detail::KeyOf(textAt(i), i);
  // Only texts longer than sixteen bytes that agree there are compared in full.
  auto compare = [&](const textKey& a, const textKey& b) -> int {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    if (a.size <= 16 || b.size <= 16) return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
    const int c = textAt(a.index).compare(textAt(b.index));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  std::vector<std::size_t> order;
  order.reserve(n);
  bool ascending = true;
  for (std::size_t i = 1; i < n && ascending; ++i) ascending = compare(keys[i - 1], keys[i]) < 0;
  if (ascending) {
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    if (given) *given = true;
    return order;
  }
  // Equal texts are ordered by position, so the last of a run is the last given.
  auto before = [&](const textKey& a, const textKey& b) {
    const int c = compare(a, b);
    return c != 0 ? c < 0 : a.index < b.index;
  };
  // Names made in sequence come as a few ascending runs, one per length of their number
  // ("t4.1" .. "t4.9", then "t4.10" .. "t4.99").
  SortMergingRuns(keys, before);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 1 < n && compare(keys[k], keys[k + 1]) == 0) continue;
    order.push_back(keys[k].index);
  }
  return order;
}

// A map in key order over one vector: lookups search it, a walk visits the keys in order as a
// `std::map` would. An insert in the middle moves the later entries, so a map is best filled all
// at once with `Assign`. References into it stay valid only until the next insert.
template <class K, class V>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  FlatMap() = default;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  iterator find(const K& key) {
    auto it = LowerBound(key);
    return it != entries_.end() && !(key < it->first) ? it : entries_.end();
  }
  const_iterator find(const K& key) const {
    auto it = LowerBound(key);
    return it != entries_.end() && !(key < it->first) ? it : entries_.end();
  }
  bool contains(const K& key) const { return find(key) != end(); }
  std::size_t count(const K& key) const { return contains(key) ? 1 : 0; }
  V& at(const K& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  const V& at(const K& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }

  V& operator[](const K& key) { return try_emplace(key).first->second; }

  template <class... A>
  std::pair<iterator, bool> try_emplace(const K& key, A&&... args) {
    auto it = LowerBound(key);
    if (it != entries_.end() && !(key < it->first)) return {it, false};
    it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<A>(args)...));
    return {it, true};
  }

  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto [it, inserted] = try_emplace(key);
    it->second = std::forward<M>(value);
    return {it, inserted};
  }

  // Replaces the contents with the entries, given in any order; of entries with equal keys the
  // last one given is kept, as a sequence of inserts that assign would keep it. Entries given in
  // key order are not sorted again; others are sorted by index, so each entry is moved once.
  void Assign(std::vector<value_type> entries) {
    const std::size_t n = entries.size();
    std::vector<std::size_t> order;
    if constexpr (OrderedByText<K>::value) {
      bool given = false;
      order = TextOrder(n, [&](std::size_t i) -> std::string_view { return TextOf(entries[i].first); }, &given);
      if (given) {
        entries_ = std::move(entries);
        return;
      }
      std::vector<value_type> sorted;
      sorted.reserve(order.size());
      for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
      entries_ = std::move(sorted);
      return;
    } else {
      bool ascending = true;
      bool descending = true;
      for (std::size_t i = 1; i < n && (ascending || descending); ++i) {
        if (!(entries[i - 1].first < entries[i].first)) ascending = false;
        if (!(entries[i].first < entries[i - 1].first)) descending = false;
      }
      if (ascending) {
        entries_ = std::move(entries);
        return;
      }
      if (descending) {
        std::reverse(entries.begin(), entries.end());
        entries_ = std::move(entries);
        return;
      }
      order.resize(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return entries[a].first < entries[b].first; });
    }
    std::vector<value_type> sorted;
    sorted.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      // Of a run of equal keys, the last in the run was given last.
      if (k + 1 < n && !(entries[order[k]].first < entries[order[k + 1]].first)) continue;
      sorted.push_back(std::move(entries[order[k]]));
    }
    entries_ = std::move(sorted);
  }

  // Replaces the contents with entries already in strictly ascending key order (as TextOrder
  // gives them), without comparing them again.
  void AssignOrdered(std::vector<value_type> entries) { entries_ = std::move(entries); }

  friend bool operator==(const FlatMap& a, const FlatMap& b) { return a.entries_ == b.entries_; }

 private:
  static const std::string& TextOf(const std::string& text) { return text; }
  template <class T>
  static const std::string& TextOf(const T& name) {
    return name.String();
  }
  iterator LowerBound(const K& key) {
    // Filling in key order appends: try the end first.
    if (entries_.empty() || entries_.back().first < key) return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& entry, const K& k) { return entry.first < k; });
  }
  const_iterator LowerBound(const K& key) const {
    if (entries_.empty() || entries_.back().first < key) return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& entry, const K& k) { return entry.first < k; });
  }

  std::vector<value_type> entries_;
};

// Short names compare without a library call (see the support header).
using ostel::support::SameText;

// An index from names to values (owners) with open addressing: no node per name. The keys are
// views; the texts they view must outlive the index and stay where they are. Only looked up,
// never walked in any order that decides something.
//
// The entries are kept in the order they were added, and the open-addressing table holds only a
// small record per slot (the entry's position and some bits of its name's hash). A unit-wide
// index is much larger than the caches, but names are mostly asked for in about the order they
// were added (function by function), so the entries asked for lie close together, and the slots,
// a third of the size they would be with the entries in them, are read once per lookup; a name's
// text is read only when the hash bits agree, and not at all when it is viewed at the same
// characters.
template <class V>
class NameIndex {
 public:
  using value_type = std::pair<std::string_view, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (n * 2 > slots_.size()) Rehash(n);
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Empties the index for about this many names. Its table is kept unless far larger than they
  // need, so an index filled again and again (once per function) neither allocates each time nor
  // clears a large table for a small filling.
  void clear(std::size_t expected) {
    entries_.clear();
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    if (slots_.size() < capacity || slots_.size() > capacity * 8) {
      slots_.assign(capacity, slot{});
    } else {
      std::fill(slots_.begin(), slots_.end(), slot{});
    }
    entries_.reserve(expected);
  }

  V& operator[](std::string_view key) {
    bool added = false;
    return FindOrAdd(key, [](std::string_view same) { return same; }, added).second;
  }
  // The entry of the name, made when there is none (its value value-initialised, its key the view
  // `keep(key)` gives, which must read as the same text); `added` tells which. The name is hashed
  // once either way.
  template <class Keep>
  value_type& FindOrAdd(std::string_view key, Keep&& keep, bool& added) {
    key = Stored(key);
    if ((entries_.size() + 1) * 2 > slots_.size()) Rehash(entries_.size() + 1);
    const auto tag = Tag(key);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = tag & mask;
    for (; slots_[i].position != 0; i = (i + 1) & mask) {
      if (slots_[i].tag != tag) continue;
      value_type& entry = entries_[slots_[i].position - 1];
      if (SameText(entry.first, key)) {
        added = false;
        return entry;
      }
    }
    entries_.emplace_back(keep(key), V{});
    slots_[i] = {static_cast<std::uint32_t>(entries_.size()), tag};
    added = true;
    return entries_.back();
  }

  iterator find(std::string_view key) { return const_cast<iterator>(std::as_const(*this).find(key)); }
  const_iterator find(std::string_view key) const {
    if (entries_.empty()) return nullptr;
    key = Stored(key);
    const auto tag = Tag(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask; slots_[i].position != 0; i = (i + 1) & mask) {
      if (slots_[i].tag != tag) continue;
      const value_type& entry = entries_[slots_[i].position - 1];
      if (SameText(entry.first, key)) return &entry;
    }
    return nullptr;
  }
  iterator end() { return nullptr; }
  const_iterator end() const { return nullptr; }

  // Every entry, in the order added.
  const std::vector<value_type>& Entries() const { return entries_; }

 private:
  struct slot {
    std::uint32_t position = 0;  // entry number + 1; 0 for a free slot
    std::uint32_t tag = 0;       // the high half of the name's hash
  };

  // The slot a name starts its search at comes from its tag too, so growing the table reads the
  // tags it has and hashes no name again. (No table reaches 2^32 slots.)
  static std::uint32_t Tag(std::string_view key) {
    return static_cast<std::uint32_t>(ostel::support::HashText(key) >> 32);
  }

  // A key without characters of its own is kept as the empty text.
  static std::string_view Stored(std::string_view key) { return key.data() != nullptr ? key : std::string_view("", 0); }
  // Room for n names at a load of at most a half, in a power of two.
  void Rehash(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < n * 2) capacity *= 2;
    std::vector<slot> old(capacity);
    old.swap(slots_);
    for (const slot& s : old) {
      if (s.position == 0) continue;
      std::size_t j = s.tag & (capacity - 1);
      while (slots_[j].position != 0) j = (j + 1) & (capacity - 1);
      slots_[j] = s;
    }
  }

  std::vector<slot> slots_;
  std::vector<value_type> entries_;
};

}  // namespace holvet::placement
