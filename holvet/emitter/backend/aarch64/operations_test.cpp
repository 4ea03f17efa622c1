// The runtime-facing operations' fixed sequences and refusals: runtime calls with their failure
// positions, the heap and registry calls, the checks, dynamic arrays, pointer offsets, tasks and
// generators.
#include "holvet/emitter/backend/aarch64/test_util.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using ostel::platform::RuntimeFunction;

// The fixture shares one OperationLowering. A test calls an operation with the context c(), then
// compares the text from Instructions(). Operands are often passed by name, so each must be
// declared through Temporary first. After Reset the tests declare again the temporaries they name
// and set again the context flags they need.
class OperationsTest : public SelectorTest {
 protected:
  const TypeDescriptor* DynamicArray(const TypeDescriptor* element) const {
    return ts::NewDynamicArrayTypeDescriptor(registry->Arena(), "D", element, ts::DataTypeOrigin::Vorn,
                                             registry->Abi());
  }
  // n int64 temporaries t0 … in frame slots from -8 down.
  std::vector<const qi::Address*> Words(std::size_t n) {
    // Temporary i sits at -8 * (i + 1), so the load of the last argument shows how many registers
    // were filled: Words(6) ends with t5 at -48 and Words(8) with t7 at -64.
    std::vector<const qi::Address*> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(Temporary("t" + std::to_string(i), Type("int64"), Slot(-8 * static_cast<std::int64_t>(i + 1))));
    }
    return out;
  }
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
};

TEST_F(OperationsTest, FailurePositionsFollowTheArguments) {
  // With no arguments the position takes the first two registers, x0 and x1. Without a source map
  // x1 is zero, and the four 16-bit pieces of 65535 set every bit of x0.
  operations->CallRuntime(c(), RuntimeFunction::StringConcat, {}, nullptr, {"here"}, 1);
  EXPECT_EQ(Instructions(), (Lines{"mov x1, #0", "movz x0, #65535", "movk x0, #65535, lsl #16",
                                   "movk x0, #65535, lsl #32", "movk x0, #65535, lsl #48", "bl __vorn_string_concat"}));
  Reset();
  // With the map on, x1 holds the map's address and x0 packs two numbers: the 5 in the low half
  // and the source file from bit 32 up. File 2 and 5 give 2 * 2^32 + 5 = 8589934597.
  c().SourceContextMap = true;
  c().CurrentSourceFile = 2;
  operations->CallRuntime(c(), RuntimeFunction::StringConcat, {}, nullptr, {}, 5);
  EXPECT_EQ(Instructions(), (Lines{"adrp x1, .Lrt_runtime_failure_map", "add x1, x1, :lo12:.Lrt_runtime_failure_map",
                                   "movz x0, #5", "movk x0, #2, lsl #32", "bl __vorn_string_concat"}));
  // Six arguments leave x6 and x7 for the position; a seventh does not fit.
  Reset();
  operations->CallRuntime(c(), RuntimeFunction::StringConcat, Words(6), nullptr, {}, 1);
  EXPECT_TRUE(HasSequence(Instructions(), {"ldr x5, [x29, #-48]", "mov x7, #0", "movz x6, #65535"}));
  // Each case passes one argument more than the function can take, and the expected text names
  // both the callee and the type of the argument that found no register.
  struct Refusal {
    RuntimeFunction function;
    std::size_t count;
    const char* text;
  };
  // The two limits differ because StringConcat also needs two registers for its position: 7 + 2 is
  // 9, one over the eight argument registers x0 to x7. WideShiftLeft carries no position, so it is
  // refused at nine arguments.
  for (const Refusal& r :
       {Refusal{RuntimeFunction::StringConcat, 7,
                "data type not supported for register passing in call operation of __vorn_string_concat: int64"},
        Refusal{RuntimeFunction::WideShiftLeft, 9,
                "data type not supported for register passing in call operation of __vorn_wide_shift_left: int64"}}) {
    Reset();
    std::vector<const qi::Address*> arguments = Words(r.count);
    const auto raised = Catch([&] { operations->CallRuntime(c(), r.function, arguments, nullptr, {}, 1); });
    EXPECT_EQ(raised.code, 22048);
    EXPECT_EQ(raised.text, r.text);
    // The refusal has to come before the first load, so that a rejected call leaves no partly
    // filled argument registers in the output.
    EXPECT_TRUE(Instructions().empty());
  }
  Reset();
  // Eight words use x0 to x7, and the call follows the last load directly, which shows that no
  // position is added for this function.
  operations->CallRuntime(c(), RuntimeFunction::WideShiftLeft, Words(8), nullptr, {}, 1);
  EXPECT_TRUE(HasSequence(Instructions(), {"ldr x7, [x29, #-64]", "bl __vorn_wide_shift_left"}));
}

TEST_F(OperationsTest, ArgumentsAndResultsByType) {
  // The mix covers how each kind of value reaches its register. A string is passed by the address
  // of its slot, not by its contents. Signed narrow values end with sxtw so that the full 64 bits
  // carry the sign, while the unsigned ones need no extra step because a write to a w register
  // clears the upper half.
  const std::vector<const qi::Address*> arguments = {
      Temporary("s", String(), Slot(-32)),          Temporary("p", Pointer(Type("int64")), InRegister("x19")),
      Temporary("u", Type("uint8"), Slot(-33)),      Temporary("h", Type("int16"), InRegister("x13")),
      Temporary("w", Type("uint32"), Slot(-40)),     Temporary("i", Type("int8"), Slot(-41))};
  // The string result comes back in x0 and x1 and is stored as two words, at -64 and -56. The six
  // arguments are followed by the call itself, so this function receives no position either.
  operations->CallRuntime(c(), RuntimeFunction::StringCodePointAtUtf8, arguments, Temporary("r", String(), Slot(-64)),
                          {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"sub x0, x29, #32", "mov x1, x19", "ldrb w2, [x29, #-33]", "mov w3, w13",
                                   "sxtw x3, w3", "ldr w4, [x29, #-40]", "ldrsb w5, [x29, #-41]", "sxtw x5, w5",
                                   "bl __vorn_string_code_point_at_utf8", "str x0, [x29, #-64]",
                                   "str x1, [x29, #-56]"}));
  // A string literal passes its item's address.
  Reset();
  qi::Address literal;
  literal.Variant = qi::Variant::Literal;
  literal.DataType = String();
  literal.Value = std::string("str.3");
  operations->CallRuntime(c(), RuntimeFunction::StringCodePointAtUtf8, {&literal}, nullptr, {}, 1);
  EXPECT_TRUE(HasSequence(Instructions(), {"adrp x0, .Lstr.3", "add x0, x0, :lo12:.Lstr.3"}));
  Reset();
  // A string result fills two words, so a single register such as x19 cannot receive it and the
  // call is refused with 24003.
  const auto intoRegister = Catch([&] {
    operations->CallRuntime(c(), RuntimeFunction::StringCodePointAtUtf8, {},
                            Temporary("r", String(), InRegister("x19")), {}, 1);
  });
  EXPECT_EQ(intoRegister.code, 24003);
  Reset();
  // A float64 is not passed in the general-purpose argument registers. It is refused with 22048,
  // the same code as running out of registers.
  const auto floating = Catch([&] {
    operations->CallRuntime(c(), RuntimeFunction::MapHashWord, {Temporary("f", Type("float64"), Slot(-8))}, nullptr,
                            {}, 1);
  });
  EXPECT_EQ(floating.code, 22048);
}

TEST_F(OperationsTest, HeapCallsAndTheirGuards) {
  Temporary("p", Pointer(Type("int64")), Slot(-16));
  Temporary("q", Pointer(Type("int64")), InRegister("x19"));
  // The argument 0 travels in x0, and a null result branches to a cold guard before anything is
  // stored in p. A failed allocation therefore never reaches the slot.
  operations->Allocate(c(), Pointer(Type("int64")), 0, "p", {"a"}, {"at"}, 1);
  operations->Deallocate(c(), Pointer(Type("int64")), "q", {}, 2);
  // Without checking, the start of a subtree disposal calls nothing. The nop gives the label
  // .Lplain an instruction to stand on.
  operations->BeginDisposeSubtree(c(), "p", {"plain"}, 3);
  EXPECT_EQ(Instructions(), (Lines{"movz x0, #0", "bl rt.heap_allocate", "cmp x0, #0", "b.eq guard.cold.1",
                                   "str x0, [x29, #-16]", "mov x0, x19", "bl rt.heap_deallocate", "nop"}));
  EXPECT_TRUE(HasSequence(TextLines(Printed()), {".Lplain:", "nop"}));
  Reset();
  // Checked mode switches to runtime entries that return a status. Two values of it, 0 and 2,
  // branch to guards of their own, and other values fall through.
  c().Checked = true;
  Temporary("p", Pointer(Type("int64")), Slot(-16));
  operations->Deallocate(c(), Pointer(Type("int64")), "p", {}, 2);
  // The pointer is loaded from its slot again, since x0 was overwritten by the status of the call
  // before.
  operations->BeginDisposeSubtree(c(), "p", {}, 3);
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x0, [x29, #-16]", "bl rt.heap_deallocate_checked", "cmp x0, #0", "b.eq guard.cold.1",
                   "cmp x0, #2", "b.eq guard.cold.2", "ldr x0, [x29, #-16]", "bl rt.heap_enter_subtree_checked",
                   "cmp x0, #0", "b.eq guard.cold.3", "cmp x0, #2", "b.eq guard.cold.4"}));
  // The stubs are listed in the order their guards were emitted, so the n-th reason belongs to
  // guard.cold.n. The status values mean different things per call: 0 is a double dispose from the
  // deallocation but cyclic ownership from the subtree entry, where 2 is the double dispose.
  std::vector<FailureReason> reasons;
  for (const GuardStub& stub : c().PendingGuardStubs()) reasons.push_back(stub.Reason);
  EXPECT_EQ(reasons, (std::vector<FailureReason>{FailureReason::DoubleDispose, FailureReason::ForeignPointerRelease,
                                                 FailureReason::CyclicOwnership, FailureReason::DoubleDispose}));
}

TEST_F(OperationsTest, RegistriesAndRegions) {
  Temporary("a", Pointer(Type("int64")), Slot(-16));
  Temporary("b", Pointer(Type("int64")), InRegister("x19"));
  // The marker call is the one registration here that carries a position. It lands in x2 and x3,
  // the first registers after the two arguments, with x3 loaded first.
  operations->RegisterActivationMarker(c(), "a", 7, {}, 1);
  operations->RegisterActivationTyped(c(), "a", "b", 3, {}, 2);
  operations->RegisterActivationOwned(c(), "a", "b", {}, 3);
  // The last name is where the result goes. It is a again here, so the value returned in x0
  // replaces the one that was passed in.
  operations->PopActivationCleanup(c(), "a", "b", "a", {}, 4);
  // The activation region passes the region in x0 and the size 24 in x1, while the program region
  // below has no region argument and takes its size in x0. Both test the result for null before
  // storing it.
  operations->AllocateActivationRegion(c(), Type("int64"), 24, "b", "a", {"r"}, {}, 5);
  operations->AllocateProgramRegion(c(), Type("int64"), 8, "b", {"r"}, {}, 6);
  operations->LoadProgramHead(c(), "a", {}, 7);
  operations->RegisterProgramOwned(c(), Pointer(Type("int64")), "b", {}, 8);
  // The dispose function is passed as an address, built from its page and the low 12 bits, and not
  // called here.
  operations->RegisterProgramTyped(c(), Pointer(Type("int64")), "b", "disposeFields_Cell", {}, 9);
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x0, [x29, #-16]", "movz x1, #7", "mov x3, #0", "movz x2, #65535", "movk x2, #65535, lsl #16",
                   "movk x2, #65535, lsl #32", "movk x2, #65535, lsl #48", "bl rt.defer_push_marker",
                   "ldr x0, [x29, #-16]", "movz x1, #3", "mov x2, x19", "bl rt.defer_push_typed",
                   "ldr x0, [x29, #-16]", "mov x1, x19", "bl rt.defer_push_cell", "ldr x0, [x29, #-16]",
                   "mov x1, x19", "bl rt.defer_pop", "str x0, [x29, #-16]", "mov x0, x19", "movz x1, #24",
                   "bl rt.region_allocate", "cmp x0, #0", "b.eq guard.cold.1", "str x0, [x29, #-16]", "movz x0, #8",
                   "bl rt.region_allocate_program", "cmp x0, #0", "b.eq guard.cold.2", "mov x19, x0",
                   "bl rt.program_head", "str x0, [x29, #-16]", "mov x0, x19", "bl rt.defer_program", "mov x0, x19",
                   "adrp x1, disposeFields_Cell", "add x1, x1, :lo12:disposeFields_Cell",
                   "bl rt.defer_program_typed"}));
}

TEST_F(OperationsTest, BoundsChecks) {
  Temporary("i", Type("int64"), InRegister("x19"));
  Temporary("n", Type("int32"), Slot(-12));
  Temporary("h", Type("int16"), InRegister("x20"));
  Temporary("bound", Type("int64"), Slot(-24));
  operations->BoundsCheck(c(), "i", 4095, "", {"first"}, 1);
  // An unshifted cmp immediate holds 12 bits, so 4095 fits into the instruction while 4096 goes
  // through x9 first.
  operations->BoundsCheck(c(), "i", 4096, "", {}, 2);
  // A bound given by name replaces the constant. The int32 index is sign-extended on loading,
  // because a zero-extended -1 would become 4294967295 and could pass below a large 64-bit bound.
  operations->BoundsCheck(c(), "n", 0, "bound", {}, 3);
  operations->BoundsCheck(c(), "h", 10, "", {}, 4);
  EXPECT_EQ(Instructions(), (Lines{"cmp x19, #4095", "b.hs guard.cold.1", "movz x9, #4096", "cmp x19, x9",
                                   "b.hs guard.cold.2", "ldrsw x9, [x29, #-12]", "ldr x10, [x29, #-24]",
                                   "cmp x9, x10", "b.hs guard.cold.3", "sxth x9, w20", "cmp x9, #10",
                                   "b.hs guard.cold.4"}));
}

TEST_F(OperationsTest, NilChecksAndDescriptorFields) {
  Temporary("w", Type("int64"), Slot(-40));
  // Two levels up means two static links are followed, each read from offset -8 of a frame, before
  // slot -24 is read in the frame reached. The register case at level 0 compares x19 directly.
  operations->NilCheck(c(), Slot(-24), 2, {}, 1);
  operations->NilCheck(c(), InRegister("x19"), 0, {}, 2);
  // Without indirection the descriptor lies in the slot itself, so the field offset is added to
  // the slot's: -64 + 8 = -56, one frame up. No nil check is needed, as no pointer is followed.
  operations->LoadDynamicArrayField(c(), Slot(-64), 1, false, 8, "w", {}, 3);
  // With indirection the slot holds a pointer to the descriptor. It is loaded into x10 and
  // compared with zero before the field at offset 16 is read through it.
  operations->LoadDynamicArrayField(c(), Slot(-72), 0, true, 16, "w", {}, 4);
  EXPECT_EQ(Instructions(), (Lines{"ldr x0, [x29, #-8]", "ldr x0, [x0, #-8]", "ldr x9, [x0, #-24]", "cmp x9, #0",
                                   "b.eq guard.cold.1", "cmp x19, #0", "b.eq guard.cold.2", "ldr x0, [x29, #-8]",
                                   "ldr x9, [x0, #-56]", "str x9, [x29, #-40]", "ldr x10, [x29, #-72]",
                                   "cmp x10, #0", "b.eq guard.cold.3", "ldr x9, [x10, #16]",
                                   "str x9, [x29, #-40]"}));
  Reset();
  // With this flag set the indirect load leaves out its own comparison and branch, and the rest of
  // the sequence stays the same.
  c().ExplicitNilChecks = true;
  Temporary("w", Type("int64"), Slot(-40));
  operations->LoadDynamicArrayField(c(), Slot(-72), 0, true, 16, "w", {}, 4);
  EXPECT_EQ(Instructions(), (Lines{"ldr x10, [x29, #-72]", "ldr x9, [x10, #16]", "str x9, [x29, #-40]"}));
}

TEST_F(OperationsTest, DynamicArrayAllocation) {
  Temporary("n", Type("int64"), InRegister("x13"));
  Temporary("r", Pointer(Type("int64")), InRegister("x14"));
  Temporary("d", DynamicArray(Type("int64")), Slot(-64));
  // The byte count is built in x9 and guarded twice. A negative length fails first, then umulh
  // must give zero: 2^61 elements of 8 bytes are 2^64 bytes, whose low word is 0 and would
  // otherwise pass for an empty array.
  operations->AllocateDynamicArray(c(), DynamicArray(Type("int64")), "n", "r", "d", {"joined"}, {}, 1);
  // The descriptor words at -56, -48 and -40 are written before the call, because x13 and x14 need
  // not survive it. x0 is cleared before the test for zero bytes, so an empty array jumps to
  // joined with a null pointer and skips the allocation, and both paths share the final store.
  const Lines expected = {"mov x9, x13", "cmp x9, #0", "b.lt guard.cold.1", "movz x10, #8", "umulh x0, x9, x10",
                          "mul x9, x9, x10", "cmp x0, #0", "b.ne guard.cold.2", "mov x10, x13",
                          "str x10, [x29, #-56]", "str x10, [x29, #-48]", "mov x10, x14", "str x10, [x29, #-40]",
                          "movz x0, #0", "cmp x9, #0", "b.eq joined", "mov x0, x14", "mov x1, x9",
                          "bl rt.region_allocate", "cmp x0, #0", "b.eq guard.cold.3", "str x0, [x29, #-64]"};
  EXPECT_EQ(Instructions(), expected);
  EXPECT_TRUE(HasSequence(TextLines(Printed()), {"b.eq .Ljoined", "mov x0, x14"}));
  EXPECT_TRUE(HasSequence(TextLines(Printed()), {".Ljoined:", "str x0, [x29, #-64]"}));
}

TEST_F(OperationsTest, PointerOffsetsTasksAndGenerators) {
  Temporary("p", Pointer(Type("int64")), Slot(-8));
  Temporary("o", Type("int64"), InRegister("x19"));
  Temporary("q", Pointer(Type("int64")), InRegister("x20"));
  // The offset is added as it stands, without scaling by the size of the int64 that p points to.
  operations->PointerOffset(c(), Type("uint64"), Type("int64"), "p", "o", "q", {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-8]", "mov x10, x19", "add x9, x9, x10", "mov x20, x9"}));
  Reset();
  Temporary("p", Pointer(Type("int64")), Slot(-8));
  Temporary("o", Type("int32"), Slot(-16));
  // A 32-bit offset is refused with 22031 instead of being widened, again before any instruction
  // is emitted.
  const auto raised = Catch([&] { operations->PointerOffset(c(), Type("uint64"), Type("int32"), "p", "o", "p", {}, 1); });
  EXPECT_EQ(raised.code, 22031);
  EXPECT_TRUE(Instructions().empty());
  Reset();
  Temporary("block", Pointer(Type("int64")), Slot(-16));
  Temporary("scope", Pointer(Type("int64")), InRegister("x19"));
  const qi::Address* handle = Temporary("g", Pointer(Type("int64")), InRegister("x20"));
  // The frame pointer goes in the register after the other arguments: x3 for a task, which also
  // passes its scope in x2, and x2 for a generator. The generator's handle comes back in x0 and
  // moves to its register.
  operations->TaskSchedule(c(), "worker", "block", "scope", {}, 1);
  operations->GeneratorOpen(c(), "worker", "block", handle, {}, 2);
  EXPECT_EQ(Instructions(), (Lines{"adrp x0, worker", "add x0, x0, :lo12:worker", "ldr x1, [x29, #-16]",
                                   "mov x2, x19", "mov x3, x29", "bl __vorn_task_spawn", "adrp x0, worker",
                                   "add x0, x0, :lo12:worker", "ldr x1, [x29, #-16]", "mov x2, x29",
                                   "bl __vorn_generator_open", "mov x20, x0"}));
  // Opened two levels below its lexical parent: the parent's frame, two links up.
  Reset();
  // The link walk takes its count and returns its result in x0, so it has to run first and its
  // result has to move to x2 before x0 receives the address of worker.
  c().GeneratorLinks["worker"] = 2;
  Temporary("block", Pointer(Type("int64")), Slot(-16));
  operations->GeneratorOpen(c(), "worker", "block", Temporary("g", Pointer(Type("int64")), Slot(-24)), {}, 2);
  EXPECT_EQ(Instructions(), (Lines{"mov w0, #2", "bl rt.follow_static_link", "mov x2, x0", "adrp x0, worker",
                                   "add x0, x0, :lo12:worker", "ldr x1, [x29, #-16]", "bl __vorn_generator_open",
                                   "str x0, [x29, #-24]"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
