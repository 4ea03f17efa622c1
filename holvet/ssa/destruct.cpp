// SSA destruction without copies: the phis go and every version takes its variable's name again,
// which is sound only on the conventional form that construction gives and the conventional-form
// check proves.
#include "holvet/ssa/form.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;
using qi::Operation;

namespace {

// Renames a copied operand back to its variable, which carries the variable's number again.
void Unversion(const qi::Address* address, const Versioning& versioning) {
  // Both a null pointer and the shared empty address mean that the operand is absent. The shared
  // one must not be renamed, because every absent operand that points at it would change with it.
  if (!address || address == qi::EmptyAddress()) return;
  auto split = splitVersionedName(address->Name);
  // A name that carries no version is already in its final form, so the operand keeps both its
  // name and its number.
  if (!split) return;
  // The edit happens in place through a const pointer, so the address must belong to the mirrored
  // instruction. Passing an operand of the SSA form itself would rename the input.
  auto* target = const_cast<qi::Address*>(address);
  // The base becomes a string of its own before the assignment, so it holds even if Base is a view
  // into the name being overwritten.
  target->Name = std::string(split->Base);
  // The lookup uses the name just shortened, so it has to follow the assignment above; with the
  // versioned name it would ask for a different key.
  target->TemporaryNumber = versioning.NumberOf(target->Name);
}

// Appends the block's non-phi instructions to out in their old order. On an error out is left
// partly filled, and destructForm then throws the whole map away.
Error destructBlock(const cfg::BasicBlock& block, const InstructionSequence& instructions, qi::Arena& memory,
                    const Versioning& versioning, InstructionSequence& out) {
  // An upper bound, since dropped phis leave the output shorter than the input.
  out.reserve(instructions.size());
  for (const qi::Instruction* instruction : instructions) {
    if (instruction->Quadruple.Operation == Operation::Phi) {
      // Dropping a phi loses nothing when its result and inputs share one base: a phi joining two
      // versions of x would turn into x = x. With an input based on y, a real assignment would
      // vanish.
      if (Error err = checkPhiSingleBaseName(block, *instruction)) return err;
      continue;
    }
    qi::Instruction* copy = mirrorInstruction(*instruction, memory);
    Unversion(copy->Quadruple.Arg1, versioning);
    Unversion(copy->Quadruple.Arg2, versioning);
    Unversion(copy->Quadruple.Result, versioning);
    out.push_back(copy);
  }
  return nullptr;
}

std::string NameOf(const qi::Address* address) { return address ? address->Name : std::string(); }

// Compares presence, then variant, then name, and reports the first difference. The temporary
// number is not compared.
Error compareOperand(const cfg::BasicBlock& block, std::size_t index, std::string_view label, const qi::Address* input,
                     const qi::Address* destructed) {
  // The empty address stands for an absent operand.
  const bool hasInput = input && !input->IsEmpty();
  const bool hasDestructed = destructed && !destructed->IsEmpty();
  // Once this test passes, the operands are both present or both absent, so one flag decides the
  // early return below and neither pointer is null after it.
  if (hasInput != hasDestructed) {
    return NewError(Format("ssa destruct self-check failed in function %q block %d instruction %d: %s presence does "
                           "not match the original",
                           block.FunctionName(), block.Id(), static_cast<std::int64_t>(index), label));
  }
  if (!hasInput) return nullptr;
  if (input->Variant != destructed->Variant) {
    return NewError(Format("ssa destruct self-check failed in function %q block %d instruction %d: %s variant %v does "
                           "not match the original %v",
                           block.FunctionName(), block.Id(), static_cast<std::int64_t>(index), label,
                           qi::String(destructed->Variant), qi::String(input->Variant)));
  }
  if (input->Name != destructed->Name) {
    return NewError(Format("ssa destruct self-check failed in function %q block %d instruction %d: %s name %q does "
                           "not match the original %q",
                           block.FunctionName(), block.Id(), static_cast<std::int64_t>(index), label,
                           destructed->Name, input->Name));
  }
  return nullptr;
}

// The reference is the block's own instruction list, not the SSA form, so a mistake made while
// building SSA also shows up here as a difference.
Error crossCheckDestructMatchesOriginal(const cfg::BasicBlock& block, const InstructionSequence& instructions) {
  const auto original = block.Instructions();
  // Must come before the loop, which indexes both lists by the length of the original. An output
  // of 6 instructions against 5 stops here instead of being compared in part.
  if (original.size() != instructions.size()) {
    return NewError(Format("ssa destruct self-check failed in function %q block %d: destructed form has %d "
                           "instructions but the original has %d",
                           block.FunctionName(), block.Id(), static_cast<std::int64_t>(instructions.size()),
                           static_cast<std::int64_t>(original.size())));
  }
  for (std::size_t i = 0; i < original.size(); ++i) {
    const qi::Quadruple& input = original[i]->Quadruple;
    const qi::Quadruple& destructed = instructions[i]->Quadruple;
    if (input.Operation != destructed.Operation) {
      return NewError(Format("ssa destruct self-check failed in function %q block %d instruction %d: operation %v "
                             "does not match the original %v",
                             block.FunctionName(), block.Id(), static_cast<std::int64_t>(i),
                             qi::String(destructed.Operation), qi::String(input.Operation)));
    }
    if (Error err = compareOperand(block, i, "arg1", input.Arg1, destructed.Arg1)) return err;
    if (Error err = compareOperand(block, i, "arg2", input.Arg2, destructed.Arg2)) return err;
    if (Error err = compareOperand(block, i, "result", input.Result, destructed.Result)) return err;
  }
  return nullptr;
}

}  // namespace

Error checkPhiSingleBaseName(const cfg::BasicBlock& block, const qi::Instruction& phi) {
  // The name is kept in a local because base may be a view into it and is read throughout the
  // loop.
  const std::string result = NameOf(phi.Quadruple.Result);
  const std::string_view base = BaseName(result);
  for (const qi::PhiOperand& input : phi.PhiInputs) {
    const std::string name = NameOf(input.Value);
    if (BaseName(name) == base) continue;
    return NewError(Format("ssa destruct self-check failed in function %q block %d: φ for %q has input %q of a "
                           "different base name",
                           block.FunctionName(), block.Id(), result, name));
  }
  return nullptr;
}

Destruction destructForm(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& map, qi::Arena& memory,
                         const Versioning& versioning) {
  // Entries are addressed by block id, so the map is sized by the graph's block count before any
  // block is handled.
  Destruction result{BlockInstructionMap(static_cast<std::size_t>(graph.BlockCount())), nullptr};
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    if (Error err = destructBlock(*block, map.Of(block->Id()), memory, versioning, result.Map.Entry(block->Id()))) {
      // The first failing block discards the work on earlier blocks, so a caller gets an empty map
      // with the error, not a half-converted function.
      return {BlockInstructionMap(), err};
    }
  }
  return result;
}

// Runs separately on the map that destructForm returns and stops at the first block that differs,
// in the graph's block order.
Error verifyDestruct(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out) {
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    if (Error err = crossCheckDestructMatchesOriginal(*block, out.Of(block->Id()))) return err;
  }
  return nullptr;
}

}  // namespace holvet::ssa
