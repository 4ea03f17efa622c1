// The operand readings the inliner's analysis and substitution share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/support/text_hash.h"

#include "quarvel/intermediate/code.h"

namespace holvet::inlining {

inline bool isJump(quarvel::intermediate::Operation op) {
  return op >= quarvel::intermediate::Operation::Jump && op <= quarvel::intermediate::Operation::JumpGreaterEqual;
}

// The text of a text literal (labels and function names), or none.
inline const std::string* textOf(const quarvel::intermediate::Address* a) {
  if (!a || a->Variant != quarvel::intermediate::Variant::Literal) return nullptr;
  return a->Value.Text();
}

// An open-addressing map from names to values, over views of names that the caller keeps alive
// (the operands' own names): a body's every operand passes through one. It starts sized for the
// names expected (a few thousand at most: a long body repeats its names) and doubles when half full.
template <class V>
class viewMap {
 public:
  explicit viewMap(std::size_t names) {
    std::size_t slots = 16;
    while (slots < 2 * names && slots < 8192) slots *= 2;
    slots_.resize(slots);
  }
  // The value of the name, made as V{} when missing, and whether it was made.
  std::pair<V*, bool> Emplace(std::string_view name) { return Emplace(name, ostel::support::HashText(name)); }
  // The same with the name's hash already taken.
  std::pair<V*, bool> Emplace(std::string_view name, std::uint64_t hash) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    slot& s = slots_[find(name, hash)];
    if (s.used) return {&s.value, false};
    s = slot{name, hash, V{}, true};
    ++used_;
    return {&s.value, true};
  }
  V* Find(std::string_view name) {
    slot& s = slots_[find(name, ostel::support::HashText(name))];
    return s.used ? &s.value : nullptr;
  }
  template <class F>
  void ForEach(F&& visit) const {
    for (const slot& s : slots_) {
      if (s.used) visit(s.name, s.value);
    }
  }

 private:
  struct slot {
    std::string_view name;
    std::uint64_t hash = 0;
    V value{};
    bool used = false;
  };
  std::size_t find(std::string_view name, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const slot& s = slots_[at];
      if (!s.used || (s.hash == hash && ostel::support::SameText(s.name, name))) return at;
    }
  }
  void grow() {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const slot& s : old) {
      if (!s.used) continue;
      slots_[find(s.name, s.hash)] = s;
      ++used_;
    }
  }
  std::vector<slot> slots_;
  std::size_t used_ = 0;
};

// Numbers names from 0 in the order of first use, into lists of the names (views the caller keeps
// alive) and their hashes; the table itself keeps only each slot's number. Sized for the names
// expected, it doubles when half full.
class nameNumbering {
 public:
  nameNumbering(std::vector<std::string_view>& names, std::vector<std::uint64_t>& hashes, std::size_t expected)
      : names_(names), hashes_(hashes) {
    std::size_t slots = 16;
    while (slots < 2 * expected) slots *= 2;
    slots_.assign(slots, 0);
  }
  __attribute__((always_inline)) std::int32_t Number(std::string_view name) {
    const std::uint64_t hash = ostel::support::HashText(name);
    std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      const std::uint32_t number = slots_[at] - 1;
      if (hashes_[number] == hash && ostel::support::SameText(names_[number], name)) {
        return static_cast<std::int32_t>(number);
      }
    }
    const auto number = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);
    hashes_.push_back(hash);
    if (2 * names_.size() > slots_.size()) {
      grow();
    } else {
      slots_[at] = number + 1;
    }
    return static_cast<std::int32_t>(number);
  }

 private:
  // Twice the slots, every name placed again (the one just made too).
  __attribute__((noinline)) void grow() {
    slots_.assign(2 * slots_.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t number = 0; number < names_.size(); ++number) {
      std::size_t at = hashes_[number] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = number + 1;
    }
  }
  std::vector<std::string_view>& names_;
  std::vector<std::uint64_t>& hashes_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace holvet::inlining
