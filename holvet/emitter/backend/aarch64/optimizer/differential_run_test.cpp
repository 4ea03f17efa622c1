// Meaning under the emulator: fixture functions in the selector's shapes (frame record, static
// link at [x29, #-8], callee-saved band, guard branches to cold stubs), each printed as given and
// after the optimizer, built into two programs with one C driver, run over a table of inputs; both
// must print the same. Where a rewrite was decided against, the fixture also holds that rewrite
// by hand, which must print something else.
#include <regex>

#include "holvet/emitter/backend/aarch64/optimizer/differential.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Differential;

// Every entry becomes a function that is printed as given, after the optimizer and in its wrong
// form, and the tests judge the optimizer by what the built programs print. The first test sends
// the whole list through BuildPrograms and RunPrograms and expects the optimized program to print
// what the given one prints. A fixture's index k is the only link between its stages: it names the
// function f<k>, and it starts that function's output lines, which LinesOf picks out by it. The
// second test skips the list and the frame, and holds fused multiply-adds against C's fma.
const std::vector<Differential>& Fixtures() {
  // Fields go by position: name, body, saved registers, wrong body, so a fixture with a wrong body
  // but no saves needs the empty braces between them. Saves fill the frame from [x29, #-16]
  // downwards, 8 bytes each; one save leaves #-24 free, but a second would take it, so a body's
  // slots must lie below its own saves. A wrong body must differ on at least one input row. For
  // the byte store, the row with x1 = 300 (0x12c) stores and reloads 0x2c, so x0 is 44, while the
  // plain move returns 300.
  static const std::vector<Differential> fixtures = {
      {"store and reload", {"str x0, [x29, #-24]", "ldr x1, [x29, #-24]", "add x0, x1, x1"}},
      {"into a float register", {"str x0, [x29, #-24]", "ldr d1, [x29, #-24]", "str d1, [x4]"}},
      {"a word into a float register", {"str w1, [x29, #-24]", "ldr s1, [x29, #-24]", "str s1, [x4, #8]"}},
      {"a byte store keeps the low byte",
       {"strb w1, [x29, #-24]", "ldrb w0, [x29, #-24]"},
       {},
       {"strb w1, [x29, #-24]", "mov w0, w1"}},
      {"a halfword store keeps the low half",
       {"strh w1, [x29, #-24]", "ldrh w0, [x29, #-24]"},
       {},
       {"strh w1, [x29, #-24]", "mov w0, w1"}},
      {"a sign-extending reload", {"strb w1, [x29, #-24]", "ldrsb w0, [x29, #-24]", "sxtw x0, w0"}},
      {"windowed", {"str x0, [x29, #-24]", "add x2, x1, x1", "ldr x1, [x29, #-24]", "add x0, x1, x2"}},
      {"a repeated load", {"ldr x5, [x4]", "add x2, x1, x1", "ldr x6, [x4]", "add x0, x5, x6"}},
      {"a load over its own address",
       {"mov x9, x4", "ldr x9, [x9, #16]", "add x2, x1, x1", "ldr x10, [x9, #16]", "mov x0, x10"},
       {},
       {"mov x9, x4", "ldr x9, [x9, #16]", "add x2, x1, x1", "mov x10, x9", "mov x0, x10"}},
      {"a store back", {"ldr x0, [x4, #24]", "add x2, x1, x1", "str x0, [x4, #24]"}},
      {"a store back after a sign-extending load",
       {"ldrsw x0, [x4]", "add x2, x1, x1", "str w0, [x4]"},
       {},
       {"ldrsw x0, [x4]", "add x2, x1, x1", "mov w0, w0"}},
      {"a store back through the loaded register",
       {"mov x9, x4", "ldr x9, [x9, #16]", "add x2, x1, x1", "str x9, [x9, #16]", "ldr x0, [x4, #48]"},
       {},
       {"mov x9, x4", "ldr x9, [x9, #16]", "add x2, x1, x1", "ldr x0, [x4, #48]"}},
      {"a copy through a slot", {"ldr x5, [x4, #8]", "str x5, [x29, #-24]", "add x2, x1, x1", "ldr x0, [x29, #-24]"}},
      {"a byte copy through a slot",
       {"ldr w5, [x4, #8]", "strb w5, [x29, #-24]", "add x2, x1, x1", "ldrb w0, [x29, #-24]"}},
      {"an overwritten store", {"str x0, [x29, #-24]", "add x2, x1, x1", "str x1, [x29, #-24]", "ldr x0, [x29, #-24]"}},
      {"a store read by a call",
       {"str x1, [x29, #-24]", "bl harness_scramble", "ldr x0, [x29, #-24]"}},
      {"self-moves",
       {"mov x3, x0", "mov x3, x3", "mov w1, w1", "add x0, x3, x1"},
       {},
       {"mov x3, x0", "add x0, x3, x1"}},
      {"two compares", {"cmp x0, x1", "cmp x1, x2", "cset w0, lt"}},
      {"stack adjustments",
       {"add sp, sp, #16", "sub sp, sp, #16", "sub sp, sp, #32", "sub sp, sp, #16", "str x1, [sp, #40]",
        "ldr x0, [sp, #40]", "add sp, sp, #48"}},
      {"a large adjustment through x16",
       {"movz x16, #16", "movk x16, #1, lsl #16", "sub sp, sp, x16", "str x1, [sp]", "ldr x0, [sp]",
        "add sp, sp, x16"}},
      {"an unused callee-saved save", {"mov x19, x0", "bl harness_scramble", "add x0, x19, #1"}, {"x19", "x20", "d8"}},
      {"a guard", {"cmp x0, #0", "b.lt guard.cold.1", "str x0, [x29, #-24]", "ldr x1, [x29, #-24]", "add x0, x1, #1"}},
      {"a branch on a boolean",
       {"cmp x0, x1", "cset w9, lt", "mov w10, w9", "cbz w10, L1", "movz x0, #1", "b L2", "#f", "L1: movz x0, #2",
        "#f", "L2: nop"}},
      {"a multiplication by 8", {"movz x9, #8", "mul x0, x1, x9"}},
      {"an unsigned division by 4", {"movz x9, #4", "udiv x0, x1, x9"}},
      {"a signed division by 2", {"movz x9, #2", "sdiv x0, x1, x9"}},
      {"a signed 32-bit division by 8", {"movz w9, #8", "sdiv w0, w1, w9", "sxtw x0, w0"}},
      {"a signed division by 4096", {"movz x9, #4096", "sdiv x0, x2, x9"}},
      {"a repeated product", {"mul x9, x1, x2", "mul x10, x1, x2", "add x0, x9, x10"}},
      {"a copy into an address", {"mov x9, x4", "ldr x0, [x9, #8]"}},
      {"a copy into an add", {"mov x9, x1", "add x0, x2, x9"}},
      {"a constant into sub", {"movz x10, #16", "sub x0, x1, x10"}},
      {"a labelled constant", {"cbz x0, L1", "#f", "L1: movz x10, #5", "add x0, x1, x10"}},
      {"a shifted index", {"and x9, x1, #7", "lsl x10, x9, #3", "ldr x0, [x4, x10]"}},
      {"a sum into an address", {"and x9, x1, #7", "lsl x9, x9, #3", "add x10, x4, x9", "ldr x0, [x10]"}},
      {"a repeated frame address", {"sub x9, x29, #32", "str x1, [x9]", "sub x9, x29, #32", "ldr x0, [x9]"}},
      {"a repeated static link",
       {"ldr x10, [x29, #-8]", "add x2, x10, x3", "ldr x10, [x29, #-8]", "add x0, x10, x1"}},
      {"a square root", {"bl sqrt", "fcvtzs x0, d0"}},
      {"a literal through a slot",
       {"ldr x9, =42", "str x9, [x29, #-24]", "ldr x10, [x29, #-24]", "str x10, [x4, #8]", "str xzr, [x29, #-24]",
        "add x0, x1, x9"}},
      {"a byte literal through a slot",
       {"ldr w9, =300", "strb w9, [x29, #-24]", "ldrb w10, [x29, #-24]", "str w10, [x4, #8]"},
       {},
       {"ldr w9, =300", "str w9, [x4, #8]"}},
      {"a parked literal added",
       {"ldr x9, =100", "str x9, [x29, #-24]", "ldr x0, [x4, #8]", "ldr x12, [x29, #-24]", "add x0, x0, x12",
        "str x0, [x4, #8]", "str xzr, [x29, #-24]"}},
      {"a parked byte literal added",
       {"ldr w9, =300", "strb w9, [x29, #-24]", "ldr w0, [x4, #8]", "ldrb w12, [x29, #-24]", "add w0, w0, w12",
        "str w0, [x4, #8]"},
       {},
       {"ldr w0, [x4, #8]", "add w0, w0, #300", "str w0, [x4, #8]"}},
      {"a parked literal compared",
       {"ldr x9, =7", "str x9, [x29, #-24]", "ldr x0, [x4, #16]", "ldr x12, [x29, #-24]", "cmp x0, x12", "cset w0, hi",
        "str xzr, [x29, #-24]"}},
      {"two parked literals combined",
       {"ldr x9, =5", "str x9, [x29, #-24]", "ldr x10, =3", "str x10, [x29, #-32]", "ldr x11, [x29, #-24]",
        "ldr x12, [x29, #-32]", "eor x11, x11, x12", "str x11, [x4, #8]", "str xzr, [x29, #-24]",
        "str xzr, [x29, #-32]", "add x0, x1, x1"}},
      {"an argument through a slot",
       {"str x1, [x29, #-24]", "ldr x9, [x29, #-24]", "str x9, [x4, #8]", "bl harness_scramble", "movz x0, #1"}},
      {"a slot partly overwritten, then read",
       {"str x1, [x29, #-48]", "ldr x9, [x29, #-48]", "strb w2, [x29, #-43]", "ldr x0, [x29, #-48]", "add x0, x0, x9"},
       {},
       {"mov x9, x1", "strb w2, [x29, #-43]", "ldr x0, [x29, #-48]", "add x0, x0, x9"}},
      {"a save and restore around a call",
       {"mov x19, x1", "str x19, [x29, #-32]", "bl harness_scramble", "ldr x19, [x29, #-32]", "add x0, x19, #1"},
       {"x19"}},
      {"a result through a slot",
       {"mov x0, x1", "bl harness_scramble", "str x0, [x29, #-24]", "ldr x2, [x29, #-24]", "ldr x3, [x29, #-24]",
        "add x0, x2, x3"}},
      {"a descriptor copy",
       {"str x1, [x29, #-32]", "str x2, [x29, #-24]", "ldr x9, [x29, #-32]", "ldr x10, [x29, #-24]",
        "str x9, [x4, #8]", "str x10, [x4, #16]"}},
      {"a descriptor copy whose words are read later",
       {"movz x9, #0", "movz x10, #0", "str x1, [x29, #-32]", "str x2, [x29, #-24]", "ldr x9, [x29, #-32]",
        "ldr x10, [x29, #-24]", "str x9, [x4, #8]", "str x10, [x4, #16]", "add x0, x9, x10"},
       {},
       {"movz x9, #0", "movz x10, #0", "str x1, [x29, #-32]", "str x2, [x29, #-24]", "str x1, [x4, #8]",
        "str x2, [x4, #16]", "add x0, x9, x10"}},
      {"a descriptor copy over its own base",
       {"add x11, x4, #48", "mov x9, x4", "str x11, [x9]", "str x2, [x9, #8]", "ldr x9, [x9]", "ldr x10, [x9, #8]",
        "str x9, [x4, #24]", "str x10, [x4, #32]"},
       {},
       {"add x11, x4, #48", "mov x9, x4", "str x11, [x9]", "str x2, [x9, #8]", "str x11, [x4, #24]",
        "str x2, [x4, #32]"}},
      {"a producer retargeted", {"add x9, x1, x2", "str x9, [x4, #8]", "mov x0, x9"}},
      {"a producer retargeted across a guard",
       {"add x9, x1, x2", "cmp x9, #3", "b.eq guard.cold.1", "mov x0, x9"}},
      {"a phi head",
       {"#f", "cbz x0, L1", "#f", "add x9, x1, x2", "#f", "L2: mov x10, x9", "add x0, x10, x10", "b L3", "#f",
        "L1: sub x9, x2, x1", "b L2", "#f", "L3: nop"}},
      {"a phi head behind a conditional jump",
       {"#f", "cbz x0, L1", "#f", "add x9, x1, x2", "#f", "L2: mov x10, x9", "add x0, x10, x10", "b L3", "#f",
        "L1: sub x9, x2, x1", "cmp x1, #2", "b.eq L2", "#f", "movz x10, #7", "movz x9, #1", "add x0, x10, x9", "#f",
        "L3: nop"}},
      {"a labelled join",
       {"#f", "cbz x0, L1", "str x1, [x29, #-24]", "b L2", "#f", "L1: str x2, [x29, #-24]", "#f",
        "L2: ldr x0, [x29, #-24]"}},
  };
  // The list is built on the first call and the same object is returned afterwards, so indexes
  // agree between the build and the later loop. Several entries depend on how the driver fills the
  // buffer: word 2 holds the address of word 4, so loading [x9, #16] twice through x9 reaches word
  // 6, at byte 48. The low half of word 0 is 0xffffff85, so ldrsw gives -123 where a
  // zero-extending move gives 4294967173. Buffer words that point into the buffer print as
  // offsets, but x0 prints raw, so a body should not return an address.
  return fixtures;
}

// The programs are compared only by their output, so a rewrite counts as correct when result,
// guard code and buffer agree on all seven input rows. An effect that a body leaves out of x0, the
// guards and the buffer goes unnoticed here.
TEST(Differential, EveryRewriteKeepsTheMeaning) {
  // GTEST_SKIP returns from the test, so nothing below is built or run without the tools.
  if (!testing::ToolsReady()) GTEST_SKIP() << "no cross tools";
  // The default optimization bits are used. They do not include contraction, which is why the
  // fused forms have a test of their own below.
  testing::Programs programs = testing::BuildPrograms(Fixtures());
  // A cap hit means a run was stopped while patterns still reported changes, and the comparison
  // would then cover a half-finished rewrite.
  EXPECT_EQ(programs.capHits, 0);
  // Guards against an optimizer that does nothing, whose output would match trivially. The count
  // is a total over the fixtures, so one fixture that is left unchanged does not fail here.
  EXPECT_GT(programs.rewrites, 0);
  testing::Runs runs = testing::RunPrograms(programs);
  // Problems from all three programs are gathered in this one string, so the wrong bodies too must
  // run to the end with status 0. The test stops here because outputs that were cut short, or are
  // both empty, could compare equal.
  ASSERT_EQ(runs.problems, "");
  // A line holds function, row, result, guard code and the eight buffer words. For the fixture "a
  // guard", row 1 has x0 = 1 and prints result 2 with code -1, for no guard taken; row 2 has x0 =
  // -1, takes the branch and prints result 0 with code 1.
  EXPECT_EQ(runs.optimized, runs.original);
  // The decided-against rewrites show their fault.
  for (std::size_t k = 0; k < Fixtures().size(); ++k) {
    // Such a fixture has its ordinary body in the wrong program as well, so its lines there match
    // the original and the check below would fail.
    if (Fixtures()[k].wrong.empty()) continue;
    // The function's lines are compared as a group, so one differing row is enough. For the
    // halfword store, 300 survives the round trip, but -300 reads back as 65236 where the plain
    // move gives 4294966996.
    EXPECT_NE(testing::LinesOf(runs.wrong, k), testing::LinesOf(runs.original, k)) << Fixtures()[k].name;
  }
}


// A contraction rounds once, as C's fma does: the fused forms are checked against fma, on inputs
// where rounding the product first gives another result.
TEST(Differential, ContractionsRoundAsFmaDoes) {
  if (!testing::ToolsReady()) GTEST_SKIP() << "no cross tools";
  // These bodies bring their own ret and no frame: the operands arrive in d0 to d2, and the result
  // leaves as raw bits in x0. The order of the fsub operands picks the form: d2 - d5 is c - a*b,
  // checked against fma(-a, b, c), and d5 - d2 is a*b - c, checked against fma(a, b, -c).
  const std::vector<std::vector<std::string>> bodies = {
      {"fmul d5, d0, d1", "fadd d6, d5, d2", "fmov x0, d6", "ret"},
      {"fmul d5, d0, d1", "fsub d6, d2, d5", "fmov x0, d6", "ret"},
      {"fmul d5, d0, d1", "fsub d6, d5, d2", "fmov x0, d6", "ret"},
  };
  std::string text;
  std::int64_t contractions = 0;
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    std::vector<std::string> lines = {"#f"};
    lines.insert(lines.end(), bodies[k].begin(), bodies[k].end());
    testing::Fixture fixture(lines);
    // Without the FpContract bit no pattern is tried for fmul, and the pairs would stay separate
    // instructions.
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO2 | ostel::platform::Optimization::FpContract);
    auto outcome = runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 1);
    contractions += outcome.Statistics.FloatContractions;
    // The names f0 to f2 must match the declarations in the driver below, which calls them by
    // name.
    text += testing::FunctionText(fixture, "f" + std::to_string(k));
  }
  // One contraction per body. With fewer, some function would still hold the separate pair, and
  // the run would no longer test the fused form, so the test ends before building anything.
  ASSERT_EQ(contractions, 3);
  // In the first row a*b is exactly 1 - 2^-60, which rounds to 1.0, so adding -1.0 afterwards
  // gives 0, while a single rounding gives -2^-60. The volatile product keeps the C compiler from
  // fusing the comparison's own multiply and add. Results are compared as bits, so that 0.0 and
  // -0.0 count as different, which the last row needs.
  const std::string driver = R"(#include <math.h>
#include <stdio.h>
#include <string.h>
long f0(double, double, double);
long f1(double, double, double);
long f2(double, double, double);
static long bits(double v) { long b; memcpy(&b, &v, sizeof b); return b; }
int main(void) {
  static volatile double in[][3] = {{1.0 + 0x1p-30, 1.0 - 0x1p-30, -1.0}, {0.1, 10.0, -1.0}, {3.0, 7.0, 0.5},
                                    {1e308, 10.0, -1e308}, {-0.0, 0.0, -0.0}};
  int unfusedDiffers = 0;
  for (unsigned i = 0; i < sizeof in / sizeof in[0]; ++i) {
    const double a = in[i][0], b = in[i][1], c = in[i][2];
    volatile double product = a * b;
    unfusedDiffers |= bits(product + c) != bits(fma(a, b, c));
    printf("%u %d %d %d\n", i, f0(a, b, c) == bits(fma(a, b, c)), f1(a, b, c) == bits(fma(-a, b, c)),
           f2(a, b, c) == bits(fma(a, b, -c)));
  }
  printf("unfused differs %d\n", unfusedDiffers);
  return 0;
}
)";
  aarch64::testing::Outcome outcome = aarch64::testing::RunText(text, ostel::platform::StringEncoding::Utf32, driver);
  ASSERT_EQ(outcome.Status, 0) << outcome.Problems << outcome.Output;
  // Each row prints its index and a 1 for each form that matches fma bit for bit. The last line
  // shows that at least one row tells fused from unfused; without it the ones could also come from
  // separate instructions.
  EXPECT_EQ(outcome.Output, "0 1 1 1\n1 1 1 1\n2 1 1 1\n3 1 1 1\n4 1 1 1\nunfused differs 1\n");
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
