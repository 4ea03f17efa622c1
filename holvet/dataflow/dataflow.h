// Dataflow over one intermediate code unit and its control-flow graph: which names are live
// where (program points, live ranges, live-out sets, per-block variable liveness), and which
// definitions reach each read.
//
// A name is the Name of a temporary, parameter or variable operand; literals and empty operands
// never count. Liveness numbers the unit's instructions as program points (0 for the first)
// before anything else; placement and the emitter rely on those numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "ostel/errors/errors.h"
#include "ostel/export/export.h"
#include "ostel/support/error.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::dataflow {

using ostel::exporting::ExportFormat;
using ostel::support::Error;
using quarvel::intermediate::Address;
using quarvel::intermediate::Instruction;
using quarvel::intermediate::IntermediateCodeUnit;

// ---- Messages -----------------------------------------------------------------------------------

constexpr ostel::errors::Failure kUnrecognizedOperation = 13001;
constexpr ostel::errors::Failure kLivenessExportFailed = 13002;
constexpr ostel::errors::Failure kReachingDefinitionsExportFailed = 13003;
constexpr ostel::errors::Failure kUnknownExportFormat = 13004;

// The package's message table (component dataflow).
const ostel::errors::FailureMap& Failures();

// ---- The read and write table -------------------------------------------------------------------

// Operand slots of an instruction, as bits.
enum OperandSlot : std::uint8_t {
  kArg1 = 1,
  kArg2 = 2,
  kResult = 4,
};

// Which slots an instruction reads (at most three, always collected in the order Arg1, Arg2,
// Result) and which one it writes (at most one). A slot only counts when it holds a name
// operand. A phi or a code outside the table raises 13001.
struct SlotUse {
  std::uint8_t Reads = 0;
  std::uint8_t Writes = 0;
};
SlotUse InstructionSlotUse(const Instruction& instruction);

// Whether the operand is present, a temporary, parameter or variable, and named.
bool IsNameOperand(const Address* operand);

// The name operands the instruction reads and writes, in the table's order. Both buffers are
// emptied (keeping their storage) and filled, so a walk reuses them for every instruction.
void InstructionReadsWrites(const Instruction& instruction, std::vector<const Address*>& reads,
                            std::vector<const Address*>& writes);

// ---- Liveness -----------------------------------------------------------------------------------

// The half-open stretch [Start, End) of program points; Start == End covers nothing.
struct LiveSegment {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  friend bool operator==(const LiveSegment&, const LiveSegment&) = default;
};

// The first start, the last end, and whether there is any segment.
struct LiveHull {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  bool Present = false;
  friend bool operator==(const LiveHull&, const LiveHull&) = default;
};

// A name's segments, sorted by Start; no two overlap or touch.
class LiveRange {
 public:
  std::vector<LiveSegment> Segments;

  // Whether a segment covers the point.
  bool LiveAt(std::int64_t point) const;
  // (0, 0, false) for a range without segments.
  LiveHull Hull() const;
  // The hull's start and end (0 without segments), and whether the range has a segment.
  std::int64_t Start() const { return Hull().Start; }
  std::int64_t End() const { return Hull().End; }
  bool IsLive() const { return !Segments.empty(); }
};

// Whether a parameter or variable is live at a block's entry, and the block's first instruction
// that reads or writes it (none when the block does not touch it).
struct NameLiveness {
  bool Live = false;
  const Instruction* NextUse = nullptr;
};

using LiveRangeMap = std::map<std::string, LiveRange, std::less<>>;
using BlockVariableMap = std::map<std::string, NameLiveness, std::less<>>;

class LivenessResult {
 public:
  virtual ~LivenessResult() = default;

  // Every name that is read, written or live out anywhere in the unit, in ascending name order.
  virtual const LiveRangeMap& LiveRanges() const = 0;
  // The range of a name, or none for a name the unit does not use.
  virtual const dataflow::LiveRange* LiveRange(std::string_view name) const = 0;
  // The same for an operand's name, found by its temporary number when it has one (no text is
  // hashed then).
  virtual const dataflow::LiveRange* LiveRange(const Address& operand) const = 0;
  // The hull of the name's range, read where the result keeps the segments, so no range is made
  // for it: (0, 0, false) for a name without segments.
  virtual LiveHull Hull(std::string_view name) const = 0;
  // Whether the name is live at the block's exit; false for a block id without a set.
  virtual bool IsLiveOut(std::int64_t blockId, std::string_view name) const = 0;
  virtual bool IsLiveOut(std::int64_t blockId, const Address& operand) const = 0;
  // The names live at the block's exit, sorted; empty for a block id without a set.
  virtual std::vector<std::string> LiveOut(std::int64_t blockId) const = 0;
  // The result's id of a name (dense from 0, one per name of the unit), or -1 for a name the
  // unit does not use; an operand's name is found by its temporary number when it has one.
  virtual std::int32_t NameId(std::string_view name) const = 0;
  virtual std::int32_t NameId(const Address& operand) const = 0;
  // Appends the segments of the name of the id (NameId's) to `out`, read where the result keeps
  // them, so no range is made and kept for the name; nothing for -1 or a name without segments.
  virtual void AppendSegments(std::int32_t id, std::vector<LiveSegment>& out) const = 0;
  // Appends the ids of the names live at the block's exit, copying no text: a name that several
  // successors need comes once for each. Nothing for a block id without a set.
  virtual void AppendLiveOutIds(std::int64_t blockId, std::vector<std::int32_t>& ids) const = 0;
  // The number of blocks that have a live-out set (every block of the graph, ids 0 to n-1).
  virtual std::int64_t LiveOutBlockCount() const = 0;
  // Whether the name is live at the block's entry; false for a block id without a set. The
  // question BlockVariables answers for one name, without making the block's table.
  virtual bool IsLiveIn(std::int64_t blockId, std::string_view name) const = 0;
  // The parameters and variables live at the block's entry or used in it; never temporaries.
  // Derived from the block's instructions when asked; empty for an unknown block.
  virtual BlockVariableMap BlockVariables(std::int64_t blockId) const = 0;

  // Format 0 writes the export document, format 1 the text print; any other format raises 13004.
  // A failed document write gives 13002 wrapping the cause.
  virtual Error Export(ExportFormat format, std::ostream& writer) const = 0;
  // One line per name with its segments, then one per block with its live-out names; a failed
  // write is returned as it is.
  virtual Error Print(std::ostream& writer) const = 0;
};

// Numbers the unit's program points and computes the liveness of every name over the graph
// (which must be the unit's). The result refers to the unit's instructions and the graph's
// blocks, so both must outlive it.
std::shared_ptr<const LivenessResult> ComputeLiveness(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph);

// Numbers the unit's program points as ComputeLiveness does, and gives a result that computes
// the liveness only when it is first asked something: a compilation that reads no liveness (no
// register homing, no peephole pass, no export) does not pay for it. The unit and the graph must
// outlive the result and stay as they are until it is first asked.
std::shared_ptr<const LivenessResult> DeferLiveness(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph);

// ---- Reaching definitions -----------------------------------------------------------------------

// The definitions of one name that reach one read, by the defining instructions' value ids.
struct ReachingRead {
  std::string_view Name;
  // Ascending.
  std::span<const std::int64_t> ValueIds;
};

class ReachingDefinitionsResult {
 public:
  virtual ~ReachingDefinitionsResult() = default;

  // The instructions that read a name with at least one reaching definition, in unit order.
  virtual const std::vector<const Instruction*>& UseSites() const = 0;
  // The names the instruction reads that have reaching definitions, in ascending name order;
  // empty for an instruction without an entry.
  virtual std::vector<ReachingRead> ByUse(const Instruction* use) const = 0;

  // Format 0 writes the export document, format 1 the text print; any other format raises 13004.
  // A failed document write gives 13003 wrapping the cause.
  virtual Error Export(ExportFormat format, std::ostream& writer) const = 0;
  // One line per use site and name read; a failed write is returned as it is.
  virtual Error Print(std::ostream& writer) const = 0;
};

// The definitions reaching every read of the unit over its graph. The program points and value
// ids of the unit are read as they stand; the unit must outlive the result.
std::shared_ptr<const ReachingDefinitionsResult> ComputeReachingDefinitions(const IntermediateCodeUnit& unit,
                                                                            const cfg::ControlFlowGraph& graph);

}  // namespace holvet::dataflow
