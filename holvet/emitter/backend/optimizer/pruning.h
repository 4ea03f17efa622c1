// Pruning of unused callee-saved saves: a callee-saved register that a function, after the
// patterns, names only in its save to the frame band and in the reloads of that slot needs
// neither. It runs on the calling thread after every worker has finished.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "holvet/emitter/backend/optimizer/edits.h"
#include "holvet/emitter/backend/optimizer/framework.h"
#include "holvet/emitter/backend/optimizer/result.h"

namespace holvet::emitter::backend::optimizer {

// Removes the saves of the function's callee-saved registers that nothing else names, with their
// restores, and counts each register pruned. The band gives the ISA's forms:
//   isSave(i): a store of a callee-saved register to the frame band;
//   savedRegister(save), slot(save): its register and its memory operand;
//   isRestoreOf(i, save): a reload of that register from that slot;
//   mentions(i, r): an operand of i names r;
//   overlaps(operand, slot): the operand may reach the slot;
//   handOverSave(cursor, save): what a pruned save hands on (a restore hands on its labels and
//   directives to its real follower);
//   transferRows(removed, follower): the line rows of a removed instruction.
// Slot questions are asked for the function's first block.
template <class I, class Band>
void PruneUnusedCalleeSavedBand(const FunctionEntry<I>& function, std::int64_t& currentBlockID, Result& result,
                                const Band& band) {
  if (function.Blocks.empty()) return;
  detail::restore<std::int64_t> block(currentBlockID, function.Blocks.front()->BlockID);
  auto walk = [&](auto&& visit) {
    auto at = function.Blocks.front()->CursorAtFirst->Clone();
    for (I i = at->Current(); i && i != function.SentinelInstr; i = at->Next()) {
      if (!i->IsBlockBoundary()) visit(i);
    }
  };
  struct use {
    I save{};
    std::vector<I> restores;
    bool namedElsewhere = false;
  };
  std::map<decltype(band.savedRegister(I{})), use> uses;
  walk([&](I i) {
    if (!band.isSave(i)) return;
    auto [found, fresh] = uses.try_emplace(band.savedRegister(i));
    if (fresh) {
      found->second.save = i;
    } else {
      found->second.namedElsewhere = true;
    }
  });
  if (uses.empty()) return;
  walk([&](I i) {
    for (auto& [r, use] : uses) {
      if (i == use.save || use.namedElsewhere) continue;
      const bool mentions = band.mentions(i, r);
      if (mentions && band.isRestoreOf(i, use.save)) {
        use.restores.push_back(i);
        continue;
      }
      // Anything else that names the register, or reaches the slot, keeps the save: the slot's
      // reader expects the saved value.
      if (mentions) {
        use.namedElsewhere = true;
        continue;
      }
      for (const auto& operand : i->Operands) {
        if (band.overlaps(operand.get(), band.slot(use.save))) {
          use.namedElsewhere = true;
          break;
        }
      }
    }
  });
  std::set<const std::remove_pointer_t<I>*> marked;
  std::set<const std::remove_pointer_t<I>*> restores;
  for (const auto& [r, use] : uses) {
    if (use.namedElsewhere) continue;
    marked.insert(use.save);
    for (I restore : use.restores) {
      marked.insert(restore);
      restores.insert(restore);
    }
    ++result.UnusedCalleeSavedSavesPruned;
  }
  if (marked.empty()) return;
  auto at = function.Blocks.front()->CursorAtFirst->Clone();
  for (I i = at->Current(); i && i != function.SentinelInstr;) {
    if (!marked.contains(i)) {
      i = at->Next();
      continue;
    }
    // The save's .cfi_offset goes with it: no unwinder is told the register lives in a slot that
    // nothing writes any longer.
    if (restores.contains(i)) {
      HandOverToRealFollower(*at, i);
    } else {
      band.handOverSave(*at, i);
    }
    I removed = at->Remove();
    i = at->Current();
    auto follower = at->Clone();
    while (follower->Current() && follower->Current()->IsBlockBoundary()) follower->Next();
    if (follower->Current()) band.transferRows(removed, follower->Current());
  }
}

}  // namespace holvet::emitter::backend::optimizer
