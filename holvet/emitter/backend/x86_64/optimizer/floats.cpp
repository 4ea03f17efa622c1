// Scalar floating point: a multiply consumed once by an add or subtract becomes one fused
// multiply-add (only where contraction is allowed), and a call of the C library's square root
// becomes the instruction.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;

// The accumulate forms (231) add the product to, or subtract it from, their first operand. The
// in-place forms (213) multiply the first operand by the second, then add or subtract the third.
struct contractionForms {
  OC accumulateAdd, accumulateSubtract, inPlaceAdd, inPlaceSubtract, add, subtract;
};

std::optional<contractionForms> FormsOf(OC multiply) {
  if (multiply == OC::Mulsd) {
    return contractionForms{OC::Vfmadd231sd, OC::Vfnmadd231sd, OC::Vfmadd213sd, OC::Vfmsub213sd, OC::Addsd,
                            OC::Subsd};
  }
  if (multiply == OC::Mulss) {
    return contractionForms{OC::Vfmadd231ss, OC::Vfnmadd231ss, OC::Vfmadd213ss, OC::Vfmsub213ss, OC::Addss,
                            OC::Subss};
  }
  return std::nullopt;
}

struct vexForms {
  OC fusedAdd, fusedSubtractFrom, fusedSubtract, move, add, subtract;
};

std::optional<vexForms> VexFormsOf(OC multiply) {
  if (multiply == OC::Vmulsd) {
    return vexForms{OC::Vfmadd231sd, OC::Vfnmadd231sd, OC::Vfmsub231sd, OC::Movsd, OC::Vaddsd, OC::Vsubsd};
  }
  if (multiply == OC::Vmulss) {
    return vexForms{OC::Vfmadd231ss, OC::Vfnmadd231ss, OC::Vfmsub231ss, OC::Movss, OC::Vaddss, OC::Vsubss};
  }
  return std::nullopt;
}

bool RegistersOnly(const Instruction* i, std::size_t count) {
  if (i->Operands.size() != count) return false;
  for (std::size_t k = 0; k < count; ++k) {
    if (!IsRegisterOperand(OperandAt(i, k))) return false;
  }
  return true;
}

model::OperandList Registers(std::initializer_list<Register> registers) {
  model::OperandList list;
  for (Register r : registers) list.push_back(model::NewRegisterOperand(r));
  return list;
}

// Rewrites the instruction where it stands. Its labels are not touched, so jumps to it stay valid.
void Become(Instruction* i, OC op, model::OperandList operands) {
  i->Operation = op;
  i->Operands.clear();
  for (std::size_t k = 0; k < operands.size(); ++k) i->Operands.push_back(operands[k]);
}

// Bounds the search for the consumer, which keeps the cost per multiply constant.
constexpr int kConsumerScan = 16;

}  // namespace

bool optimizer::optimizeFloatContraction(Instruction* mul) {
  const auto forms = FormsOf(mul->Operation);
  if (!forms || !mul->Labels.empty() || !RegistersOnly(mul, 2)) return false;
  const Register g = RegisterOf(OperandAt(mul, 0));
  const Register h = RegisterOf(OperandAt(mul, 1));
  if (!model::IsSse(g) || !model::IsSse(h)) return false;
  // The search runs on a clone, so the cursor stays on the multiply for removeCurrent.
  auto scan = cursor->Clone();
  for (int k = 1; k <= kConsumerScan; ++k) {
    Instruction* c = scan->Next();
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return false;
    if ((c->Operation == forms->add || c->Operation == forms->subtract) && RegistersOnly(c, 2)) {
      const Register a = RegisterOf(OperandAt(c, 0));
      const Register b = RegisterOf(OperandAt(c, 1));
      // With the product on both sides, as in addsd g, g, no single fused operation has a separate
      // addend to use.
      if (a == g && b == g) return false;
      const bool add = c->Operation == forms->add;
      if (a == g) {
        // mulsd g, h and addsd g, b become g = g * h + b. The consumer overwrites g anyway, so no
        // later reader can miss the product.
        Become(c, add ? forms->inPlaceAdd : forms->inPlaceSubtract, Registers({g, h, b}));
      } else if (b == g) {
        // Here the sum lands in a, and without the multiply g keeps its old factor. A later read
        // of g would expect the product, so the fold is refused.
        if (registerUsedBeforeClobber(g, k + 1)) return false;
        Become(c, add ? forms->accumulateAdd : forms->accumulateSubtract, Registers({a, g, h}));
      } else if (instructionReadsRegister(c, g) || instructionClobbersRegister(c, g) ||
                 instructionClobbersRegister(c, h)) {
        return false;
      } else {
        continue;
      }
      removeCurrent();
      ++result.FloatContractions;
      return true;
    }
    // The fused operation reads g and h at the consumer's place, so both must still hold the
    // factors there, and nobody in between may need the product.
    if (instructionReadsRegister(c, g) || instructionClobbersRegister(c, g) || instructionClobbersRegister(c, h)) {
      return false;
    }
  }
  return false;
}

bool optimizer::optimizeVexFloatContraction(Instruction* mul) {
  const auto forms = VexFormsOf(mul->Operation);
  if (!forms || !mul->Labels.empty() || !RegistersOnly(mul, 3)) return false;
  const Register d = RegisterOf(OperandAt(mul, 0));
  const Register s1 = RegisterOf(OperandAt(mul, 1));
  const Register s2 = RegisterOf(OperandAt(mul, 2));
  auto scan = cursor->Clone();
  for (int k = 1; k <= kConsumerScan; ++k) {
    Instruction* c = scan->Next();
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return false;
    const bool candidate = (c->Operation == forms->add || c->Operation == forms->subtract) && RegistersOnly(c, 3);
    const Register t = candidate ? RegisterOf(OperandAt(c, 0)) : Register::None;
    const Register a = candidate ? RegisterOf(OperandAt(c, 1)) : Register::None;
    const Register b = candidate ? RegisterOf(OperandAt(c, 2)) : Register::None;
    if (candidate && a == d && b == d) return false;
    if (!candidate || (a != d && b != d)) {
      // Instructions before the consumer must leave the product register and both factors alone,
      // because the multiplication moves down to the consumer.
      if (instructionReadsRegister(c, d) || instructionClobbersRegister(c, d) || instructionClobbersRegister(c, s1) ||
          instructionClobbersRegister(c, s2)) {
        return false;
      }
      continue;
    }
    // When the result goes to another register than d, the product disappears from d, so nothing
    // behind the consumer may read it.
    if (t != d && registerUsedBeforeClobber(d, k + 1)) return false;
    const bool productFirst = a == d;
    const Register x = productFirst ? b : a;
    OC fused = forms->fusedAdd;
    // For a subtract the side matters: product - x takes the form that negates the addend, x -
    // product the one that negates the product.
    if (c->Operation == forms->subtract) fused = productFirst ? forms->fusedSubtract : forms->fusedSubtractFrom;
    // The fused forms accumulate into t, so t must hold the other addend first. If t is also a
    // factor, that move would destroy it before the multiplication. For d = s1 * s2 and t = d + x
    // the result is a move of x to t, then t = s1 * s2 + t.
    if (t != x) {
      if (model::Overlaps(t, s1) || model::Overlaps(t, s2)) return false;
      Instruction* move = holdNew(forms->move, c->TokenStreamIndex, {model::NewRegisterOperand(t), model::NewRegisterOperand(x)});
      // Nothing has been rewritten up to here, so a refused insertion leaves the multiply and its
      // consumer intact.
      if (!move || !insertBeforeFollower(k, c, move)) return false;
    }
    Become(c, fused, Registers({t, s1, s2}));
    removeCurrent();
    ++result.FloatContractions;
    return true;
  }
  return false;
}

bool optimizer::optimizeSqrtIntrinsic(Instruction* call) {
  if (call->Operation != OC::Call || call->Operands.size() != 1) return false;
  const Operand* target = OperandAt(call, 0);
  // Only a plain call of a label qualifies; calls through a register, through memory or with a
  // relocation are left as they are.
  if (target->Kind != OperandKind::Label || target->Relocation != elf::Relocation::None) return false;
  const bool isDouble = target->Label == "sqrt";
  if (!isDouble && target->Label != "sqrtf") return false;
  // A function of the unit's own under that name is not the library's.
  if (definedLabels && definedLabels->contains(target->Label)) return false;
  // In the x86-64 calling conventions the first floating argument and the result both use xmm0, so
  // the instruction takes the call's place without extra moves.
  Become(call, isDouble ? OC::Sqrtsd : OC::Sqrtss, Registers({Register::Xmm0, Register::Xmm0}));
  ++result.SqrtIntrinsics;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
