// Loop rotation over the destructed blocks: a loop laid down with its exit test at the top costs
// a back jump and the test's jump per iteration. Its test region moves behind the loop's last
// block, inverted to jump back to the body, and the path into the loop jumps once to the moved
// test. The graph and the dominance stay those of the SSA form; only the blocks' instruction
// lists, and so the order in which they are laid down, change.
#include <algorithm>

#include "holvet/ssa/optimize.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;
using qi::Operation;

namespace {

// The order in which the blocks will be laid down: the graph's blocks that have instructions.
class streamLayout {
 public:
  // Takes the graph's block order as the layout. Blocks with no instructions get no position, so a
  // block the layout contains has a last instruction, and callers take back() of its list
  // unchecked. applyRotation keeps this true by calling Remove on each block it empties.
  streamLayout(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out)
      : position_(static_cast<std::size_t>(graph.BlockCount()), -1) {
    for (const cfg::BasicBlock* block : graph.Blocks()) {
      const std::int64_t id = block->Id();
      if (out.Of(id).empty() || id < 0 || static_cast<std::size_t>(id) >= position_.size()) continue;
      position_[static_cast<std::size_t>(id)] = static_cast<std::int64_t>(order_.size());
      order_.push_back(id);
      removed_.push_back(false);
    }
  }

  // The block's index in the layout, or -1 for a block not laid down or removed.
  std::int64_t Position(std::int64_t block) const {
    // Ids outside the table, such as the -1 that stands for no block, are answered with -1 instead
    // of being used as an index.
    if (block < 0 || static_cast<std::size_t>(block) >= position_.size()) return -1;
    const std::int64_t at = position_[static_cast<std::size_t>(block)];
    return at >= 0 && !removed_[static_cast<std::size_t>(at)] ? at : -1;
  }
  bool Contains(std::int64_t block) const { return Position(block) >= 0; }
  std::optional<std::int64_t> Following(std::int64_t block) const {
    const std::int64_t at = Position(block);
    if (at < 0) return std::nullopt;
    for (std::size_t i = static_cast<std::size_t>(at) + 1; i < order_.size(); ++i) {
      if (!removed_[i]) return order_[i];
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> Preceding(std::int64_t block) const {
    // A block not in the layout has position -1, so i starts at -2 and the loop is skipped; the
    // first block starts at -1 with the same result, nullopt.
    for (std::int64_t i = Position(block) - 1; i >= 0; --i) {
      if (!removed_[static_cast<std::size_t>(i)]) return order_[static_cast<std::size_t>(i)];
    }
    return std::nullopt;
  }
  void Remove(std::int64_t block) {
    if (const std::int64_t at = Position(block); at >= 0) removed_[static_cast<std::size_t>(at)] = true;
  }

 private:
  // Indexed by block id; holds the block's index into order_ and removed_, or -1. Removal only
  // sets the flag in removed_, so the other indices stay valid.
  std::vector<std::int64_t> position_;
  std::vector<std::int64_t> order_;
  std::vector<bool> removed_;
};

// The successor of the block that the label names.
std::optional<std::int64_t> jumpTargetBlock(const cfg::ControlFlowGraph& graph, std::int64_t block,
                                            std::string_view label) {
  const cfg::BasicBlock* basic = graph.BasicBlock(block);
  if (!basic) return std::nullopt;
  for (std::int64_t successor : basic->Successors()) {
    const cfg::BasicBlock* target = graph.BasicBlock(successor);
    if (!target) continue;
    const std::vector<std::string> labels = target->Labels();
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return successor;
  }
  return std::nullopt;
}

// Blocks is in layout order, from the header to the block whose last instruction is the exit test;
// ExitLabel is the label that test jumps to.
struct testRegionFound {
  std::vector<std::int64_t> Blocks;
  std::string ExitLabel;
};

// The header and the blocks laid down after it, inside the loop and outside the loops nested in it,
// up to the first that leaves the loop on a jumpEqual or jumpNotEqual.
std::optional<testRegionFound> testRegion(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                          const BlockInstructionMap& out, const streamLayout& layout,
                                          const std::set<std::int64_t>& nested) {
  if (!layout.Contains(loop.Header)) return std::nullopt;
  testRegionFound region;
  std::int64_t block = loop.Header;
  for (;;) {
    // Keeps the walk inside the loop's own blocks. The region is moved as one piece, so a block of
    // an inner loop or from outside the loop in its path rules out the rotation.
    if (!loop.Body.contains(block) || nested.contains(block)) return std::nullopt;
    region.Blocks.push_back(block);
    const qi::Instruction& last = *out.Of(block).back();
    const Operation operation = last.Quadruple.Operation;
    if (operation == Operation::JumpEqual || operation == Operation::JumpNotEqual) {
      const std::string* label = LabelText(last.Quadruple.Result);
      if (!label) return std::nullopt;
      std::optional<std::int64_t> target = jumpTargetBlock(graph, block, *label);
      if (!target) return std::nullopt;
      // A conditional jump that stays in the loop does not end the region. For a test like "a or
      // b", the header may jump into the body when a holds and the next block leaves when b fails:
      // both blocks form the region. For "a and b", the header itself leaves when a fails, so the
      // region is the header alone and the test of b stays in the body.
      if (!loop.Body.contains(*target)) {
        region.ExitLabel = *label;
        return region;
      }
    }
    std::optional<std::int64_t> next = layout.Following(block);
    if (!next) return std::nullopt;
    block = *next;
  }
}

struct rotationCandidate {
  std::vector<std::int64_t> Region;
  // The loop's block laid down last, whose closing back jump the moved region replaces.
  std::int64_t Latch = -1;
  std::int64_t BodyEntry = -1;
  // The block laid down just before the header, which need not be a predecessor in the graph.
  std::int64_t HeaderPredecessor = -1;
  std::string HeaderLabel;
  std::string ExitLabel;
};

// Checks everything applyRotation relies on and changes nothing itself, so a loop that is turned
// down keeps its instructions. The answer holds only for the current state of out and layout, and
// must be applied before another loop is rotated.
std::optional<rotationCandidate> rotatableLoopCandidate(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                                        const BlockInstructionMap& out, const streamLayout& layout,
                                                        const std::set<std::int64_t>& nested) {
  // A function's first block holds its prologue, which must stay where the function begins.
  const cfg::BasicBlock* header = graph.BasicBlock(loop.Header);
  if (!header || header->Entry()) return std::nullopt;
  std::vector<std::string> headerLabels;
  // Gathers all labels at the head of the block, since the back jump may name any of them. An
  // outer loop rotated earlier may have put its own ".rotated" label in front of this header's
  // original one.
  for (const qi::Instruction* instruction : out.Of(loop.Header)) {
    const std::string* label = LabelText(instruction->Quadruple.Result);
    if (instruction->Quadruple.Operation != Operation::BranchTarget || !label) break;
    headerLabels.push_back(*label);
  }
  if (headerLabels.empty()) return std::nullopt;
  std::optional<testRegionFound> region = testRegion(graph, loop, out, layout, nested);
  if (!region) return std::nullopt;
  auto inRegion = [&](std::int64_t block) {
    return std::find(region->Blocks.begin(), region->Blocks.end(), block) != region->Blocks.end();
  };

  const cfg::BasicBlock* test = graph.BasicBlock(region->Blocks.back());
  if (!test || test->Successors().size() != 2) return std::nullopt;
  std::optional<SplitSuccessors> split =
      splitBranchSuccessors(graph, test->Successors()[0], test->Successors()[1], region->ExitLabel);
  // The jump must leave the loop and the other way must stay in it, or inverting the test would
  // not lead back to the body. The body entry must also lie outside the region, which is about to
  // be emptied, and have an instruction for the new label to be placed before.
  if (!split || loop.Body.contains(split->Labelled) || !loop.Body.contains(split->Other) || inRegion(split->Other) ||
      out.Of(split->Other).empty()) {
    return std::nullopt;
  }

  std::int64_t latch = -1;
  for (std::int64_t block : loop.Body) {
    if (layout.Contains(block) && (latch < 0 || layout.Position(block) > layout.Position(latch))) latch = block;
  }
  // With the latch inside the region there is no separate body end to append to, and the moved
  // instructions would be cleared along with the region.
  if (latch < 0 || inRegion(latch)) return std::nullopt;
  const qi::Instruction& back = *out.Of(latch).back();
  const std::string* backLabel = LabelText(back.Quadruple.Result);
  // The latch must end in an unconditional jump to the header, because applyRotation drops that
  // last instruction and lets control fall into the moved test instead.
  if (back.Quadruple.Operation != Operation::Jump || !backLabel ||
      std::find(headerLabels.begin(), headerLabels.end(), *backLabel) == headerLabels.end()) {
    return std::nullopt;
  }
  std::optional<std::int64_t> predecessor = layout.Preceding(loop.Header);
  if (!predecessor) return std::nullopt;
  return rotationCandidate{std::move(region->Blocks), latch,          split->Other, *predecessor,
                           headerLabels.front(),      region->ExitLabel};
}

// Example: P falls into H (label L, test, jumpEqual X), then body B ends in a jump to L.
// Afterwards P ends in a jump to L, B starts with label L.rotated, and after B's code come label
// L, the test, jumpNotEqual L.rotated and a jump to X. Five iterations took 6 tests and 5 back
// jumps; now they take 6 tests, the entry jump and the leaving jump.
void applyRotation(BlockInstructionMap& out, const rotationCandidate& candidate, streamLayout& layout,
                   qi::Arena& memory) {
  InstructionSequence moved;
  for (std::int64_t block : candidate.Region) {
    const InstructionSequence& instructions = out.Of(block);
    moved.insert(moved.end(), instructions.begin(), instructions.end());
  }
  // Points at the instruction itself, not a copy, so the inversion below also shows in moved.
  qi::Instruction* test = moved.back();
  const std::string rotated = candidate.HeaderLabel + ".rotated";
  auto labelled = [&](const qi::Address* label) {
    // The label address is copied before its value is changed, because the original address goes
    // on to serve the leaving jump with the exit label.
    qi::Address* copy = MirrorAddress(memory, label);
    copy->Value = qi::Value(rotated);
    return copy;
  };

  InstructionSequence& body = out.Entry(candidate.BodyEntry);
  body.insert(body.begin(),
              NewInstructionAt(memory, *body.front(), Operation::BranchTarget, nullptr, nullptr,
                               labelled(test->Quadruple.Result)));
  // Must be built before the test's result is overwritten, while it still names the exit. The jump
  // is explicit because the block laid down after the latch need not be the exit.
  qi::Instruction* leave = NewInstructionAt(memory, *test, Operation::Jump, nullptr, nullptr, test->Quadruple.Result);
  test->Quadruple.Operation =
      test->Quadruple.Operation == Operation::JumpEqual ? Operation::JumpNotEqual : Operation::JumpEqual;
  test->Quadruple.Result = labelled(test->Quadruple.Result);

  InstructionSequence& latch = out.Entry(candidate.Latch);
  // Taken out of the latch but kept: it already names a header label, which now stands at the
  // moved test, so it can serve as the entry jump below.
  qi::Instruction* backJump = latch.back();
  latch.pop_back();
  latch.insert(latch.end(), moved.begin(), moved.end());
  latch.push_back(leave);
  for (std::int64_t block : candidate.Region) {
    out.Entry(block).clear();
    layout.Remove(block);
  }

  InstructionSequence& predecessor = out.Entry(candidate.HeaderPredecessor);
  const Operation last = predecessor.back()->Quadruple.Operation;
  // A predecessor that could fall through would now run into whatever follows the removed region,
  // skipping the first test, so it gets the jump. One ending in a jump or an epilogue never falls
  // through, and a jump to the header's label still finds it in its new place.
  if (last != Operation::Jump && last != Operation::Epilogue) predecessor.push_back(backJump);
}

}  // namespace

void rotateTopTestedLoops(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const Versioning& versioning,
                          BlockInstructionMap& out, const std::vector<bool>& dead, OptimizationResult& statistics,
                          qi::Arena& memory) {
  // One layout serves all functions and is updated by each rotation, so later loops see the blocks
  // as they are laid down by then.
  streamLayout layout(graph, out);
  ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder) -> Error {
    std::vector<NaturalLoop> loops = detectNaturalLoops(graph, dominance, function, dead);
    // Outer loops go first. If an inner header is the outer loop's body entry, rotating the inner
    // loop first would empty that block, and the outer loop would then be turned down. Equal sizes
    // are ordered by header id, which keeps the result repeatable.
    std::stable_sort(loops.begin(), loops.end(), [](const NaturalLoop& a, const NaturalLoop& b) {
      if (a.Body.size() != b.Body.size()) return a.Body.size() > b.Body.size();
      return a.Header < b.Header;
    });
    for (const NaturalLoop& loop : loops) {
      std::set<std::int64_t> nested;
      for (const NaturalLoop& other : loops) {
        // Collects the whole bodies of loops whose header lies in this one, so that testRegion
        // stops at any of their blocks, not just at their headers.
        if (&other != &loop && loop.Body.contains(other.Header)) nested.insert(other.Body.begin(), other.Body.end());
      }
      std::optional<rotationCandidate> candidate = rotatableLoopCandidate(graph, loop, out, layout, nested);
      if (!candidate) continue;
      ++statistics.LoopRotationCandidates;
      applyRotation(out, *candidate, layout, memory);
      ++statistics.LoopsRotated;
    }
    return nullptr;
  });
}

// Returns the first fault found, or nullptr. It checks labels only: each is laid down once in the
// whole unit, and each jump that names a label finds it. It does not check that the loops still
// compute the same thing.
Error verifyRotatedControlFlow(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out) {
  std::set<std::string, std::less<>> laid;
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    for (const qi::Instruction* instruction : out.Of(block->Id())) {
      const std::string* label = LabelText(instruction->Quadruple.Result);
      if (instruction->Quadruple.Operation != Operation::BranchTarget || !label) continue;
      if (!laid.insert(*label).second) {
        return NewError(Format("ssa loop-rotation self-check failed in function %q block %d: label %q is laid down twice",
                               block->FunctionName(), block->Id(), *label));
      }
    }
  }
  // Needs a second pass, since a jump may name a label laid down later, as the entry jump to a
  // moved test does.
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    for (const qi::Instruction* instruction : out.Of(block->Id())) {
      const qi::Quadruple& q = instruction->Quadruple;
      const std::string* label = LabelText(q.Result);
      if ((q.Operation != Operation::Jump && !IsConditionalJump(q.Operation)) || !label || laid.contains(*label)) {
        continue;
      }
      return NewError(Format("ssa loop-rotation self-check failed in function %q block %d: jump targets missing label %q",
                             block->FunctionName(), block->Id(), *label));
    }
  }
  return nullptr;
}

}  // namespace holvet::ssa
