// The control-flow graph of one intermediate code unit: the unit's instructions cut into basic
// blocks, linked by edges, each block tagged with the function it belongs to; and the loop
// nesting depth of every block, which placement uses to weigh spill costs.
//
// One graph covers the whole unit, function after function in instruction order. Blocks view
// runs of the unit's instruction list (neither the list nor the records are copied), so program
// points written later by liveness are seen through the blocks. A changed instruction list needs
// a new graph.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/collection/iterator.h"
#include "ostel/errors/errors.h"
#include "ostel/export/export.h"
#include "ostel/support/error.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::cfg {

using ostel::exporting::ExportFormat;
using ostel::support::Error;
using quarvel::intermediate::Instruction;
using quarvel::intermediate::IntermediateCodeUnit;

// ---- Messages -----------------------------------------------------------------------------------

constexpr ostel::errors::Failure kEmptyBlock = 12001;
constexpr ostel::errors::Failure kUnknownExportFormat = 12002;
constexpr ostel::errors::Failure kExportFailed = 12003;
constexpr ostel::errors::Failure kLabelNotText = 12004;
constexpr ostel::errors::Failure kUnknownLabel = 12005;

// The package's message table (component cfg).
const ostel::errors::FailureMap& Failures();

// ---- Blocks and edges ---------------------------------------------------------------------------

#define HOLVET_CFG_TERMINATOR_KINDS(X)   \
  X(Jump, "jump")                        \
  X(ConditionalJump, "conditional_jump") \
  X(Exit, "exit")                        \
  X(JumpTable, "jump_table")             \
  X(Fallthrough, "fallthrough")          \
  X(Unknown, "unknown")

// How a block ends, by the operation of its last instruction.
enum class TerminatorKind : std::uint8_t {
#define HOLVET_CFG_ENUM(name, text) name,
  HOLVET_CFG_TERMINATOR_KINDS(HOLVET_CFG_ENUM)
#undef HOLVET_CFG_ENUM
};
std::string String(TerminatorKind kind);

class BasicBlock {
 public:
  virtual ~BasicBlock() = default;
  // True only for block 0 of the unit.
  virtual bool Entry() const = 0;
  // True when the block has no successor.
  virtual bool Exit() const = 0;
  // The function the block belongs to; empty outside any function.
  virtual const std::string& FunctionName() const = 0;
  // The block's index in the graph's block list.
  virtual std::int64_t Id() const = 0;
  // The block's instructions in unit order, viewed in the unit's list; never empty.
  virtual std::span<Instruction* const> Instructions() const = 0;
  // A copy of the labels that name the block (empty unless it begins with a branch target).
  virtual std::vector<std::string> Labels() const = 0;
  // Distinct block ids, in order of edge creation.
  virtual std::span<const std::int64_t> Predecessors() const = 0;
  // The block's text form: its fields, one per line, then its instructions' listing lines.
  virtual std::string String() const = 0;
  virtual std::span<const std::int64_t> Successors() const = 0;
  virtual TerminatorKind Terminator() const = 0;
  // The token index of the block's first instruction.
  virtual std::int64_t TokenStreamIndex() const = 0;
};

class Edge {
 public:
  virtual ~Edge() = default;
  virtual std::int64_t From() const = 0;
  // "from -> to".
  virtual std::string String() const = 0;
  virtual std::int64_t To() const = 0;
};

using BlockList = std::vector<const cfg::BasicBlock*>;

class ControlFlowGraph {
 public:
  virtual ~ControlFlowGraph() = default;

  // The block with the id, or none when the id is negative or not below the block count.
  virtual const cfg::BasicBlock* BasicBlock(std::int64_t id) const = 0;
  // A cursor over a snapshot of the blocks in id order; not valid from the start when there are
  // none.
  virtual std::unique_ptr<ostel::collection::Iterator<const cfg::BasicBlock*>> BasicBlockIterator() const = 0;
  // The function's blocks in id order; empty for a name without blocks and for the empty name.
  virtual const BlockList& BasicBlocksOfFunction(std::string_view name) const = 0;
  // Every block in id order.
  virtual const BlockList& Blocks() const = 0;
  virtual std::int64_t BlockCount() const = 0;
  // (Re)builds blocks, edges and the per-function index from the unit's current instructions. A
  // malformed unit (a label naming no block, a label operand that is not a text, a jump table
  // without labels) raises a fatal cfg error.
  virtual void Build() = 0;
  virtual std::unique_ptr<ostel::collection::Iterator<const cfg::Edge*>> EdgeIterator() const = 0;
  // Every edge in creation order; a conditional jump to the next block lists its pair twice.
  virtual std::vector<const cfg::Edge*> Edges() const = 0;
  virtual std::int64_t EdgeCount() const = 0;
  // Format 0 writes the export document, format 1 the text print; any other format raises 12002.
  // A failed document write gives 12003 wrapping the cause.
  virtual Error Export(ExportFormat format, std::ostream& writer) const = 0;
  // The text print as a tree; a failed write gives 12003 wrapping the cause.
  virtual Error Print(std::ostream& writer) const = 0;
  // The unit whose instructions the graph covers (not owned).
  virtual const IntermediateCodeUnit* Unit() const = 0;
};

// An empty graph bound to the unit (no blocks, no edges until Build). The unit must outlive it.
std::unique_ptr<ControlFlowGraph> NewControlFlowGraph(const IntermediateCodeUnit* unit);

// ---- Loop nesting -------------------------------------------------------------------------------

class LoopNesting {
 public:
  virtual ~LoopNesting() = default;
  // The number of loops containing the block; 0 for a block in no loop, a negative id or a block
  // outside every function.
  virtual std::int64_t BlockDepth(std::int64_t blockId) const = 0;
  // The number of loops in the whole unit.
  virtual std::int64_t LoopCount() const = 0;
};

// The loop depth of every block, function by function. The error is a failed cross-check of the
// dominators (run on functions of at most 512 reachable blocks); then there is no nesting.
ostel::support::Result<std::shared_ptr<const LoopNesting>> ComputeLoopNesting(const ControlFlowGraph& graph);

}  // namespace holvet::cfg
