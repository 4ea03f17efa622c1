// The operand readings the inliner's analysis and substitution share.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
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

// Reads what from_chars reads as an int64 (an optional minus and decimal digits) up to end;
// false without digits or when the value does not fit.
inline bool readInteger(const char*& p, const char* end, std::int64_t& value) {
  const bool negative = p != end && *p == '-';
  const char* digits = negative ? p + 1 : p;
  std::uint64_t magnitude = 0;
  const char* q = digits;
  // Eighteen digits never overflow; only a longer run is checked digit by digit.
  const char* unchecked = digits + std::min<std::ptrdiff_t>(end - digits, 18);
  for (; q != unchecked && static_cast<unsigned>(*q - '0') < 10; ++q) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  if (q == unchecked) {
    for (; q != end && *q >= '0' && *q <= '9'; ++q) {
      if (magnitude > (std::uint64_t{1} << 63) / 10) return false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
      if (magnitude > (std::uint64_t{1} << 63)) return false;
    }
  }
  if (q == digits || (!negative && magnitude == (std::uint64_t{1} << 63))) return false;
  value = negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude) : static_cast<std::int64_t>(magnitude);
  p = q;
  return true;
}

// The highest block id (never negative) of the "%c%d.%d" names seen. Every operand of the unit
// passes through here; a block id at or below the highest settles nothing, so the rest of such a
// name is not read, nor is a negative block id.
class blockIdScan {
 public:
  std::int64_t Highest() const { return highest_; }
  __attribute__((always_inline)) void See(const std::string& name) {
    // A block above the highest has at least its digits, and the name a letter, a dot and a counter
    // besides: a shorter name cannot raise it. Nor can one whose digits end within the highest's
    // count and read no more than the highest (the name is long enough to hold one digit more).
    if (name.size() < shortest_) return;
    const char* p = name.data();
    const std::size_t digits = shortest_ - 3;
    if (static_cast<unsigned>(p[1] - '0') >= 10) return;
    // As many characters after the letter as the highest has digits, read as one word (up to
    // eight, which the name's length and its closing zero let be read): a shorter run of digits
    // settles nothing, nor does a run as long whose text is no larger than the highest's.
    if (digits <= 8) {
      const std::uint64_t text = leadingText(p + 1);
      const std::uint64_t nibbles = 0xF0 * ones_;
      // Each byte is a digit when its high half is 3 and stays 3 with 6 added (no digit carries).
      const bool allDigits = (text & nibbles) == 0x30 * ones_ && ((text + 0x06 * ones_) & nibbles) == 0x30 * ones_;
      if (!allDigits) return;
      if (static_cast<unsigned>(p[digits + 1] - '0') >= 10 && text <= highestText_) return;
    }
    seeDigits(name);
  }

 private:
  __attribute__((noinline)) void seeDigits(const std::string& name) {
    const char* p = name.data() + 1;
    const char* end = name.data() + name.size();
    // Eighteen digits never overflow; a longer run takes the checked reading.
    std::int64_t block = 0;
    const char* q = p;
    const char* unchecked = p + std::min<std::ptrdiff_t>(end - p, 18);
    for (; q != unchecked && static_cast<unsigned>(*q - '0') < 10; ++q) block = block * 10 + (*q - '0');
    if (q == unchecked && q != end && static_cast<unsigned>(*q - '0') < 10) {
      q = p;
      if (!readInteger(q, end, block)) return;
    }
    if (block <= highest_ || q == end || *q != '.') return;
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return;
    ++q;
    std::int64_t counter = 0;
    if (!readInteger(q, end, counter) || q != end) return;
    Raise(block);
  }

 public:
  void Raise(std::int64_t block) {
    if (block <= highest_) return;
    highest_ = block;
    char text[24] = {};
    const std::size_t digits = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, block).ptr - text);
    shortest_ = digits + 3;
    if (digits <= 8) {
      highestText_ = leadingText(text);
      ones_ = ~std::uint64_t{0} / 0xFF >> (8 * (8 - digits));
    }
  }

 private:
  // The first digits characters at p as a big-endian number, which orders as the text does: four
  // are read when they are all (a name at least as long as shortest_ has four after its letter),
  // else eight (it then has at least eight).
  std::uint64_t leadingText(const char* p) const {
    const std::size_t digits = shortest_ - 3;
    if (digits <= 4) {
      std::uint32_t word;
      std::memcpy(&word, p, sizeof word);
      return __builtin_bswap32(word) >> (8 * (4 - digits));
    }
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word) >> (8 * (8 - digits));
  }

  std::int64_t highest_ = 0;
  std::size_t shortest_ = 4;
  // leadingText of the highest's digits while it has at most eight.
  std::uint64_t highestText_ = 0x30;
  // A one in each of those characters' bytes.
  std::uint64_t ones_ = 0x01;
};

// Raises the scan to the names the instruction carries: its operands' names, its label values and its
// internal labels (labels are in no table).
__attribute__((always_inline)) inline void seeNames(blockIdScan& scan, const quarvel::intermediate::Instruction& instruction) {
  const quarvel::intermediate::Quadruple& q = instruction.Quadruple;
  for (const quarvel::intermediate::Address* a : {q.Arg1, q.Arg2, q.Result}) {
    scan.See(a->Name);
    if (const std::string* text = textOf(a)) scan.See(*text);
  }
  if (!instruction.InternalLabels.empty()) {
    for (const std::string& label : instruction.InternalLabels) scan.See(label);
  }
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
