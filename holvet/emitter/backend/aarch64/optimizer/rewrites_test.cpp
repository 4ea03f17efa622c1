// Branch fusion, strength reduction, duplicates, contraction, square roots and forwarding into
// consumers, as (before, after, counters) rows; registers are dead at the block's end unless a row
// reads them later.
#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using OR = OptimizationResult;

using testing::DeadAtExit;

// cset writes 1 when its condition holds, so cbnz on the result branches on that same condition
// and cbz on its inverse: eq becomes ne, hi becomes ls, lt becomes ge. Neither cset nor mov
// changes the flags, which is why the fused branch can still read them after a chain of copies.
TEST(Patterns, CompareBranchFusion) {
  // The cset and its copies can go only because DeadAtExit leaves no register live at the end;
  // where w9 is read after the branch, both stay and just the branch changes. In the +6 row the
  // cset is at 0, five copies follow and the branch is the sixth instruction after it, which is
  // too far. That row tries one pattern alone, so that no other rewrite shortens the chain.
  for (const Case& c : DeadAtExit({
           {"cbnz", {"cset w0, eq", "cbnz w0, L1"}, {"b.eq L1"}, {{&OR::CompareBranchFusions, 1}}},
           {"cbz", {"cset w0, eq", "cbz w0, L1"}, {"b.ne L1"}, {{&OR::CompareBranchFusions, 1}}},
           {"another width", {"cset x0, hi", "cbz w0, L1"}, {"b.ls L1"}, {{&OR::CompareBranchFusions, 1}}},
           {"through a copy", {"cset w8, lt", "mov w9, w8", "cbz w9, L7"}, {"b.ge L7"},
            {{&OR::CompareBranchFusions, 1}}},
           {"cs", {"cset w0, cs", "cbnz w0, L1"}, {"cset w0, cs", "cbnz w0, L1"}, {}},
           {"an add between", {"cset w0, eq", "add x2, x3, x4", "cbnz w0, L1"},
            {"cset w0, eq", "add x2, x3, x4", "cbnz w0, L1"}, {}},
           {"a branch at +6",
            {"cset w0, eq", "mov w1, w0", "mov w2, w1", "mov w3, w2", "mov w4, w3", "mov w5, w4", "cbnz w5, L1"},
            {"cset w0, eq", "mov w1, w0", "mov w2, w1", "mov w3, w2", "mov w4, w3", "mov w5, w4", "cbnz w5, L1"},
            {}, {"compare-branch-fusion"}},
           {"a copy read after the branch", {"cset w8, eq", "mov w9, w8", "cbnz w9, L1", "add x2, x9, x9"},
            {"cset w8, eq", "mov w9, w8", "b.eq L1", "add x2, x9, x9"}, {{&OR::CompareBranchFusions, 1}}},
           {"a labelled branch", {"cset w0, eq", "L2: cbnz w0, L1"}, {"cset w0, eq", "L2: cbnz w0, L1"}, {}},
       })) {
    Check(c);
  }
}

// Multiplying by 8 = 1 << 3 becomes a shift by 3. A signed division must round towards zero while
// asr rounds down, so negative dividends first get the divisor minus one added. For -9 / 8, asr
// #31 gives all ones, lsr #29 leaves 7, and (-9 + 7) >> 3 is -1, where a bare shift gives -2. For
// a divisor of 2 the sign bit alone is that addend.
TEST(Patterns, StrengthReductionDuplicatesAndContraction) {
  // A fused operation rounds once where fmul and fadd round twice, so results can differ and
  // contraction needs this bit. The rows that want it pass it as their last member.
  const auto contract = ostel::platform::kOptimizationO2 | ostel::platform::Optimization::FpContract;
  // The signed divisions reuse the constant's register as scratch, which relies on the constant
  // being dead. A multiplication whose constant is read later keeps its movz and counts as a
  // retarget instead. A duplicate is copied only if its sources still hold the same values: after
  // add x1, x1, x2 the second add reads a new x1. fmsub computes d4 - d1 * d2 and fnmsub d1 * d2 -
  // d4, so the side of the product in fsub picks the form. sqrt takes its argument and returns its
  // result in d0, hence fsqrt d0, d0.
  for (const Case& c : DeadAtExit({
           {"a multiplication by 8", {"movz x1, #8", "mul x0, x2, x1"}, {"lsl x0, x2, #3"},
            {{&OR::ShiftStrengthReductions, 1}}},
           {"the constant read later", {"movz x3, #8", "mul x0, x2, x3", "add x4, x3, x3"},
            {"movz x3, #8", "lsl x0, x2, #3", "add x4, x3, x3"}, {{&OR::ShiftStrengthRetargets, 1}}},
           {"both factors", {"movz x1, #8", "mul x0, x1, x1"}, {"movz x1, #8", "mul x0, x1, x1"}, {}},
           {"not a power of two", {"movz x1, #6", "mul x0, x2, x1"}, {"movz x1, #6", "mul x0, x2, x1"}, {}},
           {"one", {"movz x1, #1", "mul x0, x2, x1"}, {"movz x1, #1", "mul x0, x2, x1"}, {}},
           {"a shifted constant", {"movz x1, #8, lsl #16", "mul x0, x2, x1"},
            {"movz x1, #8, lsl #16", "mul x0, x2, x1"}, {}},
           {"a constant a movk completes", {"movz x1, #8", "movk x1, #1, lsl #16", "mul x0, x2, x1"},
            {"movz x1, #8", "movk x1, #1, lsl #16", "mul x0, x2, x1"}, {}},
           {"an unsigned division", {"movz x2, #4", "udiv x0, x1, x2"}, {"lsr x0, x1, #2"},
            {{&OR::DivisionStrengthReductions, 1}}},
           {"a signed division by 2", {"movz x2, #2", "sdiv x0, x1, x2"}, {"add x2, x1, x1, lsr #63", "asr x0, x2, #1"},
            {{&OR::DivisionStrengthReductions, 1}}},
           {"a signed division by 8", {"movz w2, #8", "sdiv w0, w1, w2"},
            {"asr w2, w1, #31", "add w2, w1, w2, lsr #29", "asr w0, w2, #3"}, {{&OR::DivisionStrengthReductions, 1}}},
           {"mixed widths", {"movz w2, #4", "udiv x0, x1, x2"}, {"movz w2, #4", "udiv x0, x1, x2"}, {}},
           {"the dividend written between", {"movz x2, #4", "add x1, x3, x4", "udiv x0, x1, x2"},
            {"movz x2, #4", "add x1, x3, x4", "udiv x0, x1, x2"}, {}},
           {"a duplicate", {"add x3, x1, x2", "add x4, x1, x2"}, {"add x3, x1, x2", "mov x4, x3"},
            {{&OR::DuplicateArithmeticCopies, 1}}, {"duplicate-arithmetic-copy"}},
           {"swapped sources", {"add x3, x1, x2", "add x4, x2, x1"}, {"add x3, x1, x2", "add x4, x2, x1"}, {}},
           {"a destination that is a source", {"add x1, x1, x2", "add x4, x1, x2"},
            {"add x1, x1, x2", "add x4, x1, x2"}, {}},
           {"no contraction without the bit", {"fmul d0, d1, d2", "fadd d3, d0, d4"},
            {"fmul d0, d1, d2", "fadd d3, d0, d4"}, {}},
           {"fmadd", {"fmul d0, d1, d2", "fadd d3, d0, d4"}, {"fmadd d3, d1, d2, d4"}, {{&OR::FloatContractions, 1}},
            {}, {}, std::nullopt, contract},
           {"fmsub", {"fmul d0, d1, d2", "fsub d3, d4, d0"}, {"fmsub d3, d1, d2, d4"},
            {{&OR::FloatContractions, 1}}, {}, {}, std::nullopt, contract},
           {"fnmsub", {"fmul d0, d1, d2", "fsub d3, d0, d4"}, {"fnmsub d3, d1, d2, d4"},
            {{&OR::FloatContractions, 1}}, {}, {}, std::nullopt, contract},
           {"the product twice", {"fmul d0, d1, d2", "fadd d3, d0, d0"}, {"fmul d0, d1, d2", "fadd d3, d0, d0"}, {},
            {}, {}, std::nullopt, contract},
           {"sqrt", {"bl sqrt"}, {"fsqrt d0, d0"}, {{&OR::SqrtIntrinsics, 1}}},
           {"sqrtf", {"bl sqrtf"}, {"fsqrt s0, s0"}, {{&OR::SqrtIntrinsics, 1}}},
           {"sqrtl", {"bl sqrtl"}, {"bl sqrtl"}, {}},
           {"a unit that defines sqrt", {"bl sqrt", "ret", "sqrt: ret"}, {"bl sqrt", "ret", "sqrt: ret"}, {}},
       })) {
    Check(c);
  }
}

// The consumer reads the copy's source, or takes the constant as an immediate, and the first
// instruction disappears. That holds only while the source keeps its value up to the consumer:
// once x20 is rewritten in between, x9 is the sole holder of the old one.
TEST(Patterns, ForwardingIntoConsumers) {
  // A w copy clears the upper half of x9, so x9 and x20 may differ as addresses. The plain
  // immediate of add and sub has 12 bits, so 4095 fits and 4096 is left in its register. There is
  // room for one immediate, and it replaces the second source. Beside xzr it cannot be used, since
  // the immediate form reads that register number as sp. When a labelled constant goes, its label
  // moves to the consumer so that jumps to L1 still have a target.
  for (const Case& c : DeadAtExit({
           {"into an address", {"mov x9, x20", "ldr x2, [x9, #8]"}, {"ldr x2, [x20, #8]"},
            {{&OR::RegisterTempForwardsEliminated, 1}}},
           {"into an add", {"mov x9, x20", "add x2, x3, x9"}, {"add x2, x3, x20"},
            {{&OR::RegisterTempForwardsEliminated, 1}}},
           {"from sp", {"mov x9, sp", "add x2, x3, x9"}, {"mov x9, sp", "add x2, x3, x9"}, {}},
           {"the source written between", {"mov x9, x20", "add x20, x2, x3", "add x4, x5, x9"},
            {"mov x9, x20", "add x20, x2, x3", "add x4, x5, x9"}, {}},
           {"another width in the address", {"mov w9, w20", "ldr x2, [x9]"}, {"mov w9, w20", "ldr x2, [x9]"}, {}},
           {"the stored value", {"mov x9, x20", "str x9, [x3]"}, {"mov x9, x20", "str x9, [x3]"}, {}},
           {"floats", {"fmov d9, d20", "fadd d2, d3, d9"}, {"fadd d2, d3, d20"},
            {{&OR::RegisterTempForwardsEliminated, 1}}},
           {"a division", {"mov x9, x20", "sdiv x2, x3, x9"}, {"mov x9, x20", "sdiv x2, x3, x9"}, {}},
           {"a constant into sub", {"movz x10, #16", "sub x2, x3, x10"}, {"sub x2, x3, #16"},
            {{&OR::ConstantImmediateFusions, 1}}},
           {"4095", {"movz x10, #4095", "add x2, x3, x10"}, {"add x2, x3, #4095"}, {{&OR::ConstantImmediateFusions, 1}}},
           {"4096", {"movz x10, #4096", "add x2, x3, x10"}, {"movz x10, #4096", "add x2, x3, x10"}, {}},
           {"at both sources", {"movz x10, #5", "add x10, x10, x10"}, {"movz x10, #5", "add x10, x10, x10"}, {}},
           {"beside the zero register", {"movz x10, #5", "add x2, xzr, x10"}, {"movz x10, #5", "add x2, xzr, x10"},
            {}},
           {"a constant read later", {"movz x10, #5", "add x2, x3, x10", "add x4, x10, x10"},
            {"movz x10, #5", "add x2, x3, x10", "add x4, x10, x10"}, {}},
           {"cmp's first operand", {"movz w3, #1", "cmp w3, w4"}, {"movz w3, #1", "cmp w3, w4"}, {}},
           {"a labelled constant", {"L1: movz x10, #5", "add x2, x3, x10"}, {"L1: add x2, x3, #5"},
            {{&OR::ConstantImmediateFusions, 1}}},
       })) {
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

// The sum x1 + x2 moves into the address, where the index takes the place of an offset, so a load
// with #8 is left alone. If the sum overwrites x1 and is read later, the add must stay, and [x1,
// x2] would then add x2 twice; if it is dead, the add goes and x1 keeps its old value. A w sum
// wraps at 32 bits, which a 64-bit address would not.
TEST(Patterns, AddressingAndFrameAddresses) {
  // An index shift has to match the access width: 3 for eight bytes, 1 for a halfword. In the
  // repeated frame address row the patterns build on one another: once the second sub is gone, x9
  // visibly still holds the same address, and the second load becomes a copy of x2. A call may
  // change x9, so the sub after it stays. For the static link, a byte at -1 lies within the cell
  // [-8, 0) and forces the reload, while eight bytes at -16 end where the cell begins.
  for (const Case& c : DeadAtExit({
           {"an add into an address", {"add x3, x1, x2", "ldr x4, [x3]"}, {"ldr x4, [x1, x2]"},
            {{&OR::IndexedAddressingFusions, 1}}},
           {"into a store", {"add x3, x1, x2", "str x0, [x3]"}, {"str x0, [x1, x2]"},
            {{&OR::IndexedAddressingFusions, 1}}},
           {"the sum read later", {"add x3, x1, x2", "ldr x4, [x3]", "add x5, x3, x3"},
            {"add x3, x1, x2", "ldr x4, [x1, x2]", "add x5, x3, x3"}, {{&OR::IndexedAddressingRetargets, 1}}},
           {"the sum over its source, read later", {"add x1, x1, x2", "ldr x4, [x1]", "add x5, x1, x1"},
            {"add x1, x1, x2", "ldr x4, [x1]", "add x5, x1, x1"}, {}},
           {"the sum over its source, dead", {"add x1, x1, x2", "ldr x4, [x1]"}, {"ldr x4, [x1, x2]"},
            {{&OR::IndexedAddressingFusions, 1}}},
           {"an offset", {"add x3, x1, x2", "ldr x4, [x3, #8]"}, {"add x3, x1, x2", "ldr x4, [x3, #8]"}, {}},
           {"ldur", {"add x3, x1, x2", "ldur x4, [x3]"}, {"add x3, x1, x2", "ldur x4, [x3]"}, {}},
           {"the address stored", {"add x3, x1, x2", "str x3, [x3]"}, {"add x3, x1, x2", "str x3, [x3]"}, {}},
           {"w registers", {"add w3, w1, w2", "ldr x4, [x3]"}, {"add w3, w1, w2", "ldr x4, [x3]"}, {}},
           {"a source written between", {"add x3, x1, x2", "movz x1, #3", "ldr x4, [x3]"},
            {"add x3, x1, x2", "movz x1, #3", "ldr x4, [x3]"}, {}},
           {"a shifted index", {"lsl x3, x2, #3", "ldr x4, [x1, x3]"}, {"ldr x4, [x1, x2, lsl #3]"},
            {{&OR::IndexedAddressingFusions, 1}}},
           {"a halfword store", {"lsl x3, x2, #1", "strh w0, [x1, x3]"}, {"strh w0, [x1, x2, lsl #1]"},
            {{&OR::IndexedAddressingFusions, 1}}},
           {"a byte load", {"lsl x3, x2, #1", "ldrb w0, [x1, x3]"}, {"lsl x3, x2, #1", "ldrb w0, [x1, x3]"}, {}},
           {"a shift the access does not take", {"lsl x3, x2, #2", "ldr x4, [x1, x3]"},
            {"lsl x3, x2, #2", "ldr x4, [x1, x3]"}, {}},
           {"a shift by 4", {"lsl x3, x2, #4", "ldr x4, [x1, x3]"}, {"lsl x3, x2, #4", "ldr x4, [x1, x3]"}, {}},
           {"a repeated frame address",
            {"sub x9, x29, #32", "ldr x2, [x9]", "add x3, x4, x5", "add x6, x4, x5", "sub x9, x29, #32",
             "ldr x7, [x9]"},
            {"sub x9, x29, #32", "ldr x2, [x9]", "add x3, x4, x5", "mov x6, x3", "mov x7, x2"},
            {{&OR::FrameAddressRecomputesEliminated, 1},
             {&OR::DuplicateArithmeticCopies, 1},
             {&OR::RedundantLoadEliminations, 1}},
            {"frame-address-recompute-elimination", "duplicate-arithmetic-copy", "redundant-load-forwarding"}},
           {"a frame address at +9",
            {"sub x9, x29, #32", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "sub x9, x29, #32"},
            {"sub x9, x29, #32", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "sub x9, x29, #32"}, {}},
           {"a call between", {"sub x9, x29, #32", "bl f", "sub x9, x29, #32"},
            {"sub x9, x29, #32", "bl f", "sub x9, x29, #32"}, {}},
           {"a repeated static link", {"ldr x10, [x29, #-8]", "add x2, x10, x3", "ldr x10, [x29, #-8]", "add x4, x10, x5"},
            {"ldr x10, [x29, #-8]", "add x2, x10, x3", "add x4, x10, x5"}, {{&OR::StaticLinkReloadsElided, 1}},
            {"static-link-reload-elision"}},
           {"a store into the cell", {"ldr x10, [x29, #-8]", "strb w0, [x29, #-1]", "ldr x10, [x29, #-8]"},
            {"ldr x10, [x29, #-8]", "strb w0, [x29, #-1]", "ldr x10, [x29, #-8]"}, {},
            {"static-link-reload-elision"}},
           {"a store beside the cell", {"ldr x10, [x29, #-8]", "str x0, [x29, #-16]", "ldr x10, [x29, #-8]"},
            {"ldr x10, [x29, #-8]", "str x0, [x29, #-16]"}, {{&OR::StaticLinkReloadsElided, 1}},
            {"static-link-reload-elision"}},
       })) {
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
