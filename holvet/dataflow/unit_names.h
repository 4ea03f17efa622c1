// The package's shared groundwork: the names of a unit interned to dense ids, and each
// instruction's reads and write by id, in the graph's block order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "ostel/support/json.h"

namespace holvet::dataflow::detail {

using quarvel::intermediate::Variant;

struct InstructionNames {
  std::array<std::int32_t, 3> Reads{};
  std::uint8_t ReadCount = 0;
  // -1 when the instruction writes no name.
  std::int32_t Write = -1;
};

// Texts interned to dense ids by open addressing: a unit has tens of thousands of short names,
// so a node per name and a general-purpose hash would dominate the analyses. The table keeps its
// own copy of the texts, side by side, so that comparing against a known name does not reach
// back into the unit's scattered operands.
class NameTable {
 public:
  NameTable() = default;
  NameTable(NameTable&&) = default;
  NameTable& operator=(NameTable&&) = default;

  // The id of the text, or -1.
  std::int32_t Find(std::string_view text) const {
    if (slots_.empty()) return -1;
    std::uint64_t hash = Hash(text);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.Id < 0) return -1;
      if (slot.Tag == static_cast<std::uint32_t>(hash >> 32) && Text(slot.Id) == text) return slot.Id;
    }
  }
  // The id of the text, a new one (the next in order) when it is not there yet; fresh tells which.
  std::int32_t Intern(std::string_view text, bool& fresh) {
    if ((starts_.size() + 1) * 2 > slots_.size()) Grow();
    std::uint64_t hash = Hash(text);
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.Id < 0) {
        slot = {tag, static_cast<std::int32_t>(starts_.size())};
        starts_.push_back(chars_.size());
        chars_.insert(chars_.end(), text.begin(), text.end());
        fresh = true;
        return slot.Id;
      }
      if (slot.Tag == tag && Text(slot.Id) == text) {
        fresh = false;
        return slot.Id;
      }
    }
  }
  std::size_t Size() const { return starts_.size(); }
  // Makes Texts() list every text interned so far; called once interning is done.
  void Seal() {
    texts_.clear();
    texts_.reserve(starts_.size());
    for (std::size_t id = 0; id < starts_.size(); ++id) texts_.push_back(Text(static_cast<std::int32_t>(id)));
  }
  // By id, as of the last Seal; the views point into the table, which may be moved but not
  // copied.
  const std::vector<std::string_view>& Texts() const { return texts_; }

 private:
  struct Slot {
    std::uint32_t Tag = 0;
    std::int32_t Id = -1;
  };
  std::string_view Text(std::int32_t id) const {
    auto at = static_cast<std::size_t>(id);
    std::size_t end = at + 1 < starts_.size() ? starts_[at + 1] : chars_.size();
    return std::string_view(chars_.data() + starts_[at], end - starts_[at]);
  }
  static std::uint64_t Hash(std::string_view text) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      hash = (hash ^ word) * 0xff51afd7ed558ccdull;
      hash ^= hash >> 29;
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 32;
    hash *= 0xc4ceb9fe1a85ec53ull;
    return hash ^ (hash >> 29);
  }
  void Grow() {
    std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t id = 0; id < starts_.size(); ++id) {
      std::uint64_t hash = Hash(Text(static_cast<std::int32_t>(id)));
      std::size_t at = hash & mask_;
      while (slots_[at].Id >= 0) at = (at + 1) & mask_;
      slots_[at] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::int32_t>(id)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  // A vector rather than a string, so that moving the table keeps the views valid.
  std::vector<char> chars_;
  std::vector<std::size_t> starts_;
  std::vector<std::string_view> texts_;
};

struct UnitNames {
  // By id, in order of first appearance.
  NameTable Table;
  // The kind of the last operand seen under each name.
  std::vector<Variant> Kinds;
  // Per instruction, in block order (which is the unit's order for the unit's own graph).
  std::vector<InstructionNames> Instructions;
  // The index in Instructions of each block's first instruction; one more entry at the end.
  std::vector<std::size_t> BlockStart;

  const std::vector<std::string_view>& Names() const { return Table.Texts(); }
  std::int32_t Find(std::string_view name) const { return Table.Find(name); }
};

// Interns every name operand of the graph's instructions and records their reads and writes.
UnitNames InternNames(const cfg::ControlFlowGraph& graph);

// Per block an ascending list of dense ids, all in one array.
class IdSets {
 public:
  std::span<const std::int32_t> operator[](std::size_t block) const {
    return {ids_.data() + offset_[block], offset_[block + 1] - offset_[block]};
  }
  std::size_t size() const { return offset_.empty() ? 0 : offset_.size() - 1; }
  // From (block, id) pairs: a stable counting sort by block, so ids that were collected in
  // ascending order stay ascending.
  static IdSets FromPairs(std::size_t blocks, const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs) {
    IdSets sets;
    sets.offset_.assign(blocks + 1, 0);
    for (const auto& [block, id] : pairs) ++sets.offset_[static_cast<std::size_t>(block) + 1];
    for (std::size_t b = 0; b < blocks; ++b) sets.offset_[b + 1] += sets.offset_[b];
    sets.ids_.resize(pairs.size());
    std::vector<std::size_t> next(sets.offset_.begin(), sets.offset_.end() - 1);
    for (const auto& [block, id] : pairs) sets.ids_[next[static_cast<std::size_t>(block)]++] = id;
    return sets;
  }

 private:
  std::vector<std::size_t> offset_;
  std::vector<std::int32_t> ids_;
};

inline bool Contains(std::span<const std::int32_t> set, std::int32_t id) {
  return std::binary_search(set.begin(), set.end(), id);
}

// The liveness of the names that cross block boundaries: those that some block reads before it
// writes them (global names). Only they can be live at a block's entry or exit.
struct GlobalLiveness {
  // Per name id its global id, or -1.
  std::vector<std::int32_t> GlobalOf;
  // Per global id its name id.
  std::vector<std::int32_t> Globals;
  // Per block, global ids ascending.
  IdSets LiveIn;
  IdSets LiveOut;
  // Per block, the global names it writes, ascending.
  IdSets Written;
};

// Solves the backward problem name by name: from each block that reads a global name before
// writing it, up through predecessors until blocks that write it. That is the least fixpoint,
// at a cost in proportion to the live sets rather than to all names of the unit.
GlobalLiveness SolveGlobalLiveness(const UnitNames& names, const cfg::ControlFlowGraph& graph);

// The results' export: format 0 emits the document (a failure comes back wrapped in the code),
// format 1 writes the print, any other format raises 13004.
Error ExportDocumentOrPrint(ExportFormat format, std::ostream& writer, ostel::errors::Failure failedCode,
                            const std::function<ostel::support::Json()>& document, const std::function<Error()>& print);

// A fixed-size bit set over dense ids.
class Bits {
 public:
  explicit Bits(std::size_t words = 0) : words_(words, 0) {}
  void Set(std::size_t bit) { words_[bit / 64] |= std::uint64_t{1} << (bit % 64); }
  void Clear(std::size_t bit) { words_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64)); }
  bool Has(std::size_t bit) const { return (words_[bit / 64] >> (bit % 64)) & 1; }
  std::vector<std::uint64_t>& Words() { return words_; }
  const std::vector<std::uint64_t>& Words() const { return words_; }
  friend bool operator==(const Bits&, const Bits&) = default;
  // Calls visit(bit) for every member, ascending.
  template <class F>
  void ForEach(F&& visit) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t word = words_[w]; word; word &= word - 1) {
        visit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
      }
    }
  }

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace holvet::dataflow::detail
