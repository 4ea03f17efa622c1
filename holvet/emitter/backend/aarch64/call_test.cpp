// The caller's side of a call: argument staging, the outgoing area, w10, x8 and the transfer.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

// Fixture for tests that lower a single call and compare the emitted instructions as text, without
// running them. Callee declares the function with its placement and returns matching arguments,
// which the test passes on to CallFunction or CallIndirect.
class CallTest : public SelectorTest {
 protected:
  CallTest() : lowering(NewFunctionLowering(transport.get(), registry.get())) {}

  // A callee of n int64 parameters, the first eight in x0..x7 and the rest on the stack, and the
  // arguments a0.. in frame slots.
  std::vector<const qi::Address*> Callee(const std::string& name, int n, const TypeDescriptor* result,
                                         qi::EntryKind kind = qi::EntryKind::Function) {
    const TypeDescriptor* i64 = Type("int64");
    DeclareFunction(c(), name, Function(std::vector<const TypeDescriptor*>(n, i64), result), kind);
    placement::FunctionPlacement& f = c().AddFunction(name);
    std::vector<const qi::Address*> arguments;
    for (int i = 0; i < n; ++i) {
      f.parameterCallerLocation[Param(name, i)] = i < 8 ? InReg("x" + std::to_string(i)) : OnStack(8 * (i - 8));
      arguments.push_back(Temporary("a" + std::to_string(i), i64, Slot(-16 - 8 * i)));
    }
    // Eight bytes for each argument past the eighth, rounded up to 16: nine or ten arguments need
    // 16 bytes, eleven need 32, and up to eight need none.
    f.activationRecord.callerSpilledParameterSize = n > 8 ? (8 * (n - 8) + 15) / 16 * 16 : 0;
    if (result) f.activationRecord.returnLocation = Returns({"x0"});
    return arguments;
  }

  // Must stay ahead of lowering: the constructor passes this pointer on, and members are
  // initialised in the order they are declared.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> lowering;
};

TEST_F(CallTest, TenArgumentsToAProcedure) {
  auto arguments = Callee("p", 10, nullptr, qi::EntryKind::Procedure);
  lowering->CallFunction(c(), "p", "", arguments, 2, {"here"}, 5);
  // sp moves first, so the stack arguments can be stored at their final offsets, through x9 since
  // the argument registers are already loaded. The 2 given to CallFunction ends up in w10. A
  // procedure has no result to receive, so the call itself gives the area back.
  EXPECT_EQ(Instructions(),
            (Lines{"sub sp, sp, #16", "ldr x0, [x29, #-16]", "ldr x1, [x29, #-24]", "ldr x2, [x29, #-32]",
                   "ldr x3, [x29, #-40]", "ldr x4, [x29, #-48]", "ldr x5, [x29, #-56]", "ldr x6, [x29, #-64]",
                   "ldr x7, [x29, #-72]", "ldr x9, [x29, #-80]", "str x9, [sp]", "ldr x9, [x29, #-88]",
                   "str x9, [sp, #8]", "mov w10, #2", "bl p", "add sp, sp, #16"}));
  // The label belongs on the first instruction, the sub; a jump to a later one would skip part of
  // the staging.
  EXPECT_EQ(c().Unit().Model().Cursor()->First()->Labels.size(), 1u);
}

TEST_F(CallTest, AFunctionsAreaIsReleasedByItsReceipt) {
  auto arguments = Callee("f", 10, Type("int64"));
  lowering->CallFunction(c(), "f", "", arguments, 0, {}, 5);
  // Nothing follows the bl, as a result may lie in the outgoing area and must be stored before sp
  // moves. A function with such an area therefore needs StoreReturnVariable after the call to
  // restore sp.
  EXPECT_EQ(Instructions().back(), "bl f");
  lowering->StoreReturnVariable(c(), "f", "", Temporary("r", Type("int64"), Slot(-200)), {}, 6);
  const Lines all = Instructions();
  EXPECT_EQ(Lines(all.end() - 2, all.end()), (Lines{"str x0, [x29, #-200]", "add sp, sp, #16"}));
}

TEST_F(CallTest, SignaturesAndIndirectCallsLeaveW10Alone) {
  auto arguments = Callee("puts", 1, Type("int64"), qi::EntryKind::Signature);
  lowering->CallFunction(c(), "puts", "", arguments, 0, {}, 5);
  EXPECT_EQ(Instructions(), (Lines{"ldr x0, [x29, #-16]", "bl puts"}));
  Reset();
  auto more = Callee("g", 1, Type("int64"));
  const qi::Address* pointer = Temporary("fp", Pointer(Type("int64")), InRegister("x19"));
  lowering->CallIndirect(c(), pointer, "g", more, {}, 5);
  // The pointer is moved to x9 only after the arguments are staged, because stack arguments use x9
  // as scratch. g is an ordinary function, so it is the indirect call that leaves w10 out here.
  EXPECT_EQ(Instructions(), (Lines{"ldr x0, [x29, #-16]", "mov x9, x19", "blr x9"}));
}

TEST_F(CallTest, AResultThroughMemoryPassesItsBufferInX8) {
  const TypeDescriptor* big = Bytes(48);
  DeclareFunction(c(), "m", Function({}, big));
  placement::FunctionPlacement& m = c().AddFunction("m");
  m.activationRecord.callerSpilledParameterSize = 48;
  m.activationRecord.returnLocation = ReturnsThrough(0);
  lowering->CallFunction(c(), "m", "", {}, 0, {}, 5);
  // The buffer is at offset 0 of the area, so x8 is simply sp after the sub. The add is absent
  // because releasing the area is left to the receipt of the result.
  EXPECT_EQ(Instructions(), (Lines{"sub sp, sp, #48", "mov w10, #0", "mov x8, sp", "bl m"}));
}

TEST_F(CallTest, ACStringArgumentIsPresentedNeverNull) {
  DeclareFunction(c(), "cputs", Function({String()}, nullptr, false, ts::DataTypeOrigin::C), qi::EntryKind::Signature);
  c().AddFunction("cputs").parameterCallerLocation[Param("cputs", 0)] = InReg("x0");
  lowering->CallFunction(c(), "cputs", "", {Temporary("s", String(), Slot(-32))}, 0, {}, 5);
  // Only the first word of the string, its pointer, is passed. When it is not null the cbnz skips
  // the three instructions that fetch the empty string's pointer from its descriptor.
  EXPECT_EQ(Instructions(), (Lines{"ldr x0, [x29, #-32]", "cbnz x0, .Lcstring.present.1", "adrp x0, .Lempty.desc",
                                   "add x0, x0, :lo12:.Lempty.desc", "ldr x0, [x0]", "nop", "bl cputs"}));
}

TEST_F(CallTest, AnArgumentWithoutAFittingWayIsRefused) {
  DeclareFunction(c(), "q", Function({Type("int64")}));
  placement::FunctionPlacement& q = c().AddFunction("q");
  // An int64 fills one register, so a pair of registers does not fit it. The lowering must raise
  // an error that names the callee and the type rather than load something into x1.
  q.parameterCallerLocation[Param("q", 0)] = InRegs({"x0", "x1"});
  auto raised = Catch([&] { lowering->CallFunction(c(), "q", "", {Temporary("a", Type("int64"), Slot(-8))}, 0, {}, 5); });
  EXPECT_EQ(raised.code, 22049);
  EXPECT_EQ(raised.text, "data type not supported for double register passing in call operation of q: int64");
}

TEST_F(CallTest, TheAddressOfAFunction) {
  lowering->LoadFunctionAddress(c(), "f", Temporary("t", Pointer(Type("int64")), Slot(-24)), {}, 5);
  // The address is built in two parts, the 4 KiB page with adrp and the low 12 bits with add, and
  // then stored in the temporary's slot.
  EXPECT_EQ(Instructions(), (Lines{"adrp x9, f", "add x9, x9, :lo12:f", "str x9, [x29, #-24]"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
