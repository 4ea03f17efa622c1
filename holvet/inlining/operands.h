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
      if (!s.used || (s.hash == hash && s.name == name)) return at;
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

}  // namespace holvet::inlining
