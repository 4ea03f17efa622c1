// Branches on booleans the flags already hold, and cheaper arithmetic: shifts for multiplications
// and divisions by powers of two, copies of a result just computed, fused multiply-adds and the
// square-root instruction.
#include <bit>
#include <map>

#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

// Conditions missing from the table, such as mi and pl, make the branch fusion give up.
const std::map<std::string, Op, std::less<>>& ConditionalBranchForCondition() {
  static const std::map<std::string, Op, std::less<>> table = {
      {"eq", Op::BEq}, {"ne", Op::BNe}, {"lt", Op::BLt}, {"le", Op::BLe}, {"gt", Op::BGt}, {"ge", Op::BGe},
      {"lo", Op::BLo}, {"hs", Op::BHs}, {"ls", Op::BLs}, {"hi", Op::BHi}, {"vs", Op::BVs}, {"vc", Op::BVc},
  };
  return table;
}

// Used for cbz, which branches when the boolean is 0. Each pair tests exactly opposite states of
// the flags, so the inversion also holds after a floating-point comparison with a NaN.
const std::map<std::string, std::string, std::less<>>& InverseCondition() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"eq", "ne"}, {"ne", "eq"}, {"lt", "ge"}, {"ge", "lt"}, {"le", "gt"}, {"gt", "le"},
      {"lo", "hs"}, {"hs", "lo"}, {"ls", "hi"}, {"hi", "ls"}, {"vs", "vc"}, {"vc", "vs"},
  };
  return table;
}

// Accepts a null instruction. The count of three also keeps out forms with a shifted last operand,
// which carry the shift as a fourth operand.
bool hasThreeRegisters(const Instruction* i) {
  return i && i->Operands.size() == 3 && IsRegisterOperand(OperandAt(i, 0)) && IsRegisterOperand(OperandAt(i, 1)) &&
         IsRegisterOperand(OperandAt(i, 2));
}

OperandPtr Reg(Register r) { return model::NewRegisterOperand(r); }
OperandPtr Shift(std::int64_t k) { return model::NewImmediateOperand(elf::Value(k)); }
// The shift modifier is carried as label text, for example "lsr #63", behind the register it
// applies to.
OperandPtr ShiftedBy(const char* kind, std::int64_t k) {
  return model::NewLabelOperand(std::string(kind) + " #" + std::to_string(k));
}

// Rewrites the instruction in place. Its labels are not touched, so a jump to it still arrives,
// and the operand list holds its own copies, so operands taken from the same instruction outlast
// the clear.
void Become(Instruction* i, Op op, std::initializer_list<OperandPtr> operands) {
  i->Operation = op;
  i->Operands.clear();
  for (const OperandPtr& operand : operands) i->Operands.push_back(operand);
}

// A movz of a whole constant into R: no shift operand, and no movk of R after it adds bits.
std::optional<std::int64_t> WholeConstant(const Instruction* i, const Instruction* next) {
  if (!i->Labels.empty() || i->Operation != Op::Movz || i->Operands.size() != 2) return std::nullopt;
  if (!IsRegisterOperand(OperandAt(i, 0)) || !IsImmediateOperand(OperandAt(i, 1))) return std::nullopt;
  // movz x9, #8 followed by movk x9, #1, lsl #16 builds 65544, so the 8 alone would be the wrong
  // constant.
  if (next && next->Operation == Op::Movk && sameFamily(RegisterOf(OperandAt(next, 0)), RegisterOf(OperandAt(i, 0)))) {
    return std::nullopt;
  }
  return immediateToInt64(OperandAt(i, 1)->Immediate);
}

// movz R, #2^k with k of 1 or more: R and k.
std::optional<std::pair<Register, int>> PowerOfTwoConstant(const Instruction* i, const Instruction* next) {
  auto n = WholeConstant(i, next);
  // A constant of 1 is a power of two as well but would give a shift of 0, so it is left out
  // together with zero and negative values.
  if (!n || *n < 2 || !std::has_single_bit(static_cast<std::uint64_t>(*n))) return std::nullopt;
  return std::pair<Register, int>{RegisterOf(OperandAt(i, 0)), std::countr_zero(static_cast<std::uint64_t>(*n))};
}

}  // namespace

// Removes the instruction k places after the current one. It steps a clone, so the cursor itself
// stays where it is, and returns false if the stream ends first.
bool optimizer::removeFollower(std::int64_t k) {
  auto at = cursor->Clone();
  for (std::int64_t step = 0; step < k; ++step) {
    if (!at->Next()) return false;
  }
  return removeAt(*at) != nullptr;
}

// Turns cset w9, lt and cbnz w9, L into b.lt L, or b.ge L for cbz. Register copies of the boolean
// may stand in between.
bool optimizer::optimizeCompareBranchFusion(Instruction* i) {
  if (!i->Labels.empty() || i->Operation != Op::Cset || i->Operands.size() != 2) return false;
  const Register d = RegisterOf(OperandAt(i, 0));
  if (d == Register::None || !IsLabelOperand(OperandAt(i, 1))) return false;
  // The registers known to hold the boolean: first the destination of the cset, then the target of
  // each copy.
  std::vector<Register> tracked = {d};
  auto isTracked = [&](Register r) {
    for (Register t : tracked) {
      if (sameFamily(t, r)) return true;
    }
    return false;
  };
  std::vector<std::pair<Instruction*, int>> copies;
  Instruction* branch = nullptr;
  // Five instructions at most, each a copy or the branch. Anything else ends the attempt, since it
  // could change the flags that the new branch will read.
  for (int k = 1; k <= 5 && !branch; ++k) {
    Instruction* c = cursor->Peek(k);
    if (!c || !c->Labels.empty()) return false;
    if (c->Operation == Op::Mov && c->Operands.size() == 2 && IsRegisterOperand(OperandAt(c, 0)) &&
        IsRegisterOperand(OperandAt(c, 1))) {
      const Register to = RegisterOf(OperandAt(c, 0));
      const Register from = RegisterOf(OperandAt(c, 1));
      if (model::IsFloatingPoint(to) != model::IsFloatingPoint(from) || !isTracked(from)) return false;
      tracked.push_back(to);
      copies.emplace_back(c, k);
      continue;
    }
    if ((c->Operation == Op::Cbz || c->Operation == Op::Cbnz) && c->Operands.size() == 2 &&
        isTracked(RegisterOf(OperandAt(c, 0))) && IsLabelOperand(OperandAt(c, 1))) {
      branch = c;
      continue;
    }
    return false;
  }
  if (!branch) return false;
  std::string condition = OperandAt(i, 1)->Label;
  if (branch->Operation == Op::Cbz) {
    auto inverse = InverseCondition().find(condition);
    if (inverse == InverseCondition().end()) return false;
    condition = inverse->second;
  }
  auto op = ConditionalBranchForCondition().find(condition);
  if (op == ConditionalBranchForCondition().end()) return false;
  // Taken out before the rewrite, which clears the operands of the branch.
  OperandPtr target = branch->Operands[1];
  Become(branch, op->second, {target});
  // The copies go from last to first. Removing one then leaves the positions of the earlier ones
  // valid, and a copy that was read only by a later copy has lost that reader by the time it is
  // tested.
  for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
    if (!registerUsedBeforeClobber(RegisterOf(OperandAt(copy->first, 0)), copy->second + 1)) removeFollower(copy->second);
  }
  // The cset comes last, when the copies that read it may already be gone. It stays if its boolean
  // is still needed elsewhere.
  if (!registerUsedBeforeClobber(d, 1)) removeCurrent();
  ++result.CompareBranchFusions;
  return true;
}

// Turns movz x9, #8 and mul x0, x1, x9 into lsl x0, x1, #3. The constant may be either factor.
bool optimizer::optimizeShiftStrengthReduction(Instruction* i) {
  auto constant = PowerOfTwoConstant(i, cursor->Peek(1));
  if (!constant) return false;
  const auto [r, k] = *constant;
  for (int position = 1;; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (c->Operation == Op::Mul && hasThreeRegisters(c) &&
        (RegisterOf(OperandAt(c, 1)) == r || RegisterOf(OperandAt(c, 2)) == r)) {
      const Register other = RegisterOf(OperandAt(c, RegisterOf(OperandAt(c, 1)) == r ? 2 : 1));
      // The constant multiplied by itself leaves no other register to shift.
      if (other == r) return false;
      const Register destination = RegisterOf(OperandAt(c, 0));
      if (k >= registerBits(destination)) return false;
      // The movz can go if the multiplication overwrote its register or nothing reads it later.
      // Otherwise it stays for those readers, and the rewrite is counted as a retarget.
      const bool removable = sameFamily(destination, r) || !registerUsedBeforeClobber(r, position + 1);
      Become(c, Op::Lsl, {Reg(destination), Reg(other), Shift(k)});
      if (removable) {
        removeCurrent();
        ++result.ShiftStrengthReductions;
      } else {
        ++result.ShiftStrengthRetargets;
      }
      return true;
    }
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return false;
  }
}

// Replaces a division by 2^k. An unsigned one becomes a single lsr, while a signed one needs a
// bias for negative dividends, because asr rounds down and sdiv rounds toward zero.
bool optimizer::optimizeDivisionStrengthReduction(Instruction* i) {
  auto constant = PowerOfTwoConstant(i, cursor->Peek(1));
  if (!constant) return false;
  const auto [r, k] = *constant;
  for (int position = 1;; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if ((c->Operation == Op::Sdiv || c->Operation == Op::Udiv) && hasThreeRegisters(c) &&
        RegisterOf(OperandAt(c, 2)) == r) {
      const Register d = RegisterOf(OperandAt(c, 0));
      const Register a = RegisterOf(OperandAt(c, 1));
      if (sameFamily(a, r)) return false;
      // Unlike for the multiplication, the constant must be dead after the division: the unsigned
      // form removes it and the signed forms reuse its register for the bias.
      if (!sameFamily(d, r) && registerUsedBeforeClobber(r, position + 1)) return false;
      // The signed forms read the dividend where the movz stood, so it must not change between
      // there and the division.
      for (int g = 1; g < position; ++g) {
        if (instructionClobbersRegister(cursor->Peek(g), a)) return false;
      }
      int width = 0;
      if (model::IsGeneralPurpose64(a) && model::IsGeneralPurpose64(r)) width = 64;
      if (model::IsGeneralPurpose32(a) && model::IsGeneralPurpose32(r)) width = 32;
      // The three registers must share one width, since the bias is taken from the sign bit at
      // that width.
      if (width == 0 || k >= width || registerBits(d) != width) return false;
      if (c->Operation == Op::Udiv) {
        Become(c, Op::Lsr, {Reg(d), Reg(a), Shift(k)});
        removeCurrent();
      } else if (k == 1) {
        // R = A plus its sign bit, so that the shift rounds toward zero as the division does.
        Become(i, Op::Add, {Reg(r), Reg(a), Reg(a), ShiftedBy("lsr", width - 1)});
        // For -7 / 2 the sign bit adds 1, and -6 shifted right by one is -3. Without the bias, -7
        // would shift to -4.
        Become(c, Op::Asr, {Reg(d), Reg(r), Shift(1)});
      } else {
        // The added instruction needs an owner, so without a unit the rewrite stops here, before
        // anything has been changed.
        if (!unit) return false;
        // R holds the sign spread over all bits, and the logical shift keeps the k lowest ones,
        // which is 2^k - 1 for a negative dividend and 0 otherwise. For -9 / 8 that adds 7, and -2
        // shifted right by three is -1, where -9 alone would give -2.
        Instruction* bias = unit->Own(model::NewInstruction(
            Op::Add, {}, c->TokenStreamIndex, model::OperandList{Reg(r), Reg(a), Reg(r), ShiftedBy("lsr", width - k)}));
        // The bias goes directly before the division, after the sign spread that replaces the
        // movz.
        auto at = cursor->Clone();
        for (int step = 0; step < position; ++step) at->Next();
        at->InsertBefore(bias);
        Become(i, Op::Asr, {Reg(r), Reg(a), Shift(width - 1)});
        Become(c, Op::Asr, {Reg(d), Reg(r), Shift(k)});
      }
      ++result.DivisionStrengthReductions;
      return true;
    }
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return false;
  }
}

// Turns the second of two neighbouring equal computations into a copy: add x0, x1, x2 and add x3,
// x1, x2 become the same add and mov x3, x0.
bool optimizer::optimizeDuplicateArithmetic(Instruction* i) {
  if (!isOneOf(i->Operation, {Op::Add, Op::Sub, Op::Mul, Op::And, Op::Orr, Op::Eor}) || !hasThreeRegisters(i)) {
    return false;
  }
  const Register d = RegisterOf(OperandAt(i, 0));
  const Register a = RegisterOf(OperandAt(i, 1));
  const Register b = RegisterOf(OperandAt(i, 2));
  auto pinned = [](Register r) { return model::Family(r) == Register::Sp || model::Family(r) == Register::X29; };
  // If the first result overwrites an input, the second instruction computes from a different
  // value. The stack and frame pointers are left alone as destinations.
  if (sameFamily(d, a) || sameFamily(d, b) || pinned(d)) return false;
  Instruction* next = cursor->Peek(1);
  if (!next || !next->Labels.empty() || next->Operation != i->Operation || !hasThreeRegisters(next)) return false;
  const Register d2 = RegisterOf(OperandAt(next, 0));
  // The operands must match exactly and in the same order. The w and x forms of a register do not
  // count as equal.
  if (RegisterOf(OperandAt(next, 1)) != a || RegisterOf(OperandAt(next, 2)) != b || pinned(d2)) return false;
  Become(next, Op::Mov, {Reg(d2), Reg(d)});
  ++result.DuplicateArithmeticCopies;
  return true;
}

// Joins a multiplication with the addition or subtraction that uses its product. The fused form
// rounds once instead of twice, so the last bits of the result can differ.
bool optimizer::optimizeFloatContraction(Instruction* i) {
  if (!i->Labels.empty() || i->Operation != Op::Fmul || !hasThreeRegisters(i)) return false;
  const Register p = RegisterOf(OperandAt(i, 0));
  const Register a = RegisterOf(OperandAt(i, 1));
  const Register b = RegisterOf(OperandAt(i, 2));
  for (int position = 1;; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if ((c->Operation == Op::Fadd || c->Operation == Op::Fsub) && hasThreeRegisters(c) &&
        (RegisterOf(OperandAt(c, 1)) == p || RegisterOf(OperandAt(c, 2)) == p)) {
      const bool first = RegisterOf(OperandAt(c, 1)) == p;
      const Register x = RegisterOf(OperandAt(c, first ? 2 : 1));
      const Register e = RegisterOf(OperandAt(c, 0));
      // A product added to itself or subtracted from itself leaves no separate third operand.
      if (x == p) return false;
      if (registerBits(x) != registerBits(p) || registerBits(e) != registerBits(p)) return false;
      // The multiplication is removed, so no later instruction may still need the product, unless
      // the addition overwrites it anyway.
      if (!sameFamily(e, p) && registerUsedBeforeClobber(p, position + 1)) return false;
      Op fused = Op::Fmadd;
      // The position of the product decides: p - x is a * b - x, which is fnmsub, and x - p is x -
      // a * b, which is fmsub.
      if (c->Operation == Op::Fsub) fused = first ? Op::Fnmsub : Op::Fmsub;
      Become(c, fused, {Reg(e), Reg(a), Reg(b), Reg(x)});
      removeCurrent();
      ++result.FloatContractions;
      return true;
    }
    // The factors are now read at the later instruction, so a change to either of them in between
    // would alter the product.
    if (instructionReadsRegister(c, p) || instructionClobbersRegister(c, p) || instructionClobbersRegister(c, a) ||
        instructionClobbersRegister(c, b)) {
      return false;
    }
  }
}

// Replaces a call by one instruction. A label on the call is no obstacle, since the rewrite
// happens in place.
bool optimizer::optimizeSqrtIntrinsic(Instruction* i) {
  if (i->Operation != Op::Bl || i->Operands.size() != 1 || !IsLabelOperand(OperandAt(i, 0))) return false;
  const std::string& callee = OperandAt(i, 0)->Label;
  if (callee != "sqrt" && callee != "sqrtf") return false;
  // A program's own function of that name is called as it stands.
  if (definedLabels && definedLabels->contains(callee)) return false;
  // The calling convention passes the first floating-point argument and returns the result in the
  // same register, d0 for double and s0 for float, so no moves are needed around the instruction.
  const Register r = callee == "sqrt" ? Register::D0 : Register::S0;
  Become(i, Op::Fsqrt, {Reg(r), Reg(r)});
  ++result.SqrtIntrinsics;
  return true;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
