// The package's shared groundwork: the names of a unit interned to dense ids, and each
// instruction's reads and write by id, in the graph's block order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "holvet/cfg/dominators.h"
#include "holvet/cfg/name_table.h"
#include "holvet/cfg/recycled.h"
#include "holvet/dataflow/dataflow.h"
#include "ostel/support/json.h"

namespace holvet::dataflow::detail {

using quarvel::intermediate::Address;
using quarvel::intermediate::Variant;

// Sixteen bytes an instruction: at a few hundred thousand instructions this list is read by
// every walk, and half the size keeps more of it in the cache.
struct InstructionNames {
  // The name in each slot (Arg1, Arg2, Result), read, written or neither; -1 for none.
  std::array<std::int32_t, 3> Slots{-1, -1, -1};
  // The slots read, as bits (Arg1 first).
  std::uint8_t ReadSlots = 0;
  // The slot written, or -1 when the instruction writes no name.
  std::int8_t WriteSlot = -1;
  // The slot of the name it defines as a numbered value, or -1 (only when asked for).
  std::int8_t DefinedSlot = -1;

  // -1 when the instruction writes no name.
  std::int32_t Write() const { return WriteSlot < 0 ? -1 : Slots[static_cast<std::size_t>(WriteSlot)]; }
  // -1 when the instruction defines no numbered value.
  std::int32_t Defined() const { return DefinedSlot < 0 ? -1 : Slots[static_cast<std::size_t>(DefinedSlot)]; }
  // Calls visit(id) for every name read, in the order Arg1, Arg2, Result; a name read from two
  // slots comes twice.
  template <class F>
  void ForEachRead(F&& visit) const {
    for (unsigned slots = ReadSlots; slots != 0; slots &= slots - 1) {
      visit(Slots[static_cast<std::size_t>(__builtin_ctz(slots))]);
    }
  }
};

using cfg::List;
using cfg::NameTable;

// Texts by dense id, in order of first appearance: views of the operands' own names, which
// stay as they are for as long as the unit holds its instructions (a pass that changes an
// operand copies it first), so that no name is copied.
class NameTexts {
 public:
  std::size_t Size() const { return texts_.size(); }
  std::string_view Text(std::int32_t id) const { return texts_[static_cast<std::size_t>(id)]; }
  // The id of the text added.
  std::int32_t Add(std::string_view text) {
    texts_.push_back(text);
    return static_cast<std::int32_t>(texts_.size() - 1);
  }
  void Reserve(std::size_t texts) { texts_.reserve(texts); }

 private:
  List<std::string_view> texts_;
};

struct UnitNames {
  // Every name's text by id, in order of first appearance.
  NameTexts Texts;
  // The names that came without a temporary number, by text (the table's own ids), and each
  // one's id.
  NameTable ByText;
  List<std::int32_t> ByTextIds;
  // Per temporary number of the unit its name's id, -1 for a number no operand carries: a
  // numbered temporary is found without hashing its name. Entry 0 stays -1.
  List<std::int32_t> ByNumber;
  // The numbered names by text, made when one is first looked up by text.
  struct NumberedIndex {
    std::once_flag Once;
    NameTable Table;
    List<std::int32_t> Ids;
  };
  std::unique_ptr<NumberedIndex> Numbered = std::make_unique<NumberedIndex>();
  // The kind of the last operand seen under each name, narrowed to a byte (a name operand is a
  // temporary, parameter or variable).
  List<std::uint8_t> Kinds;
  Variant Kind(std::int32_t id) const { return static_cast<Variant>(Kinds[static_cast<std::size_t>(id)]); }
  // Per instruction, in block order (which is the unit's order for the unit's own graph).
  List<InstructionNames> Instructions;
  // The index in Instructions of each block's first instruction; one more entry at the end.
  List<std::size_t> BlockStart;
  // Whether the program points were numbered and equal the index in Instructions.
  bool PointsInOrder = false;
  // The instructions in block order, unless that is the unit's own list (PointsInOrder).
  List<const Instruction*> Order;
  // Per instruction the value id of its definition, 0 for none (only when asked for).
  List<std::int64_t> DefinedValue;

  std::size_t NameCount() const { return Texts.Size(); }
  std::string_view Name(std::int32_t id) const { return Texts.Text(id); }
  // The number the walk indexes the operand by, or 0 when it goes by the operand's text (no
  // number, or one beyond the unit's count).
  std::uint32_t NumberOf(const Address& operand) const {
    const std::uint32_t n = operand.TemporaryNumber;
    return n < ByNumber.size() && operand.Variant == Variant::Temporary ? n : 0;
  }
  // The id of the name, or -1.
  std::int32_t Find(std::string_view name) const {
    if (std::int32_t at = ByText.Find(name); at >= 0) return ByTextIds[static_cast<std::size_t>(at)];
    if (ByTextIds.size() == NameCount()) return -1;
    std::call_once(Numbered->Once, [&] {
      Numbered->Table.Reserve(NameCount() - ByTextIds.size(), (NameCount() - ByTextIds.size()) * 8);
      for (std::size_t n = 1; n < ByNumber.size(); ++n) {
        if (ByNumber[n] < 0) continue;
        bool fresh = false;
        Numbered->Table.Intern(Name(ByNumber[n]), fresh);
        if (fresh) Numbered->Ids.push_back(ByNumber[n]);
      }
    });
    std::int32_t at = Numbered->Table.Find(name);
    return at < 0 ? -1 : Numbered->Ids[static_cast<std::size_t>(at)];
  }
  // The id of the operand's name, by its number when it has one: -1 when no operand of the walk
  // carried that name.
  std::int32_t Find(const Address& operand) const {
    if (std::uint32_t n = NumberOf(operand)) return ByNumber[n];
    return Find(std::string_view(operand.Name));
  }
};

// Interns every name operand of the graph's instructions and records their reads and writes.
// Given the unit, also numbers its program points 0 to n-1 in list order. With definitions, also
// records what each instruction defines, while its record is at hand.
UnitNames InternNames(const cfg::ControlFlowGraph& graph, IntermediateCodeUnit* number = nullptr,
                      bool definitions = false);

// Frees the lists only the walks read, once they are done.
inline void ReleaseLists(UnitNames& names) {
  names.Instructions = {};
  names.BlockStart = {};
  names.Order = {};
  names.DefinedValue = {};
}

// Per key (a block or a name) a list of dense ids, all in one array.
class IdSets {
 public:
  std::span<const std::int32_t> operator[](std::size_t key) const {
    return {ids_.data() + offset_[key], offset_[key + 1] - offset_[key]};
  }
  std::size_t size() const { return offset_.empty() ? 0 : offset_.size() - 1; }
  // Lists of count(key) ids for every key, to be filled with Place (within a key, ids stay in the
  // order they were placed in); Finish once every id is placed.
  template <class Count>
  static IdSets Sized(std::size_t keys, Count&& count) {
    IdSets sets;
    sets.offset_.resize(keys + 1);
    sets.offset_[0] = 0;
    for (std::size_t k = 0; k < keys; ++k) sets.offset_[k + 1] = sets.offset_[k] + count(k);
    sets.ids_.resize(sets.offset_[keys]);
    return sets;
  }
  // While placing, each key's offset is its next free place, so no cursor array is needed;
  // once full it is the next key's start, and Finish moves the starts back.
  void Place(std::size_t key, std::int32_t id) { ids_[offset_[key]++] = id; }
  void Finish() {
    for (std::size_t k = size(); k-- > 1;) offset_[k] = offset_[k - 1];
    if (!offset_.empty()) offset_[0] = 0;
  }
  // From lists already side by side: key k's ids are ids[start[k]] to ids[start[k + 1]].
  static IdSets FromLists(List<std::size_t> start, List<std::int32_t> ids) {
    IdSets sets;
    sets.offset_ = std::move(start);
    sets.ids_ = std::move(ids);
    return sets;
  }

 private:
  List<std::size_t> offset_;
  List<std::int32_t> ids_;
};

inline bool Contains(std::span<const std::int32_t> set, std::int32_t id) {
  return std::binary_search(set.begin(), set.end(), id);
}

// Per block a list of blocks, all in one array.
struct Adjacency {
  // Where each list starts in Targets; one more entry at the end.
  List<std::size_t> Start;
  List<std::int32_t> Targets;
  std::span<const std::int32_t> operator[](std::size_t i) const {
    return {Targets.data() + Start[i], Start[i + 1] - Start[i]};
  }
};

// Every block's successors and predecessors side by side, as the walks visit them over and over;
// both in one visit of each block record.
struct BlockEdges {
  Adjacency Successors;
  Adjacency Predecessors;
};
inline BlockEdges NeighbourLists(const cfg::BlockList& blocks) {
  BlockEdges edges;
  edges.Successors.Start.assign(blocks.size() + 1, 0);
  edges.Predecessors.Start.assign(blocks.size() + 1, 0);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (auto [list, adjacency] : {std::pair{blocks[b]->Successors(), &edges.Successors},
                                   std::pair{blocks[b]->Predecessors(), &edges.Predecessors}}) {
      for (std::int64_t n : list) {
        if (n >= 0 && static_cast<std::size_t>(n) < blocks.size()) adjacency->Targets.push_back(static_cast<std::int32_t>(n));
      }
      adjacency->Start[b + 1] = adjacency->Targets.size();
    }
  }
  return edges;
}

// The liveness of the names that cross block boundaries: those that some block reads before it
// writes them (global names). Only they can be live at a block's entry or exit.
struct GlobalLiveness {
  // Per name id its global id, or -1.
  List<std::int32_t> GlobalOf;
  // Per global id its name id.
  List<std::int32_t> Globals;
  // Per block, global ids ascending (when solved by block). A block's live-out set is the union
  // of its successors' live-in sets, so it is not kept.
  IdSets LiveIn;
  // Per global id, the blocks where it is live in, those that write it (a block once for each
  // write) and those that read it first, in no set order (when solved by name).
  IdSets LiveInBlocks;
  IdSets WritingBlocks;
  // Per global id, the blocks that read it before any write of theirs.
  IdSets ReadingBlocks;
};

// Which sets the solution keeps: liveness reads them per block, reaching definitions per name.
enum class LivenessSets : std::uint8_t { ByBlock, ByName };

// Solves the backward problem name by name: from each block that reads a global name before
// writing it, up through predecessors until blocks that write it. That is the least fixpoint,
// at a cost in proportion to the live sets rather than to all names of the unit.
GlobalLiveness SolveGlobalLiveness(const UnitNames& names, const Adjacency& predecessors, LivenessSets sets);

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
