// Branches on booleans: compare-branch fusion jumps on the comparison's own flags instead of on a
// tested setcc byte, and boolean test widening tests the byte a zero extension widened.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;

struct conditions {
  OC same;
  OC inverted;
};

// The jump on the setcc's own condition and on its opposite; setp and setnp have none.
std::optional<conditions> JumpsOf(OC setcc) {
  switch (setcc) {
    case OC::Sete: return conditions{OC::Je, OC::Jne};
    case OC::Setne: return conditions{OC::Jne, OC::Je};
    case OC::Setl: return conditions{OC::Jl, OC::Jge};
    case OC::Setle: return conditions{OC::Jle, OC::Jg};
    case OC::Setg: return conditions{OC::Jg, OC::Jle};
    case OC::Setge: return conditions{OC::Jge, OC::Jl};
    case OC::Setb: return conditions{OC::Jb, OC::Jae};
    case OC::Setbe: return conditions{OC::Jbe, OC::Ja};
    case OC::Seta: return conditions{OC::Ja, OC::Jbe};
    case OC::Setae: return conditions{OC::Jae, OC::Jb};
    case OC::Setz: return conditions{OC::Je, OC::Jne};
    case OC::Setnz: return conditions{OC::Jne, OC::Je};
    default: return std::nullopt;
  }
}

// A test of one register with itself that reads only bits the widening wrote: the widened
// register's family at its width or narrower (a 32-bit widening wrote all 64 bits).
bool TestsWidened(const Instruction* t, Register widened) {
  if (!t || !t->Labels.empty() || t->Operation != OC::Test || !hasTwoRegisterOperands(t)) return false;
  const Register r = RegisterOf(OperandAt(t, 0));
  return r == RegisterOf(OperandAt(t, 1)) && writeCovers(widened, r);
}

bool IsZeroJump(const Instruction* j) {
  return j && j->Labels.empty() && (j->Operation == OC::Je || j->Operation == OC::Jne);
}

}  // namespace

bool optimizer::optimizeCompareBranchFusion(Instruction* set) {
  if (!set->Labels.empty() || set->Operands.size() != 1 || !IsRegisterOperand(OperandAt(set, 0))) return false;
  const auto jumps = JumpsOf(set->Operation);
  if (!jumps) return false;
  const Register b = RegisterOf(OperandAt(set, 0));
  Instruction* next[3];
  followers(next, 3);
  Instruction* widen = next[0];
  if (!widen || !widen->Labels.empty() || widen->Operation != OC::Movzx || !hasTwoRegisterOperands(widen)) return false;
  // Another register of b's family (ah beside al) holds other bits than the setcc wrote.
  if (RegisterOf(OperandAt(widen, 1)) != b) return false;
  const Register e = RegisterOf(OperandAt(widen, 0));
  if (!TestsWidened(next[1], e)) return false;
  Instruction* jump = next[2];
  if (!IsZeroJump(jump) || jump->Operands.size() != 1 || jump->Operands[0]->Kind != OperandKind::Label) return false;
  if (registerUsedBeforeClobberExcluding(e, 3, nullptr)) return false;
  const bool keepSet = registerUsedBeforeClobberExcluding(b, 3, nullptr);
  jump->Operation = jump->Operation == OC::Jne ? jumps->same : jumps->inverted;
  removeFollower(2, next[1]);
  removeFollower(1, widen);
  if (!keepSet) removeCurrent();
  ++result.CompareBranchFusions;
  return true;
}

bool optimizer::optimizeBooleanTestWidening(Instruction* widen) {
  if (!hasTwoRegisterOperands(widen)) return false;
  const Register s = RegisterOf(OperandAt(widen, 1));
  if (model::BitSize(s) != OperandSize::Bits8) return false;
  const Register r = RegisterOf(OperandAt(widen, 0));
  Instruction* next[2];
  followers(next, 2);
  if (!TestsWidened(next[0], r) || !IsZeroJump(next[1])) return false;
  if (registerUsedBeforeClobberExcluding(r, 2, nullptr)) return false;
  widen->Operation = OC::Test;
  widen->Operands[0] = model::NewRegisterOperand(s);
  widen->Operands[1] = model::NewRegisterOperand(s);
  removeFollower(1, next[0]);
  ++result.BooleanTestWideningsRemoved;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
