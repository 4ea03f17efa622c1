// The package's shared groundwork: the names of a unit interned to dense ids, and each
// instruction's reads and write by id, in the graph's block order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>
#include <unordered_map>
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

struct UnitNames {
  // By id, in order of first appearance; the texts belong to the unit's operands.
  std::vector<std::string_view> Names;
  // The kind of the last operand seen under each name.
  std::vector<Variant> Kinds;
  std::unordered_map<std::string_view, std::int32_t> Ids;
  // Per instruction, in block order (which is the unit's order for the unit's own graph).
  std::vector<InstructionNames> Instructions;
  // The index in Instructions of each block's first instruction; one more entry at the end.
  std::vector<std::size_t> BlockStart;

  std::int32_t Find(std::string_view name) const {
    auto found = Ids.find(name);
    return found == Ids.end() ? -1 : found->second;
  }
};

// Interns every name operand of the graph's instructions and records their reads and writes.
UnitNames InternNames(const cfg::ControlFlowGraph& graph);

// A set of dense ids as an ascending list.
using IdSet = std::vector<std::int32_t>;

inline bool Contains(const IdSet& set, std::int32_t id) { return std::binary_search(set.begin(), set.end(), id); }

// The liveness of the names that cross block boundaries: those that some block reads before it
// writes them (global names). Only they can be live at a block's entry or exit.
struct GlobalLiveness {
  // Per name id its global id, or -1.
  std::vector<std::int32_t> GlobalOf;
  // Per global id its name id.
  std::vector<std::int32_t> Globals;
  // Per block, global ids ascending.
  std::vector<IdSet> LiveIn;
  std::vector<IdSet> LiveOut;
  // Per block, the global names it writes, ascending.
  std::vector<IdSet> Written;
};

// Solves the backward fixpoint with a worklist over sparse sets, which costs in proportion to
// the live names rather than to all names of the unit.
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
