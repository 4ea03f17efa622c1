// Natural loops of a function, their preheaders, and the hoisting of loop-invariant literal copies
// and version loads into the preheaders.
#include <algorithm>

#include "holvet/ssa/optimize.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

// Finds the natural loops of each function and moves suitable literal copies and version loads
// into their preheaders. optimizeNaturalLoops drives the work: back edges in the dominance
// relation give the loops, a backward walk over predecessors fills each body, and only then is a
// preheader sought among the existing blocks. The steps share the flags of dead blocks, in which a
// block number outside the vector counts as live. The tables of version and temporary definitions
// are built before the first move and serve all loops of the function.
bool IsDead(const std::vector<bool>& dead, std::int64_t block) {
  return block >= 0 && static_cast<std::size_t>(block) < dead.size() && dead[static_cast<std::size_t>(block)];
}

}  // namespace

// Walks predecessors backwards from the tail of a back edge. The header must already be in the
// body, since that is what stops the walk from running on above the loop. When the tail is the
// header itself, a one-block loop, nothing is added.
void collectLoopBody(const cfg::ControlFlowGraph& graph, NaturalLoop& loop, std::int64_t tail,
                     const std::vector<bool>& dead) {
  std::vector<std::int64_t> stack = {tail};
  while (!stack.empty()) {
    const std::int64_t block = stack.back();
    stack.pop_back();
    if (loop.Body.contains(block) || IsDead(dead, block)) continue;
    loop.Body.insert(block);
    if (const cfg::BasicBlock* basic = graph.BasicBlock(block)) {
      for (std::int64_t predecessor : basic->Predecessors()) stack.push_back(predecessor);
    }
  }
}

// Yields the single live predecessor of the header that lies outside the body, or -1. The body
// must be complete by now, because the tail of a back edge not yet walked would be counted as a
// second way in.
std::int64_t findPreheader(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                           const std::vector<bool>& dead) {
  const cfg::BasicBlock* header = graph.BasicBlock(loop.Header);
  if (!header) return -1;
  std::int64_t outside = -1;
  int count = 0;
  for (std::int64_t predecessor : header->Predecessors()) {
    if (loop.Body.contains(predecessor) || IsDead(dead, predecessor)) continue;
    outside = predecessor;
    ++count;
  }
  if (count != 1) return -1;
  const cfg::BasicBlock* preheader = graph.BasicBlock(outside);
  // With another successor, hoisted instructions would also run on a path that does not enter the
  // loop.
  return preheader && preheader->Successors().size() == 1 ? outside : -1;
}

std::vector<NaturalLoop> detectNaturalLoops(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                                            std::string_view function, const std::vector<bool>& dead) {
  std::vector<NaturalLoop> loops;
  std::unordered_map<std::int64_t, std::size_t> byHeader;
  for (std::int64_t block : dominance.ReversePostorder(function)) {
    if (IsDead(dead, block)) continue;
    const cfg::BasicBlock* basic = graph.BasicBlock(block);
    if (!basic) continue;
    for (std::int64_t successor : basic->Successors()) {
      if (IsDead(dead, successor) || !dominance.Dominates(successor, block)) continue;
      // Back edges to one header share a loop: tails 4 and 6 that both jump to 2 give one body
      // holding both walks. The table keeps an index, not a pointer, because push_back can move
      // the loops.
      auto [found, made] = byHeader.emplace(successor, loops.size());
      if (made) loops.push_back(NaturalLoop{successor, {successor}, -1});
      collectLoopBody(graph, loops[found->second], block, dead);
    }
  }
  for (NaturalLoop& loop : loops) loop.Preheader = findPreheader(graph, loop, dead);
  return loops;
}

// The keys are views of the names held by the result addresses, so those names must stay alive and
// unchanged while the table is used.
std::unordered_map<std::string_view, std::int64_t> versionDefinitionBlocks(const Dominance& dominance,
                                                                          std::string_view function,
                                                                          const BlockInstructionMap& map) {
  std::unordered_map<std::string_view, std::int64_t> blocks;
  for (std::int64_t block : dominance.ReversePostorder(function)) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Address* result = instruction->Quadruple.Result;
      if (result && result->Name.find('#') != std::string::npos) blocks[result->Name] = block;
    }
  }
  return blocks;
}

// A fractional literal qualifies whatever its value, an integral one only outside 0 to 4095: 4095
// stays, while 4096 and -1 move. An unsigned value above INT64_MAX does not fit the signed
// comparison and stays where it is.
bool isHoistableLiteral(const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  if (q.Operation != Operation::CopyLiteral || !IsPresent(q.Result) || q.Result->Variant != qi::Variant::Temporary ||
      !q.Result->DataType || !IsPresent(q.Arg1)) {
    return false;
  }
  const ostel::typesystem::TypeDescriptor* type = q.Result->DataType;
  if (type->IsFractional()) return true;
  if (!type->IsIntegral()) return false;
  const qi::Value& value = q.Arg1->Value.get();
  std::int64_t integer = 0;
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    integer = *v;
  } else if (const auto* v = std::get_if<std::uint64_t>(&value.data); v && *v <= INT64_MAX) {
    integer = static_cast<std::int64_t>(*v);
  } else {
    return false;
  }
  // Small integers are immediates wherever they are used; moving them only lengthens a lifetime.
  return integer < 0 || integer > 4095;
}

// The name must contain '#', because the table lists no other names and a plain variable assigned
// in the loop would look as if it had no definition there.
bool isHoistableInvariantLoad(const qi::Instruction& instruction, const NaturalLoop& loop,
                              const std::unordered_map<std::string_view, std::int64_t>& definitions) {
  const qi::Quadruple& q = instruction.Quadruple;
  if (q.Operation != Operation::LoadVariable || !IsPresent(q.Arg1) || q.Arg1->Modifier != qi::MemoryModifier::Value ||
      q.Arg1->Name.find('#') == std::string::npos || !IsPresent(q.Result) ||
      q.Result->Variant != qi::Variant::Temporary) {
    return false;
  }
  auto defined = definitions.find(q.Arg1->Name);
  return defined == definitions.end() || !loop.Body.contains(defined->second);
}

namespace {

void hoistLoopInvariants(const NaturalLoop& loop, BlockInstructionMap& map,
                         const std::unordered_map<std::string_view, std::int64_t>& versions,
                         const TemporaryDefinitions& definitions, OptimizationResult& statistics) {
  InstructionSequence hoisted;
  std::int64_t literals = 0, loads = 0;
  std::vector<std::int64_t> body(loop.Body.begin(), loop.Body.end());
  // Sorting by block number fixes the order of the hoisted instructions, whatever order the set of
  // blocks iterates in.
  std::sort(body.begin(), body.end());
  for (std::int64_t block : body) {
    InstructionSequence* sequence = map.Find(block);
    if (!sequence) continue;
    // Instructions that stay are shifted down over the hoisted ones in place, keeping their order;
    // the erase after the loop cuts off the leftover tail.
    auto kept = sequence->begin();
    for (qi::Instruction* instruction : *sequence) {
      // A temporary another instruction defines too may not hold the moved value everywhere.
      const qi::Address* result = instruction->Quadruple.Result;
      const bool once = IsPlainTemporary(result) && definitions.Once(result->Name);
      if (once && isHoistableLiteral(*instruction)) {
        statistics.HoistedLiteralTemporaries[result->Name] = true;
        hoisted.push_back(instruction);
        ++literals;
      } else if (once && isHoistableInvariantLoad(*instruction, loop, versions)) {
        hoisted.push_back(instruction);
        ++loads;
      } else {
        *kept++ = instruction;
      }
    }
    sequence->erase(kept, sequence->end());
  }
  if (hoisted.empty()) return;
  InstructionSequence& preheader = map.Entry(loop.Preheader);
  preheader.insert(InsertionPoint(preheader), hoisted.begin(), hoisted.end());
  statistics.LoopInvariantLiteralsHoisted += literals;
  statistics.LoopInvariantLoadsHoisted += loads;
}

}  // namespace

InstructionSequence::iterator InsertionPoint(InstructionSequence& sequence) {
  // Code placed behind a closing jump would not be reached on the way to the loop, so the position
  // is just before it. An empty sequence, or one that ends without a jump, is extended at its end.
  if (sequence.empty() || !IsAnyJump(sequence.back()->Quadruple.Operation)) return sequence.end();
  return sequence.end() - 1;
}

void optimizeNaturalLoops(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                          const Versioning& versioning, BlockInstructionMap& map, const std::vector<bool>& dead,
                          OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder blocks) -> Error {
    std::vector<NaturalLoop> loops = detectNaturalLoops(graph, dominance, function, dead);
    statistics.NaturalLoopsDetected += static_cast<std::int64_t>(loops.size());
    for (const NaturalLoop& loop : loops) statistics.LoopPreheadersDetected += loop.Preheader >= 0 ? 1 : 0;
    // Smaller bodies go first, so an inner loop is handled before the loop around it. A literal
    // moved from a 2-block loop to its preheader can then be moved again if that preheader lies in
    // an enclosing 6-block loop, and the statistics count both moves.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const NaturalLoop& a, const NaturalLoop& b) { return a.Body.size() < b.Body.size(); });
    const auto versions = versionDefinitionBlocks(dominance, function, map);
    const TemporaryDefinitions definitions(blocks, map);
    for (const NaturalLoop& loop : loops) {
      if (loop.Preheader >= 0) hoistLoopInvariants(loop, map, versions, definitions, statistics);
    }
    return nullptr;
  });
}

}  // namespace holvet::ssa
