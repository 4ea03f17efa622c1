// The callee's side: prologue, parameter spills, zeroing, static links, anchors, results, the
// failure channel and the epilogue.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

// Compares the printed instructions of a prologue or epilogue with the expected text; nothing is
// run. The helpers work on a function named f, which a test adjusts through the returned placement
// before emitting.
class FrameTest : public SelectorTest {
 protected:
  FrameTest() : lowering(NewFunctionLowering(transport.get(), registry.get())) {}

  // "f", a procedure of the parameters, with a frame of h bytes and parameter homes down to p.
  placement::FunctionPlacement& Procedure(std::vector<const TypeDescriptor*> parameters, std::int64_t h,
                                          std::int64_t p, std::vector<std::string> saved = {}) {
    DeclareFunction(c(), "f", Function(std::move(parameters)), qi::EntryKind::Procedure);
    return Frame(c(), "f", h, p, std::move(saved));
  }
  // The index 3 shows up as the suffix of the zeroing labels. The result holds the instructions
  // printed since the last Reset, and the name serves as the entry label too.
  Lines Prologue(std::int32_t level, bool local = true, const std::string& name = "f") {
    lowering->Prologue(c(), level, {name}, name, local, 3);
    return Instructions();
  }

  // Must stay ahead of the lowering: members are initialized in declaration order, and the
  // constructor passes this pointer on.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> lowering;
};

// The four instructions that open a prologue here, before anything that depends on the function.
const Lines kRecord = {"sub sp, sp, #16", "str x29, [sp]", "str x30, [sp, #8]", "mov x29, sp"};

TEST_F(FrameTest, TheFrameRecordAndTheReservation) {
  struct Case {
    std::int64_t size;
    Lines reservation;
  };
  // The sizes follow the forms of the immediate: 4080 fits in 12 bits, 4096 is 1 shifted by 12,
  // 4112 needs both forms, and 20 MiB is 320 shifted by 16 and goes through x16.
  for (const Case& k : {Case{4080, {"sub sp, sp, #4080"}}, Case{4096, {"sub sp, sp, #1, lsl #12"}},
                        Case{4112, {"sub sp, sp, #1, lsl #12", "sub sp, sp, #16"}},
                        Case{20 * 1024 * 1024, {"movz x16, #320, lsl #16", "sub sp, sp, x16"}}}) {
    Reset();
    // With the homes as large as the record there is nothing to zero, so the static-link call
    // follows the reservation directly.
    Procedure({}, k.size, k.size);
    Lines expected = kRecord;
    expected.insert(expected.end(), k.reservation.begin(), k.reservation.end());
    expected.push_back("bl rt.create_static_link");
    EXPECT_EQ(Prologue(2), expected) << k.size;
  }
}

TEST_F(FrameTest, StaticLinksByLevelAndKind) {
  struct Case {
    std::int32_t level;
    OutputKind kind;
    bool seeded;
    int cleared;
    int rootLinks;
    int createdLinks;
  };
  // A row expects at most one of the three treatments. Level 1 of a program gets the root link
  // only when its seed is needed; without the seed it gets no instruction for the link at all.
  for (const Case& k : {Case{0, OutputKind::Program, false, 1, 0, 0}, Case{1, OutputKind::Library, false, 1, 0, 0},
                        Case{1, OutputKind::Program, true, 0, 1, 0}, Case{1, OutputKind::Program, false, 0, 0, 0},
                        Case{2, OutputKind::Library, false, 0, 0, 1}}) {
    testing::ContextOptions options;
    options.BinaryKind = k.kind;
    Reset(options);
    if (k.seeded) c().StaticLinkSeeds.insert("f");
    // Leaves two slots to zero, whose last store, at sp + 8, marks the end of the zeroing for the
    // order check below.
    Procedure({}, 32, 16);
    const Lines all = Prologue(k.level);
    EXPECT_EQ(Count(all, "str xzr, [x29, #-8]"), k.cleared) << k.level;
    EXPECT_EQ(Count(all, "bl rt.root_static_link"), k.rootLinks) << k.level;
    EXPECT_EQ(Count(all, "bl rt.create_static_link"), k.createdLinks) << k.level;
    // A link is made after the zeroing.
    if (k.rootLinks + k.createdLinks > 0) EXPECT_EQ(all[all.size() - 2], "str xzr, [sp, #8]") << k.level;
  }
}

TEST_F(FrameTest, MainOfAProgramAdoptsTheRootFrameFirst) {
  for (OutputKind kind : {OutputKind::Program, OutputKind::Library}) {
    testing::ContextOptions options;
    options.BinaryKind = kind;
    Reset(options);
    DeclareFunction(c(), "main", Function({}), qi::EntryKind::Procedure);
    Frame(c(), "main", 16, 16);
    const Lines all = Prologue(0, false, "main");
    if (kind == OutputKind::Program) {
      // Both calls stand between the finished frame record and the reservation of the activation
      // record.
      EXPECT_TRUE(HasSequence(all, {"mov x29, sp", "bl rt.adopt_root_frame", "bl __vorn_process_initialize",
                                    "sub sp, sp, #16"}));
    } else {
      EXPECT_EQ(Count(all, "bl rt.adopt_root_frame"), 0);
    }
    const std::string text = Printed();
    // main is emitted with local set to false and so must not carry the directive that hides its
    // name.
    EXPECT_EQ(text.find(".local"), std::string::npos) << text;
    EXPECT_NE(text.find(".type main, @function"), std::string::npos) << text;
  }
}

TEST_F(FrameTest, SavesSpillsAndZeroing) {
  const TypeDescriptor* pair = Record({Type("int64"), Type("int64")});
  // 128 bytes less homes of 48 leave 80 bytes, or ten slots, which is enough for the loop form of
  // the zeroing.
  auto& f = Procedure({pair, Type("int64"), Type("int8")}, 128, 48, {"x19", "d8"});
  f.parameterCallerLocation[Param("f", 0)] = InRegs({"x0", "x1"});
  f.parameterCalleeLocation[Param("f", 0)] = HomeSlot(-48);
  f.parameterTransportType[Param("f", 0)] = pair;
  f.parameterCallerLocation[Param("f", 1)] = OnStack(0);
  // x29 + 16 is the first byte above the frame record, where the caller's stack arguments begin.
  // No instruction may appear for this parameter.
  f.parameterCalleeLocation[Param("f", 1)] = HomeSlot(16);
  f.parameterTransportType[Param("f", 1)] = Type("int64");
  f.parameterCallerLocation[Param("f", 2)] = InReg("w2");
  f.parameterCalleeLocation[Param("f", 2)] = HomeRegister("x20");
  f.parameterTransportType[Param("f", 2)] = Type("int8");
  const Lines all = Prologue(1);
  // The first four lines are the frame record and are skipped. The int8 parameter is sign-extended
  // into its register, where a plain move would keep the caller's upper bits.
  EXPECT_EQ(Lines(all.begin() + 4, all.end()),
            (Lines{"sub sp, sp, #128", "str x19, [x29, #-16]", "str d8, [x29, #-24]", "str x0, [x29, #-48]",
                   "str x1, [x29, #-40]", "sxtb w20, w2", "movz x9, #10", "mov x11, sp",
                   "cbz x9, f.prologue.zero.done.3", "str xzr, [x11]", "add x11, x11, #8", "sub x9, x9, #1",
                   "cbnz x9, f.prologue.zero.loop.3", "nop"}));
  const std::string text = Printed();
  // x19 is stored at x29 - 16 and the canonical frame address is x29 + 16, which makes -32; d8
  // comes 8 bytes lower.
  EXPECT_NE(text.find(".cfi_offset x19, -32"), std::string::npos) << text;
  EXPECT_NE(text.find(".cfi_offset d8, -40"), std::string::npos) << text;
}

TEST_F(FrameTest, FewSlotsAreStoredOneByOne) {
  for (int slots : {0, 8}) {
    Reset();
    Procedure({}, 16 + 8 * slots, 16);
    // sp + 56 is the eighth slot, so this store appears exactly when eight slots are zeroed one by
    // one.
    EXPECT_EQ(Count(Prologue(1), "str xzr, [sp, #56]"), slots == 8 ? 1 : 0);
  }
}

TEST_F(FrameTest, SpillRefusals) {
  auto& f = Procedure({Type("int64")}, 32, 32);
  // A caller location with neither stack nor register cannot be spilled and raises its own error
  // code.
  f.parameterCallerLocation[Param("f", 0)] = placement::ParameterCallerLocation{};
  f.parameterCalleeLocation[Param("f", 0)] = HomeSlot(-16);
  f.parameterTransportType[Param("f", 0)] = Type("int64");
  auto raised = Catch([&] { Prologue(1); });
  EXPECT_EQ(raised.code, 22007);
  // Starts a new context for the second refusal, so the placement is declared again and the first
  // reference is not used any more.
  Reset();
  auto& g = Procedure({Type("unicode")}, 32, 32);
  g.parameterCallerLocation[Param("f", 0)] = InReg("x0");
  g.parameterCalleeLocation[Param("f", 0)] = HomeSlot(-16);
  // An empty record as transport type is no pointer and no primitive, so this parameter falls
  // through to the final refusal, which names the declared type.
  g.parameterTransportType[Param("f", 0)] = Record({});
  raised = Catch([&] { Prologue(1); });
  EXPECT_EQ(raised.code, 22006);
  EXPECT_EQ(raised.text, "unsupported data type for register-passed parameter spilling: unicode");
}

TEST_F(FrameTest, AnchorsTakeTheirSlotsAddresses) {
  auto& f = Procedure({}, 16, 16);
  f.anchorAssignments = {{"v", "x21"}, {"w", "x22"}};
  // 5000 is beyond a 12-bit immediate, so the offset is first loaded into the anchor's own
  // register and then subtracted from x29.
  f.variableLocation["v"].Stack = placement::StackSlot{-5000, "x29"};
  // A variable that lives in a register has no frame address, so x22 must not be written.
  f.variableLocation["w"].Register = placement::RegisterSlot{"x23"};
  const Lines all = Prologue(1);
  EXPECT_EQ(Lines(all.end() - 2, all.end()), (Lines{"movz x21, #5000", "sub x21, x29, x21"}));
}

TEST_F(FrameTest, ResultsAndTheEpilogue) {
  DeclareFunction(c(), "f", Function({}, Type("float32")));
  auto& f = Frame(c(), "f", 32, 16, {"x19", "x20"});
  f.activationRecord.returnLocation = Returns({"s0"});
  c().Symbols().Insert("f.result", qi::NewSymbol("f.result", qi::EntryKind::Variable, Type("float32")));
  c().SetVariableHome("f.result", Slot(-20));
  c().Symbols().Insert("f.failed", qi::NewSymbol("f.failed", qi::EntryKind::Variable, Type("int32")));
  c().SetVariableHome("f.failed", Slot(-28));
  c().SetCurrentFunction("f");
  // The result is loaded before the epilogue, which then adds the failure value in w15 and leaves
  // s0 alone.
  lowering->LoadReturnVariable(c(), "f", "f.result", {}, 4);
  lowering->Epilogue(c(), {"out"}, "f", "f.failed", 5);
  // The restores run from x20 back to x19, the reverse of the order in which the prologue saves
  // them.
  EXPECT_EQ(Instructions(), (Lines{"ldr s0, [x29, #-20]", "ldr w15, [x29, #-28]", "ldr x20, [x29, #-24]",
                                   "ldr x19, [x29, #-16]", "mov sp, x29", "ldr x29, [sp]", "ldr x30, [sp, #8]",
                                   "add sp, sp, #16", "ret"}));
  const std::string text = Printed();
  EXPECT_NE(text.find(".cfi_endproc"), std::string::npos) << text;
  EXPECT_NE(text.find(".size f, .Lf_end - f"), std::string::npos) << text;
  // A failure variable at an absolute address cannot be loaded by the epilogue and must be refused
  // with an error.
  c().SetVariableHome("f.failed", backend::Home{HomeKind::AbsoluteAddress, 0, {}, 4096, {}});
  auto raised = Catch([&] { lowering->Epilogue(c(), {}, "f", "f.failed", 6); });
  EXPECT_EQ(raised.code, 22016);
  EXPECT_EQ(raised.text, "data type not supported for store return variable operation: int32");
}

// The variable's home decides the form: a stack slot takes a 32-bit store, a register home a
// 32-bit move.
TEST_F(FrameTest, TheFailureChannelIsThirtyTwoBitsFromW15) {
  lowering->StoreFailureChannel(c(), "g", Temporary("t", Type("int32"), Slot(-12))->Name, {}, 4);
  lowering->StoreFailureChannel(c(), "g", Temporary("u", Type("int32"), InRegister("x19"))->Name, {}, 4);
  EXPECT_EQ(Instructions(), (Lines{"str w15, [x29, #-12]", "mov w19, w15"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
