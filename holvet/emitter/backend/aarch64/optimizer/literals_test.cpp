// Literal-pool values parked in temporary slots, as (before, after, counters) rows; registers are
// dead at the block's end unless a row reads them later.
#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using testing::DeadAtExitTrying;
using OR = OptimizationResult;

// These strings match the names of rows 1, 2, 11 and 12 of the pattern table in optimizer.cpp, so
// a row renamed there must be renamed here as well. All four rows have ldr among their triggers,
// so they compete for the same literal load and are tried in table order.
const std::set<std::string> kLiteralRows = {"literal-propagation", "arithmetic-temp-load-folding",
                                            "boolean-literal-temp-folding", "compare-temp-load-folding"};

// Every case gets all four names, whichever test it stands in. An unchanged row therefore says
// that none of the four applies, not just the one its test is named for.
std::vector<Case> LiteralRowsOnly(std::vector<Case> cases) { return DeadAtExitTrying(kLiteralRows, std::move(cases)); }

// The literal parked at [x29, #-16] and added to the value at [x29, #-8], then `after`.
std::vector<std::string> ParkedAdd(const std::string& literal, std::vector<std::string> after = {"ret"},
                                   const std::string& op = "add") {
  // x9 carries the literal into the slot, x12 carries it out again and x0 is the running value.
  // With =4095 and a dead slot, the literal load, the store to the slot and the reload all go, and
  // the add takes #4095 in place of x12.
  std::vector<std::string> lines = {"ldr x9, " + literal, "str x9, [x29, #-16]", "ldr x0, [x29, #-8]",
                                    "ldr x12, [x29, #-16]", op + " x0, x0, x12", "str x0, [x29, #-8]"};
  // A caller's `after` replaces the default ret instead of preceding it, so a list that should end
  // the function has to bring its own ret.
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

// The literal parked in a byte slot, reloaded by `reload` and added to a word.
std::vector<std::string> ParkedByte(const std::string& literal, const std::string& reload) {
  // The store keeps the low eight bits, so what comes back depends on `reload`: 300 - 256 leaves
  // 44 with ldrb, while 200 (0xC8) has its top bit set and comes back from ldrsb as -56. The fold
  // may use the literal as the immediate just where the reload returns the literal itself.
  return {"ldr w9, " + literal, "strb w9, [x29, #-16]", "ldr w0, [x29, #-8]", reload + " w12, [x29, #-16]",
          "add w0, w0, w12", "str w0, [x29, #-8]", "ret"};
}

// Puts a label on the literal load, which makes it a possible jump target: another path could
// arrive there, and removing the line would take the label with it.
std::vector<std::string> Labelled(std::vector<std::string> lines) {
  // `lines` is a copy, so the caller's list keeps its unlabelled first line. The list must not be
  // empty, since front() needs an element.
  lines.front() = "L1: " + lines.front();
  return lines;
}

// The expected results come in two strengths. If the slot is still needed, the reload alone goes
// and the literal load and its store stay; if the slot is dead and the literal's register is
// unread, those two go as well. 4095 is the largest plain 12-bit immediate of add and sub, which
// is why 4096 and -1 mark the two sides of the range.
TEST(Patterns, ArithmeticAndCompareTempLoadFolding) {
  // A later read of x9 blocks the fold when the slot is dead, because the pair that sets x9 to 5
  // would go. If the slot is read later too, that pair stays, x9 still holds 5 and the reload can
  // be folded. In the case that reloads into x0, the add doubles the literal to 10, so an
  // immediate of 5 on the old x0 would give another sum. The compare before b.eq keeps its store,
  // since the block ends without showing what the branch target reads. An immediate can stand only
  // second in cmp, so `cmp x1, x0` stays.
  for (const Case& c : LiteralRowsOnly({
           {"a slot dead afterwards", ParkedAdd("=4095"), {"ldr x0, [x29, #-8]", "add x0, x0, #4095", "str x0, [x29, #-8]", "ret"},
            {{&OR::ArithmeticTempLoadsOptimized, 1}}},
           {"sub, hexadecimal", ParkedAdd("=0x10", {"ret"}, "sub"),
            {"ldr x0, [x29, #-8]", "sub x0, x0, #16", "str x0, [x29, #-8]", "ret"},
            {{&OR::ArithmeticTempLoadsOptimized, 1}}},
           {"the slot read later: only the reload goes", ParkedAdd("=4095", {"ldr x2, [x29, #-16]", "ret"}),
            {"ldr x9, =4095", "str x9, [x29, #-16]", "ldr x0, [x29, #-8]", "add x0, x0, #4095", "str x0, [x29, #-8]",
             "ldr x2, [x29, #-16]", "ret"},
            {{&OR::ArithmeticTempLoadsOptimized, 1}}},
           {"4096", ParkedAdd("=4096"), ParkedAdd("=4096"), {}},
           {"-1", ParkedAdd("=-1"), ParkedAdd("=-1"), {}},
           {"a literal that does not parse", ParkedAdd("=1e3"), ParkedAdd("=1e3"), {}},
           {"a labelled literal load", Labelled(ParkedAdd("=5")), Labelled(ParkedAdd("=5")), {}},
           // The reload's register and the literal's register keep the values the removed
           // instructions gave them.
           {"the reloaded register read later", ParkedAdd("=5", {"add x3, x12, x12", "ret"}),
            ParkedAdd("=5", {"add x3, x12, x12", "ret"}), {}},
           {"the literal's register read later", ParkedAdd("=5", {"add x3, x9, x9", "ret"}),
            ParkedAdd("=5", {"add x3, x9, x9", "ret"}), {}},
           {"the literal's register read later, the slot too", ParkedAdd("=5", {"add x3, x9, x9", "ldr x2, [x29, #-16]", "ret"}),
            {"ldr x9, =5", "str x9, [x29, #-16]", "ldr x0, [x29, #-8]", "add x0, x0, #5", "str x0, [x29, #-8]",
             "add x3, x9, x9", "ldr x2, [x29, #-16]", "ret"},
            {{&OR::ArithmeticTempLoadsOptimized, 1}}},
           // A byte slot keeps 44 of 300; 200 survives a zero-extending reload but not a
           // sign-extending one.
           {"a byte slot of 300", ParkedByte("=300", "ldrb"), ParkedByte("=300", "ldrb"), {}},
           {"a byte slot of 200", ParkedByte("=200", "ldrb"),
            {"ldr w0, [x29, #-8]", "add w0, w0, #200", "str w0, [x29, #-8]", "ret"},
            {{&OR::ArithmeticTempLoadsOptimized, 1}}},
           {"a byte slot of 200, sign-extended", ParkedByte("=200", "ldrsb"), ParkedByte("=200", "ldrsb"), {}},
           {"the reload over the sum's register",
            {"ldr x9, =5", "str x9, [x29, #-16]", "ldr x0, [x29, #-8]", "ldr x0, [x29, #-16]", "add x0, x0, x0",
             "str x0, [x29, #-8]", "ret"},
            {"ldr x9, =5", "str x9, [x29, #-16]", "ldr x0, [x29, #-8]", "ldr x0, [x29, #-16]", "add x0, x0, x0",
             "str x0, [x29, #-8]", "ret"},
            {}},
           {"a compare, before a branch",
            {"ldr w9, =7", "str w9, [x29, #-16]", "ldrb w0, [x4]", "ldr w1, [x29, #-16]", "cmp w0, w1", "b.eq L1"},
            {"ldr w9, =7", "str w9, [x29, #-16]", "ldrb w0, [x4]", "cmp w0, #7", "b.eq L1"},
            {{&OR::CompareTempLoadsOptimized, 1}}},
           {"a compare, the slot dead",
            {"ldr x9, =7", "str x9, [x29, #-16]", "ldr x0, [x4]", "ldr x12, [x29, #-16]", "cmp x0, x12", "cset w0, eq",
             "ret"},
            {"ldr x0, [x4]", "cmp x0, #7", "cset w0, eq", "ret"}, {{&OR::CompareTempLoadsOptimized, 1}}},
           {"a compare the other way round",
            {"ldr x9, =7", "str x9, [x29, #-16]", "ldr x0, [x4]", "ldr x1, [x29, #-16]", "cmp x1, x0", "ret"},
            {"ldr x9, =7", "str x9, [x29, #-16]", "ldr x0, [x4]", "ldr x1, [x29, #-16]", "cmp x1, x0", "ret"}, {}},
       })) {
    Check(c);
  }
}

// Here the reload and the store that follows it become one store of x9, which still holds 42. That
// leaves x10 unwritten, so a later read of x10, or x10 as the address of that same store, must
// block the change.
TEST(Patterns, LiteralPropagation) {
  // The address-taken case adds the range {-16, -8}, the eight bytes of the slot. Its code is that
  // of the first case, yet the store to the slot has to survive, because a read through the
  // address would not show up as a read of [x29, #-16].
  for (const Case& c : LiteralRowsOnly({
           {"through a dead slot", {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x4]", "ret"},
            {"ldr x9, =42", "str x9, [x4]", "ret"}, {{&OR::LiteralPropagationsOptimized, 1}}},
           {"the slot read later",
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x4]", "ldr x11, [x29, #-16]",
             "ret"},
            {"ldr x9, =42", "str x9, [x29, #-16]", "str x9, [x4]", "ldr x11, [x29, #-16]", "ret"},
            {{&OR::LiteralPropagationsOptimized, 1}}},
           {"the slot's address taken",
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x4]", "ret"},
            {"ldr x9, =42", "str x9, [x29, #-16]", "str x9, [x4]", "ret"}, {{&OR::LiteralPropagationsOptimized, 1}}, {},
            {{-16, -8}}},
           {"another width", {"ldr x9, =42", "str x9, [x29, #-16]", "ldr w1, [x29, #-16]", "str w1, [x4]", "ret"},
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr w1, [x29, #-16]", "str w1, [x4]", "ret"}, {}},
           {"the reloaded register read later",
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x4]", "add x0, x10, x10", "ret"},
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x4]", "add x0, x10, x10", "ret"},
            {}},
           {"the reloaded register in the address",
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x10]", "ret"},
            {"ldr x9, =42", "str x9, [x29, #-16]", "ldr x10, [x29, #-16]", "str x10, [x10]", "ret"}, {}},
           // The byte slot gives 44 back, not 300.
           {"through a byte slot",
            {"ldr w9, =300", "strb w9, [x29, #-16]", "ldrb w10, [x29, #-16]", "str w10, [x4]", "ret"},
            {"ldr w9, =300", "strb w9, [x29, #-16]", "ldrb w10, [x29, #-16]", "str w10, [x4]", "ret"}, {}},
       })) {
    Check(c);
  }
}

// Two literals parked at [x29, #-16] and [x29, #-24], reloaded, combined and stored to [x4].
std::vector<std::string> ParkedPair(const std::string& l1, const std::string& l2, const std::string& op,
                                    std::vector<std::string> after = {"ret"}, const std::string& c = "x11",
                                    const std::string& second = "[x29, #-24]") {
  // `c` is both the first reload's target and the result register, and `second` is used for the
  // second store and its reload alike, so the two agree. With [x29, #-12] the second store covers
  // bytes -12 to -5 and overwrites the upper half of the first slot, which covers -16 to -9; with
  // [x29, #-16] both reloads return the second literal.
  std::vector<std::string> lines = {"ldr x9, " + l1,         "str x9, [x29, #-16]",   "ldr x10, " + l2,
                                    "str x10, " + second,    "ldr " + c + ", [x29, #-16]", "ldr x12, " + second,
                                    op + " " + c + ", " + c + ", x12", "str " + c + ", [x4]"};
  // As in ParkedAdd, `after` stands in for the ret, so cases that read a register or slot later
  // spell out both lines.
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

TEST(Patterns, BooleanLiteralTempFolding) {
  // Expects the eight lines of ParkedPair to shrink to two, with the result computed at compile
  // time: 5 is 101 and 3 is 011 in binary, giving 1, 7 and 6 for and, orr and eor. The value ends
  // up in x9, the first literal's register, and not in x11.
  auto folded = [](const char* name, const std::string& l1, const std::string& l2, const std::string& op,
                   const std::string& v) {
    return Case{name, ParkedPair(l1, l2, op), {"ldr x9, " + v, "str x9, [x4]", "ret"},
                {{&OR::BooleanTempLoadsOptimized, 1}}};
  };
  // Uses one list as both input and expected output and expects no counter, so a rewrite that was
  // counted but changed no text would not match the row either.
  auto kept = [](const char* name, std::vector<std::string> lines) { return Case{name, lines, lines, {}}; };
  // In the w case, -1 eor 1 is -2 in 64 bits, and its low 32 bits written unsigned are 4294967294.
  // The result may be read later if it was built in x9, as in the orr case that leaves 7 there.
  // The kept cases read x11 or x10, which would no longer be written, or x9, which would hold 1
  // instead of 5.
  for (const Case& c : LiteralRowsOnly({
           folded("and", "=5", "=3", "and", "=1"),
           folded("orr", "=5", "=3", "orr", "=7"),
           folded("eor", "=5", "=3", "eor", "=6"),
           folded("negative", "=-1", "=-2", "and", "=-2"),
           folded("zero", "=4", "=3", "and", "=0"),
           {"w registers cut to 32 bits",
            {"ldr w9, =-1", "str w9, [x29, #-16]", "ldr w10, =1", "str w10, [x29, #-24]", "ldr w11, [x29, #-16]",
             "ldr w12, [x29, #-24]", "eor w11, w11, w12", "str w11, [x4]", "ret"},
            {"ldr w9, =4294967294", "str w9, [x4]", "ret"}, {{&OR::BooleanTempLoadsOptimized, 1}}},
           {"one register throughout, read later",
            {"ldr x9, =5", "str x9, [x29, #-16]", "ldr x10, =3", "str x10, [x29, #-24]", "ldr x9, [x29, #-16]",
             "ldr x10, [x29, #-24]", "orr x9, x9, x10", "str x9, [x4]", "add x0, x9, x9", "ret"},
            {"ldr x9, =7", "str x9, [x4]", "add x0, x9, x9", "ret"}, {{&OR::BooleanTempLoadsOptimized, 1}}},
           kept("one slot for both", ParkedPair("=5", "=3", "and", {"ret"}, "x11", "[x29, #-16]")),
           kept("overlapping slots", ParkedPair("=5", "=3", "and", {"ret"}, "x11", "[x29, #-12]")),
           kept("a slot read after", ParkedPair("=5", "=3", "and", {"ldr x0, [x29, #-24]", "ret"})),
           kept("the result register read after", ParkedPair("=5", "=3", "and", {"add x0, x11, x11", "ret"})),
           kept("the first literal's register read after", ParkedPair("=5", "=3", "and", {"add x0, x9, x9", "ret"})),
           kept("the second literal's register read after", ParkedPair("=5", "=3", "and", {"add x0, x10, x10", "ret"})),
           kept("a literal that does not parse", ParkedPair("=5", "=0x", "and")),
       })) {
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
