// Prologues and epilogues run under the emulator: zeroed locals, a frame beyond the immediates,
// nested functions reaching their ancestors through static links, narrow parameters.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using testing::I;
using testing::L;
using testing::M;
using testing::R;
using testing::Raw;

// Each test builds functions with the lowering, links them with a C driver and runs the result.
// Without the cross tools the tests are skipped, not failed.
class FrameRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
  // Declared before the lowering, which is constructed from a pointer to it.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> lowering = NewFunctionLowering(transport.get(), registry.get());
};

// Each generated function passes its own sp and slot count to the driver's allzero and returns the
// answer, so a slot the prologue missed shows up as a failed check.
TEST_F(FrameRunTest, LocalsReadZeroOverAStackFullOfGarbage) {
  struct Case {
    std::int64_t slots;
    std::int64_t homes;
  };
  // The counts sit on the edges of the zeroing code: no slot, the most that are stored one by one,
  // the fewest that take the loop, and a count too large for 16 bits.
  const Case cases[] = {{0, 16}, {8, 16}, {9, 24}, {100000, 16}};
  testing::ContextOptions options;
  // dirty fills 1 MiB with 0xAB, more than the largest frame here of 800016 bytes, so the next
  // function called lies over non-zero memory. The volatile array keeps the C compiler from
  // dropping the writes.
  std::string driver = "static void dirty(void) {\n"
                       "  volatile unsigned char junk[1 << 20];\n"
                       "  for (int i = 0; i < (1 << 20); ++i) junk[i] = 0xAB;\n"
                       "}\n"
                       "int allzero(const unsigned long* p, long n) {\n"
                       "  for (long i = 0; i < n; ++i) if (p[i] != 0) return 0;\n"
                       "  return 1;\n"
                       "}\n";
  std::string calls;
  for (const Case& k : cases) {
    const std::string name = "zero" + std::to_string(k.slots);
    options.GlobalNames.push_back(name);
    driver += "int " + name + "(void);\n";
    // The stack is dirtied again before each call, since the previous function left zeros behind.
    calls += "  dirty();\n  CHECK(" + name + "());\n";
  }
  driver += "int main(void) {\n" + calls + "  return 0;\n}\n";
  auto build = [&](FakeContext& c) {
    for (const Case& k : cases) {
      const std::string name = "zero" + std::to_string(k.slots);
      DeclareFunction(c, name, Function({}, Type("int32")), qi::EntryKind::Function);
      // The remainder is 0 or 8, so adding it rounds the size up to the 16-byte alignment that sp
      // needs. For 9 slots and homes of 24 the sum is 96 and nothing is added.
      Frame(c, name, k.homes + 8 * k.slots + (k.homes + 8 * k.slots) % 16, k.homes);
      c.SetCurrentFunction(name);
      lowering->Prologue(c, 1, {name}, name, false, 0);
      // Right after the prologue sp is the address of the lowest zeroed slot. The result of
      // allzero stays in x0 through the epilogue and becomes the function's own result.
      Raw(c, "mov", {R("x0"), R("sp")});
      Immediate(c, "x1", static_cast<std::uint64_t>(k.slots));
      Raw(c, "bl", {L("allzero")});
      lowering->Epilogue(c, {}, name, "", 1);
    }
  };
  EXPECT_RAN(testing::Run(*registry, options, build, driver));
}

TEST_F(FrameRunTest, ATwentyMegabyteFrame) {
  // Too large for the add and sub immediates, even shifted by 12 bits. With homes down to 16, the
  // zeroing loop covers 2621442 slots.
  constexpr std::int64_t kFrame = 20 * 1024 * 1024 + 32;
  testing::ContextOptions options;
  options.GlobalNames = {"huge"};
  // The emulated stack must be larger than the frame.
  options.StackSize = "64M";
  auto build = [&](FakeContext& c) {
    DeclareFunction(c, "huge", Function({}, Type("int64")));
    Frame(c, "huge", kFrame, 16);
    c.SetCurrentFunction("huge");
    lowering->Prologue(c, 1, {"huge"}, "huge", false, 0);
    // The first element at sp, the last just below the homes.
    Raw(c, "ldr", {R("x11"), M("sp", 0)});
    // The homes end at x29 - 16, so the highest zeroed slot starts at x29 - 24.
    Raw(c, "ldr", {R("x12"), M("x29", -24)});
    Raw(c, "orr", {R("x11"), R("x11"), R("x12")});
    // A non-zero bit in either slot leads to the result 0, which fails the check for 16.
    Raw(c, "cbnz", {R("x11"), L("bad")});
    // Different values in the two end slots show that they are separate memory: 7 + 9 gives 16,
    // while two names for one slot would give 18.
    Raw(c, "mov", {R("x9"), I(7)});
    Raw(c, "str", {R("x9"), M("sp", 0)});
    Raw(c, "mov", {R("x10"), I(9)});
    Raw(c, "str", {R("x10"), M("x29", -24)});
    Raw(c, "ldr", {R("x11"), M("sp", 0)});
    Raw(c, "ldr", {R("x12"), M("x29", -24)});
    Raw(c, "add", {R("x0"), R("x11"), R("x12")});
    Raw(c, "b", {L("done")});
    // The failure path sets its result and falls through into the epilogue, whose first
    // instruction carries the label that the good path branches to.
    Raw(c, "mov", {R("x0"), I(0)}, {"bad"});
    lowering->Epilogue(c, {"done"}, "huge", "", 1);
  };
  EXPECT_RAN(testing::Run(*registry, options, build, "long huge(void);\nint main(void) { CHECK(huge() == 16); return 0; }\n"));
}

// f1 (level 1) holds v1 = 100 and calls f2 (level 2), which holds v2 = 5 and calls f3 (level 3)
// with a 7-byte record and a string whose homes lie beyond the stores' reach. f3 reads and writes
// both ancestors' variables through its static links; every link is made from the depth
// difference in w10, which the spills must leave alone.
TEST_F(FrameRunTest, NestedFunctionsReachTheirAncestors) {
  const TypeDescriptor* i64 = Type("int64");
  testing::ContextOptions options;
  options.GlobalNames = {"f1"};
  auto build = [&](FakeContext& c) {
    const TypeDescriptor* record = Bytes(7);
    DeclareFunction(c, "f3", Function({record, String()}), qi::EntryKind::Procedure);
    // Homes reach down to 4128 in a record of 4160 bytes, which leaves 32 bytes, or four slots, to
    // zero.
    placement::FunctionPlacement& f3 = Frame(c, "f3", 4160, 4128);
    f3.parameterCallerLocation[Param("f3", 0)] = InReg("x0");
    f3.parameterCalleeLocation[Param("f3", 0)] = HomeSlot(-4104);
    f3.parameterTransportType[Param("f3", 0)] = record;
    f3.parameterCallerLocation[Param("f3", 1)] = InRegs({"x1", "x2"});
    // The string takes 16 bytes from x29 - 4128: the data pointer at the home's start and the
    // length 8 bytes above it.
    f3.parameterCalleeLocation[Param("f3", 1)] = HomeSlot(-4128);
    f3.parameterTransportType[Param("f3", 1)] = String();
    DeclareFunction(c, "f2", Function({}), qi::EntryKind::Procedure);
    Frame(c, "f2", 64, 16);
    DeclareFunction(c, "f1", Function({}, i64));
    Frame(c, "f1", 32, 16);

    c.SetCurrentFunction("f1");
    lowering->Prologue(c, 1, {"f1"}, "f1", false, 0);
    Raw(c, "mov", {R("x9"), I(100)});
    // v1 lives in the first slot below the homes. It is written after the prologue, whose zeroing
    // covers that slot.
    Raw(c, "str", {R("x9"), M("x29", -24)});
    lowering->CallFunction(c, "f2", "", {}, 0, {}, 1);
    // v1 is read back from memory after the call, so the result shows what the nested functions
    // stored through their links.
    Raw(c, "ldr", {R("x0"), M("x29", -24)});
    lowering->Epilogue(c, {}, "f1", "", 2);

    c.SetCurrentFunction("f2");
    lowering->Prologue(c, 2, {"f2"}, "f2", true, 3);
    Raw(c, "mov", {R("x9"), I(5)});
    Raw(c, "str", {R("x9"), M("x29", -24)});
    // Stored little-endian, the bytes in memory are 1 to 7 and then a zero. The same bytes serve
    // as the 7-byte record and as the string's text.
    Immediate(c, "x9", 0x07060504030201);
    Raw(c, "str", {R("x9"), M("x29", -40)});
    // The string's data pointer, at x29 - 56, refers to the record's bytes at x29 - 40; its length
    // of 7 goes to x29 - 48.
    Raw(c, "sub", {R("x9"), R("x29"), I(40)});
    Raw(c, "str", {R("x9"), M("x29", -56)});
    Raw(c, "mov", {R("x9"), I(7)});
    Raw(c, "str", {R("x9"), M("x29", -48)});
    c.SetTemporaryHome("rec", Slot(-40));
    c.SetTemporaryHome("str", Slot(-56));
    lowering->CallFunction(c, "f3", "", {qi::NewTemporaryAddress(c.Symbols().Memory(), "rec", record),
                                         qi::NewTemporaryAddress(c.Symbols().Memory(), "str", String())},
                           0, {}, 4);
    // f3 has replaced v2 with 77 by now. The link at x29 - 8 leads to f1's frame, where v1 is 121,
    // and the sum 198 is stored back there.
    Raw(c, "ldr", {R("x9"), M("x29", -24)});
    Raw(c, "ldr", {R("x10"), M("x29", -8)});
    Raw(c, "ldr", {R("x11"), M("x10", -24)});
    Raw(c, "add", {R("x11"), R("x11"), R("x9")});
    Raw(c, "str", {R("x11"), M("x10", -24)});
    lowering->Epilogue(c, {}, "f2", "", 5);

    c.SetCurrentFunction("f3");
    lowering->Prologue(c, 3, {"f3"}, "f3", true, 6);
    // One step through the link reaches f2's frame, and a second step through f2's own link slot
    // reaches f1's. x9 and x11 keep the two frames for the stores at the end.
    Raw(c, "ldr", {R("x9"), M("x29", -8)});
    Raw(c, "ldr", {R("x10"), M("x9", -24)});
    Raw(c, "ldr", {R("x11"), M("x9", -8)});
    Raw(c, "ldr", {R("x12"), M("x11", -24)});
    Raw(c, "add", {R("x12"), R("x12"), R("x10")});
    // The distance of 4104 exceeds the largest unshifted immediate, so it is subtracted as 4095 +
    // 9. The string's 4128 below is split as 4095 + 33.
    Raw(c, "sub", {R("x13"), R("x29"), I(4095)});
    Raw(c, "sub", {R("x13"), R("x13"), I(9)});
    Raw(c, "ldrb", {R("w14"), M("x13", 0, 8)});
    Raw(c, "add", {R("x12"), R("x12"), R("x14")});
    Raw(c, "ldrb", {R("w14"), M("x13", 6, 8)});
    Raw(c, "add", {R("x12"), R("x12"), R("x14")});
    Raw(c, "sub", {R("x13"), R("x29"), I(4095)});
    Raw(c, "sub", {R("x13"), R("x13"), I(33)});
    Raw(c, "ldr", {R("x14"), M("x13", 8)});
    Raw(c, "add", {R("x12"), R("x12"), R("x14")});
    Raw(c, "ldr", {R("x14"), M("x13", 0)});
    Raw(c, "ldrb", {R("w14"), M("x14", 0, 8)});
    Raw(c, "add", {R("x12"), R("x12"), R("x14")});
    Raw(c, "str", {R("x12"), M("x11", -24)});
    Raw(c, "mov", {R("x14"), I(77)});
    Raw(c, "str", {R("x14"), M("x9", -24)});
    lowering->Epilogue(c, {}, "f3", "", 7);
  };
  // v1 = 100 + 5 + 1 + 7 (the record's first and last bytes) + 7 (the length) + 1 (the text's
  // first byte) = 121 in f3; f2 adds v2 = 77.
  EXPECT_RAN(testing::Run(*registry, options, build, "long f1(void);\nint main(void) { CHECK(f1() == 198); return 0; }\n"));
}

TEST_F(FrameRunTest, ANarrowParameterFromCIsExtendedIntoItsHome) {
  testing::ContextOptions options;
  options.GlobalNames = {"eq5"};
  auto build = [&](FakeContext& c) {
    DeclareFunction(c, "eq5", Function({Type("int8")}, Type("bool")));
    // The record and its homes are both 32 bytes, so nothing is zeroed. x19 is listed as saved
    // because it becomes the parameter's home.
    placement::FunctionPlacement& f = Frame(c, "eq5", 32, 32, {"x19"});
    f.parameterCallerLocation[Param("eq5", 0)] = InReg("w0");
    f.parameterCalleeLocation[Param("eq5", 0)] = HomeRegister("x19");
    f.parameterTransportType[Param("eq5", 0)] = Type("int8");
    c.SetCurrentFunction("eq5");
    lowering->Prologue(c, 1, {"eq5"}, "eq5", false, 0);
    // The compare is 32 bits wide, so it holds only if the prologue sign-extended the byte: 0xFB
    // becomes 0xFFFFFFFB, which is -5. From 0x1FA the byte 0xFA gives -6, and the result is 0.
    Raw(c, "mov", {R("w9"), I(-5)});
    Raw(c, "cmp", {R("w19"), R("w9")});
    Raw(c, "cset", {R("w0"), L("eq")});
    lowering->Epilogue(c, {}, "eq5", "", 1);
  };
  // The caller leaves garbage above the low byte, as AAPCS64 allows.
  EXPECT_RAN(testing::Run(*registry, options, build,
                          "int eq5(int garbage_above_the_byte);\n"
                          "int main(void) {\n"
                          "  CHECK(eq5(0x12345FB) == 1);\n"
                          "  CHECK(eq5(0xFB) == 1);\n"
                          "  CHECK(eq5(0x1FA) == 0);\n"
                          "  return 0;\n"
                          "}\n"));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
