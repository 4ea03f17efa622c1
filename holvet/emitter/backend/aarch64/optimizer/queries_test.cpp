// The shared questions: overlap of locations, immediates, guard branches and the liveness of a
// register at returns, branches and calls.
#include <limits>

#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Fixture;
using R = Register;

// The text is read as the address of a load into x0, so the operand takes that register's 64-bit
// width; operands[0] is x0 itself and operands[1] the address.
OperandPtr Memory(const std::string& text) { return testing::ReadLine("ldr x0, " + text).operands[1]; }

// The answer leans towards true. The rows expect false for ranges off one base that merely touch,
// for two different symbols, and for an untaken frame slot against a pointer. Unrelated bases such
// as x29 and sp, or an index of unknown value, must count as overlapping.
TEST(Queries, MemoryLocationsOverlap) {
  Fixture fixture({"#f", "nop"});
  // The interval is half open: the slot at -56 falls inside it, while the slot at -8 starts past
  // its end and so counts as private.
  fixture.facts.takenSlots = {{-64, -48}};
  auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
  record->facts = &fixture.facts;
  record->currentBlockID = 0;
  auto slot = [](R base, std::int32_t offset, OperandSize size) { return model::NewMemoryOperand(base, size, offset); };
  auto symbol = [](const std::string& name) {
    return model::NewMemoryOperand(R::X0, OperandSize::Bits64, elf::Relocation::PageLo, name);
  };
  struct row {
    const char* name;
    OperandPtr a;
    OperandPtr b;
    bool overlap;
  };
  // Eight bytes at -8 cover [-8, 0) and four at -4 cover [-4, 0), so they meet; eight at -16 end
  // at -8, just where the next slot begins. In the last row 2147483647 + 8 does not fit 32 bits,
  // and a wrapped end would turn negative and make the two look apart.
  const std::vector<row> rows = {
      {"x29 -8 over x29 -4", slot(R::X29, -8, OperandSize::Bits64), slot(R::X29, -4, OperandSize::Bits32), true},
      {"x29 -16 over x29 -12", slot(R::X29, -16, OperandSize::Bits64), slot(R::X29, -12, OperandSize::Bits32), true},
      {"x29 -16 beside x29 -8", slot(R::X29, -16, OperandSize::Bits64), slot(R::X29, -8, OperandSize::Bits64), false},
      {"x29 against sp", slot(R::X29, -8, OperandSize::Bits64), slot(R::Sp, 8, OperandSize::Bits64), true},
      {"symbols a and b", symbol("a"), symbol("b"), false},
      {"x0 against x1", Memory("[x0]"), Memory("[x1]"), true},
      {"a private slot against x0", slot(R::X29, -8, OperandSize::Bits64), Memory("[x0]"), false},
      {"a taken slot against x0", slot(R::X29, -56, OperandSize::Bits64), Memory("[x0]"), true},
      {"an index", Memory("[x0, x1]"), Memory("[x0, #64]"), true},
      // The ends are summed in 64 bits.
      {"the top of the offsets", slot(R::X0, 2147483647, OperandSize::Bits64),
       slot(R::X0, 2147483647, OperandSize::Bits8), true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(record->memoryLocationsOverlap(r.a.get(), r.b.get()), r.overlap) << r.name;
    EXPECT_EQ(record->memoryLocationsOverlap(r.b.get(), r.a.get()), r.overlap) << r.name;
  }
  // Without facts nothing shows that the slot's address is untaken, so the pair that was disjoint
  // in the table must now overlap.
  record->facts = nullptr;
  EXPECT_TRUE(record->memoryLocationsOverlap(slot(R::X29, -8, OperandSize::Bits64).get(), Memory("[x0]").get()));
}

TEST(Queries, ImmediatesAndGuardBranches) {
  // An unsigned value is widened by value; sign extension would give -1 here.
  EXPECT_EQ(immediateToInt64(elf::Value(std::uint32_t{4294967295})), 4294967295);
  EXPECT_EQ(immediateToInt64(elf::Value(std::int8_t{-5})), -5);
  EXPECT_EQ(immediateToInt64(elf::Value(true)), 1);
  // 2^63 is one past the largest signed 64-bit value. The check is for an empty result, so a
  // returned 0 would fail it too.
  EXPECT_FALSE(immediateToInt64(elf::Value(std::uint64_t{1} << 63)));
  EXPECT_FALSE(immediateToInt64(elf::Value(2.5)));
  EXPECT_FALSE(immediateToInt64(elf::Value()));
  // Both a conditional branch and a numbered guard.cold label are needed: the second line lacks
  // the number, the third is unconditional and the last is a call.
  Fixture fixture({"cbz x1, guard.cold.12", "b.eq guard.cold", "b guard.cold.3", "b.ne guard.cold.3", "bl f"});
  std::vector<bool> guards;
  for (const Instruction* i : fixture.Instructions()) guards.push_back(branchesToGuardStub(i));
  EXPECT_EQ(guards, (std::vector<bool>{true, false, false, true, false}));
}

// Whether the register is read before it is written, from the fixture's first instruction on.
bool UsedAfterFirst(const std::vector<std::string>& lines, R r, std::optional<std::set<R>> liveOut = std::nullopt) {
  Fixture fixture(lines);
  // An empty set says that no register is live at the block's end; nullopt leaves that undecided.
  fixture.facts.liveOut = liveOut;
  auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
  record->facts = &fixture.facts;
  record->currentBlockID = 0;
  // A cursor over the one block the lines form, as the framework gives it.
  auto inner = fixture.unit->Cursor();
  inner->First();
  // The clone is taken after First(), so it marks the block's first instruction, and before inner
  // is moved into the bounded cursor.
  auto start = inner->Clone();
  framework::BlockBoundedCursor<I> block(std::move(inner), std::move(start), nullptr, framework::Bounds<I>{},
                                         [](const I& i) { return i->IsBlockBoundary(); });
  record->cursor = &block;
  // The scan starts one instruction on, because the first line is the write whose result is in
  // question.
  return record->registerUsedBeforeClobber(r, 1);
}

TEST(Queries, DecidedLiveness) {
  struct row {
    const char* name;
    std::vector<std::string> lines;
    R r;
    bool used;
  };
  // At bl the argument x1 and w10 count as read, while q16 and x18 do not. d8 outlives the call,
  // so what follows decides it. A label ends the search with true even though x9 is overwritten
  // there, and a guard branch is passed for x9 but not for d9.
  const std::vector<row> rows = {
      {"the failure word at ret", {"movz w15, #3", "ret"}, R::W15, true},
      {"a restored callee-saved register at ret", {"ldr x19, [x29, #-24]", "ret"}, R::X19, true},
      {"a return register at ret", {"movz x0, #1", "ret"}, R::X0, true},
      {"a scratch register at ret", {"movz x9, #1", "ret"}, R::X9, false},
      {"the link register at ret", {"ldr x30, [x29, #8]", "ret"}, R::X30, true},
      {"a jump table's register", {"add x9, x9, x10", "br x9"}, R::X9, true},
      {"the depth difference at bl", {"movz w10, #1", "bl f"}, R::W10, true},
      {"a q register at bl", {"fmov d16, d1", "bl f"}, R::Q16, false},
      {"x18 at bl", {"movz x18, #1", "bl f"}, R::X18, false},
      {"an argument at bl", {"movz x1, #1", "bl f"}, R::X1, true},
      {"d8 read after bl", {"fmov d8, d1", "bl f", "fadd d0, d8, d8", "ret"}, R::D8, true},
      {"d8 written after bl", {"fmov d8, d1", "bl f", "fmov d8, d2", "ret"}, R::D8, false},
      {"a label", {"movz x9, #1", "L1: movz x9, #2"}, R::X9, true},
      {"past a guard branch", {"movz x9, #1", "b.ne guard.cold.1", "movz x9, #2"}, R::X9, false},
      {"a float past a guard branch", {"fmov d9, d1", "b.vs guard.cold.1", "fmov d9, d2"}, R::D9, true},
      {"a store reads its register", {"movz x9, #1", "str x9, [x29, #-8]"}, R::X9, true},
      {"a store's address", {"movz x9, #1", "str x0, [x9, #8]"}, R::X9, true},
      {"a compare", {"movz x9, #1", "cmp x9, #2"}, R::X9, true},
      {"movk reads its register", {"movz x9, #1", "movk x9, #2, lsl #16"}, R::X9, true},
      {"the block falls through, dead out", {"movz x9, #1", "nop"}, R::X9, false},
  };
  // With nothing live out, a true answer has to come from the instructions themselves and not from
  // the block's end.
  for (const row& r : rows) {
    EXPECT_EQ(UsedAfterFirst(r.lines, r.r, std::set<R>{}), r.used) << r.name;
  }
  // These are the lines of the table's last row; only the missing live-out set turns the answer to
  // used.
  EXPECT_TRUE(UsedAfterFirst({"movz x9, #1", "nop"}, R::X9)) << "live out";
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

TEST(Queries, LiteralPoolTexts) {
  // Values are taken as 64-bit patterns, so 2^64 - 1 reads as -1 in decimal and in hex, while 2^64
  // is refused. A minus sign goes with decimal digits only.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> rows = {
      {"=42", 42},
      {"=-7", -7},
      {"=0x1F", 31},
      {"=0X10", 16},
      {"=0", 0},
      {"=0xFFFFFFFFFFFFFFFF", -1},
      {"=18446744073709551615", -1},
      {"=-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // Past 64 bits the text is refused rather than wrapped.
      {"=18446744073709551616", std::nullopt},
      {"=0x10000000000000000", std::nullopt},
      {"=-0x10", std::nullopt},
      {"=1e3", std::nullopt},
      {"=", std::nullopt},
      {"=-", std::nullopt},
      {"=0x", std::nullopt},
      {"=4x", std::nullopt},
      {"=1a", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
  };
  // Optionals are compared, so "=0" must yield a present 0, distinct from a refusal.
  for (const auto& [text, value] : rows) EXPECT_EQ(parseLiteralPoolImmediate(text), value) << text;
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
