// Pruning of unused callee-saved saves: a callee-saved register that the function, after the
// patterns, mentions only in its save to the frame band and in the reloads of that slot needs
// neither. Runs on the calling thread after every worker has finished.
#include <map>
#include <set>

#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

bool isCalleeSavedBandSave(const optimizer& o, const Instruction* i) {
  if (i->Operation != OperationCode::Mov || i->Operands.size() != 2) return false;
  const Operand* m = OperandAt(i, 0);
  const Operand* r = OperandAt(i, 1);
  if (!isPrivateFrameMemoryLocation(m) || !IsRegisterOperand(r)) return false;
  return model::IsGeneralPurpose64(r->Register) && o.isRegisterCalleeSaved(r->Register);
}

bool isRestoreOf(const Instruction* i, const Instruction* save) {
  if (i->Operation != OperationCode::Mov || i->Operands.size() != 2) return false;
  return RegisterOf(OperandAt(i, 0)) == RegisterOf(OperandAt(save, 1)) && sameMemoryLocation(OperandAt(i, 1), OperandAt(save, 0));
}

struct calleeSavedBandUse {
  Instruction* save = nullptr;
  std::vector<Instruction*> restores;
  bool namedElsewhere = false;
};

}  // namespace

void optimizer::pruneUnusedCalleeSavedBand(const FunctionEntry& function) {
  if (function.Blocks.empty()) return;
  // Slot questions are asked for the function's first block.
  struct restoreBlock {
    std::int64_t& field;
    std::int64_t saved;
    ~restoreBlock() { field = saved; }
  } restore{currentBlockID, currentBlockID};
  currentBlockID = function.Blocks.front()->BlockID;
  auto walk = [&](auto&& visit) {
    auto at = function.Blocks.front()->CursorAtFirst->Clone();
    for (Instruction* i = at->Current(); i && i != function.SentinelInstr; i = at->Next()) {
      if (!i->IsBlockBoundary()) visit(i);
    }
  };
  std::map<Register, calleeSavedBandUse> uses;
  walk([&](Instruction* i) {
    if (!isCalleeSavedBandSave(*this, i)) return;
    auto [use, fresh] = uses.try_emplace(RegisterOf(OperandAt(i, 1)));
    if (fresh) {
      use->second.save = i;
    } else {
      use->second.namedElsewhere = true;
    }
  });
  if (uses.empty()) return;
  walk([&](Instruction* i) {
    for (auto& [r, use] : uses) {
      if (i == use.save || use.namedElsewhere) continue;
      const bool mentions = instructionMentionsRegister(i, r);
      if (mentions && isRestoreOf(i, use.save)) {
        use.restores.push_back(i);
        continue;
      }
      // Anything else that names the register, or reaches the slot, keeps the save: the slot's
      // reader expects the saved value.
      if (mentions) {
        use.namedElsewhere = true;
        continue;
      }
      for (const OperandPtr& operand : i->Operands) {
        if (memoryLocationsOverlap(operand.get(), OperandAt(use.save, 0))) {
          use.namedElsewhere = true;
          break;
        }
      }
    }
  });
  std::set<const Instruction*> marked;
  std::set<const Instruction*> restores;
  for (const auto& [r, use] : uses) {
    if (use.namedElsewhere) continue;
    marked.insert(use.save);
    for (const Instruction* restore : use.restores) {
      marked.insert(restore);
      restores.insert(restore);
    }
    ++result.UnusedCalleeSavedSavesPruned;
  }
  if (marked.empty()) return;
  auto at = function.Blocks.front()->CursorAtFirst->Clone();
  for (Instruction* i = at->Current(); i && i != function.SentinelInstr;) {
    if (!marked.contains(i)) {
      i = at->Next();
      continue;
    }
    if (restores.contains(i)) handOverToRealFollower(*at, i);
    // The save's .cfi_offset goes with it: no unwinder is told the register lives in a slot that
    // nothing writes any longer.
    Instruction* removed = at->Remove();
    i = at->Current();
    auto follower = at->Clone();
    while (follower->Current() && follower->Current()->IsBlockBoundary()) follower->Next();
    if (follower->Current()) model::TransferLocationRows(removed, follower->Current());
  }
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
