// The caller's side of a call: argument staging, the call itself and the receipt of results and
// failure codes, run through the harness.
#include <set>

#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Lowers calls through the backend's FunctionLowering and checks them in two ways: some tests link
// the generated code with a small C program and run it, others only build the text and search it.
// Each test first declares symbols and placements in a FakeContext, because the lowering reads
// parameter and result locations from there, then gives the temporaries homes and emits the
// prologue, call, receipt and epilogue in order. Between a call with a result and its receipt, rsp
// still sits below the reserved argument area, since StoreReturnVariable is what releases it.
class CallTest : public SelectorTest {
 protected:
  // Declared before lowering, which is built from its raw pointer; members are constructed in this
  // order and destroyed in reverse, so the transport outlives its user.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> lowering = NewFunctionLowering(transport.get(), registry.get());

  // The System V caller locations of integer parameters: six registers, then 8-byte stack slots.
  static placement::ParameterCallerLocation IntegerLocation(std::size_t i) {
    // Index 5 is r9, index 6 is the stack slot at offset 0 and index 7 the one at offset 8.
    static const char* kRegisters[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
    return i < 6 ? InReg(kRegisters[i]) : OnStack(8 * static_cast<std::int64_t>(i - 6));
  }
  // A callee of n int64 parameters passed as System V passes them.
  placement::FunctionPlacement& IntegerCallee(FakeContext& c, const std::string& name, std::size_t n,
                                              const TypeDescriptor* result, ts::DataTypeOrigin origin,
                                              std::int64_t h = 0) {
    std::vector<const TypeDescriptor*> types(n, Type("int64"));
    // A null result makes the entry a procedure, so the symbol's kind and its type agree.
    DeclareFunction(c, name, Function(types, result, false, origin),
                    result ? qi::EntryKind::Function : qi::EntryKind::Procedure);
    placement::FunctionPlacement& f = Frame(c, name, h, h);
    for (std::size_t i = 0; i < n; ++i)
      f.parameterCallerLocation[Param(name, static_cast<int>(i))] = IntegerLocation(i);
    // Rounds the stack arguments up to 16 bytes so that rsp stays aligned at the call: 8
    // parameters leave 2 on the stack, and (16 + 15) / 16 * 16 = 16; 7 parameters need 8 bytes and
    // also reserve 16.
    f.activationRecord.callerSpilledParameterSize = n > 6 ? ((static_cast<std::int64_t>(n) - 6) * 8 + 15) / 16 * 16 : 0;
    if (result) f.activationRecord.returnLocation = Returns({"rax"});
    return f;
  }
};

// Values 1 to 8 travel from caller through callee8 to the C function check8, so both staging for a
// call and reading incoming parameters are tested. The values differ, so a swapped or lost
// argument fails the C check.
TEST_F(CallTest, EightIntegerArgumentsTwoOnTheStack) {
  testing::Builder build = [&](FakeContext& c) {
    const TypeDescriptor* i64 = Type("int64");
    IntegerCallee(c, "check8", 8, nullptr, ts::DataTypeOrigin::C);
    placement::FunctionPlacement& callee = IntegerCallee(c, "callee8", 8, nullptr, ts::DataTypeOrigin::Vorn, 64);
    // Register parameters are spilled to rbp-16 down to rbp-56, inside the 64-byte frame.
    for (int i = 0; i < 6; ++i) callee.parameterCalleeLocation[Param("callee8", i)] = HomeSlot(-16 - 8 * i);
    // Stack parameters stay where the caller put them: the saved rbp is at rbp+0 and the return
    // address at rbp+8, so the slot at offset 0 before the call is rbp+16 in the callee.
    callee.parameterCalleeLocation[Param("callee8", 6)] = HomeSlot(16);
    callee.parameterCalleeLocation[Param("callee8", 7)] = HomeSlot(24);
    for (int i = 0; i < 8; ++i) callee.parameterTransportType[Param("callee8", i)] = i64;
    DeclareFunction(c, "caller", Function({}), qi::EntryKind::Procedure);
    // The first 48 bytes have room for the five saved registers, so the temporaries start below
    // them at rbp-56; the lowest, at rbp-72, still fits in 80.
    Frame(c, "caller", 80, 48, {"rbx", "r12", "r13", "r14", "r15"});

    // Mixes register and memory sources. The last two arguments go from a slot to the outgoing
    // stack area, which x86 cannot do with a single mov.
    const std::vector<Home> homes = {InRegister("rbx"), InRegister("r12"), InRegister("r13"), InRegister("r14"),
                                     InRegister("r15"), Slot(-56),         Slot(-64),         Slot(-72)};
    std::vector<const qi::Address*> arguments;
    lowering->Prologue(c, 1, {"caller"}, "caller", false, 1);
    for (int i = 0; i < 8; ++i) {
      std::string name = "t" + std::to_string(i);
      c.SetTemporaryHome(name, homes[i]);
      arguments.push_back(Temp(c, name, i64));
      // Temporary i holds i + 1, from 1 in rbx to 8 at rbp-72.
      testing::Raw(c, "mov",
                   {homeOperand(homes[i], OperandSize::Qword), NewImmediateOperand(elf::Value(std::int32_t(i + 1)))});
    }
    lowering->CallFunction(c, "callee8", "", arguments, 0, {"call.site"}, 2);
    lowering->Epilogue(c, {}, "caller", "", 3);

    lowering->Prologue(c, 1, {"callee8"}, "callee8", true, 4);
    std::vector<const qi::Address*> forwarded;
    for (int i = 0; i < 8; ++i) {
      // These homes must match the callee locations set above, or the forwarded call would read
      // slots the prologue did not fill: index 5 gives rbp-56, index 6 rbp+16 and index 7 rbp+24.
      c.SetTemporaryHome(Param("callee8", i), i < 6 ? Slot(-16 - 8 * i) : Slot(16 + 8 * (i - 6)));
      forwarded.push_back(Temp(c, Param("callee8", i), i64));
    }
    // Forwarding overwrites the argument registers the values came in, which is harmless because
    // the sources are now frame slots.
    lowering->CallFunction(c, "check8", "", forwarded, 0, {}, 5);
    lowering->Epilogue(c, {}, "callee8", "", 6);
  };
  testing::Outcome outcome = testing::Run(*registry, Options({"caller"}), build, R"(
void caller(void);
static int called;
void check8(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h) {
  CHECK(ENTRY_ALIGNED());
  CHECK(a == 1 && b == 2 && c == 3 && d == 4 && e == 5 && f == 6 && g == 7 && h == 8);
  called = 1;
}
int main(void) {
  caller();
  CHECK(called);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
}

// Varies one call along three lines: whether arguments reach the stack, whether there is a result,
// and whether the callee is known only by signature. Nothing is run; the counts and sequences in
// the text are the whole check.
TEST_F(CallTest, StackAreaAndStaticLinkByCallShape) {
  struct Case {
    const char* name;
    std::size_t arguments;
    bool function;
    qi::EntryKind kind;
    bool indirect;
  };
  for (const Case& k : {Case{"procedure, stack arguments", 8, false, qi::EntryKind::Procedure, false},
                        Case{"function, stack arguments", 8, true, qi::EntryKind::Function, false},
                        Case{"procedure, registers only", 3, false, qi::EntryKind::Procedure, false},
                        Case{"signature", 2, false, qi::EntryKind::Signature, false},
                        Case{"indirect", 2, false, qi::EntryKind::Signature, true}}) {
    std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      IntegerCallee(c, "f", k.arguments, k.function ? Type("int64") : nullptr, ts::DataTypeOrigin::Vorn);
      // IntegerCallee can only declare a function or procedure, so the symbol is replaced under
      // the same name. Type and function content are carried over, which keeps the parameter names
      // matching the placement already filled in.
      if (k.kind == qi::EntryKind::Signature) {
        auto old = c.Symbols().Lookup("f");
        auto signature = qi::NewSymbol("f", qi::EntryKind::Signature, old->DataType());
        signature->Content()->Function = old->Content()->Function;
        c.Symbols().Insert("f", signature);
      }
      std::vector<const qi::Address*> arguments;
      for (std::size_t i = 0; i < k.arguments; ++i) {
        std::string name = "a" + std::to_string(i);
        // Eight arguments reach down to rbp-72, clear of the result's slot at rbp-96.
        c.SetTemporaryHome(name, Slot(-16 - 8 * static_cast<std::int64_t>(i)));
        arguments.push_back(Temp(c, name, Type("int64")));
      }
      if (k.indirect) {
        c.SetTemporaryHome("fp", InRegister("rbx"));
        lowering->CallIndirect(c, Temp(c, "fp", Pointer(Type("int64"))), "f", arguments, {}, 1);
      } else {
        // The 2 is the static link, expected in r10d below; CallIndirect takes no such argument.
        lowering->CallFunction(c, "f", "", arguments, 2, {}, 1);
      }
      // A function's argument area is released only by this receipt, so leaving it out would drop
      // the add rsp, 16 that the sequence below looks for.
      if (k.function) {
        c.SetTemporaryHome("r", Slot(-96));
        lowering->StoreReturnVariable(c, "f", "", Temp(c, "r", Type("int64")), {}, 2);
      }
    });
    const bool stack = k.arguments > 6;
    // Eight arguments put two on the stack, hence 16 bytes; with two or three no area is reserved.
    EXPECT_EQ(Count(text, "sub rsp, 16"), stack ? 1 : 0) << k.name;
    // A signature gets no static link, even when called directly with 2 passed in.
    EXPECT_EQ(Count(text, "mov r10d, 2"), k.kind == qi::EntryKind::Signature ? 0 : 1) << k.name;
    // The pointer may be called from its home in rbx or from r10; the sum accepts either form but
    // requires exactly one indirect call.
    EXPECT_EQ(Count(text, "call rbx") + Count(text, "call r10"), k.indirect ? 1 : 0) << k.name << text;
    if (k.function) {
      // The result is saved from rax before the area is released.
      EXPECT_TRUE(HasSequence(text, {"call f", "mov qword ptr [rbp-96], rax", "add rsp, 16"})) << k.name;
    } else {
      // A procedure has no receipt, so the call itself gives the area back.
      EXPECT_EQ(Count(text, "add rsp, 16"), stack ? 1 : 0) << k.name;
    }
  }
}

// C promotes a float passed through an ellipsis to double, and a System V variadic callee expects
// in al an upper bound on the vector registers used. The float32 argument must therefore be
// widened and counted.
TEST_F(CallTest, VariadicFloatArgumentTravelsAsDouble) {
  testing::Builder build = [&](FakeContext& c) {
    DeclareFunction(c, "vsum", Function({Type("int32")}, nullptr, true, ts::DataTypeOrigin::C),
                    qi::EntryKind::Procedure);
    placement::FunctionPlacement& vsum = Frame(c, "vsum", 0, 0);
    vsum.parameterCallerLocation[Param("vsum", 0)] = InReg("rdi");
    // The call has its own symbol, which types the dynamic arguments; the callee's symbol covers
    // the fixed parameter alone. The type stays float32 here, so widening is left to the lowering.
    auto call = qi::NewSymbol("vsum.call1", qi::EntryKind::VariadicCall, nullptr);
    call->Content()->VariadicCall->DynamicParameters.push_back(
        qi::NewSymbol("vsum.call1.d0", qi::EntryKind::Parameter, Type("float32")));
    c.Symbols().Insert("vsum.call1", call);
    placement::VariadicCallPlacement& site = c.AddVariadicCall("vsum.call1");
    // Dynamic locations are matched by position with the DynamicParameters above, so both lists
    // need the same length and order.
    site.dynamicParameterCallerLocation.push_back(InReg("xmm0"));
    // This count is what appears as mov al, 1 before the call.
    site.activationRecord.usedFloatingPointCount = 1;

    DeclareFunction(c, "caller", Function({}), qi::EntryKind::Procedure);
    Frame(c, "caller", 32, 16);
    lowering->Prologue(c, 1, {"caller"}, "caller", false, 1);
    c.SetTemporaryHome("n", Slot(-24));
    c.SetTemporaryHome("x", Slot(-32));
    testing::Raw(c, "mov", {Mem("rbp", 32, -24), Imm32(1)});
    // 1.5 is exact in both float kinds, so the C side can compare with == after the widening.
    testing::Raw(c, "mov", {Mem("rbp", 32, -32), Imm32(0x3fc00000)});  // 1.5f
    // Fixed arguments come first, then the dynamic ones in the order of the call symbol's
    // parameters.
    lowering->CallFunction(c, "vsum", "vsum.call1", {Temp(c, "n", Type("int32")), Temp(c, "x", Type("float32"))}, 0, {},
                           2);
    lowering->Epilogue(c, {}, "caller", "", 3);
  };
  testing::Outcome outcome = testing::Run(*registry, Options({"caller"}), build, R"(
void caller(void);
static double seen;
void vsum(int n, ...) {
  CHECK(ENTRY_ALIGNED());
  va_list list;
  va_start(list, n);
  CHECK(n == 1);
  seen = va_arg(list, double);
  va_end(list);
}
int main(void) {
  caller();
  CHECK(seen == 1.5);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
  // The widening reads straight from the slot, and al is loaded last, just before the call. The
  // link register is set to 0 for this C callee as well.
  EXPECT_TRUE(
      HasSequence(outcome.Text, {"cvtss2sd xmm0, dword ptr [rbp-32]", "mov r10d, 0", "mov al, 1", "call vsum"}));
}

// A string whose data pointer is null must reach a C parameter as a pointer to an empty string, so
// that the callee can read s[0].
TEST_F(CallTest, CStringArgumentsNeverArriveNull) {
  testing::Builder build = [&](FakeContext& c) {
    // Supplies the descriptor .Lempty.desc, which the fallback path loads from.
    testing::AddEmptyString(c);
    DeclareFunction(c, "takes", Function({String(), String()}, nullptr, false, ts::DataTypeOrigin::C),
                    qi::EntryKind::Procedure);
    placement::FunctionPlacement& takes = Frame(c, "takes", 0, 0);
    // One register per string passes the data pointer alone; check_all in a later test receives
    // the same type with its length in a register pair.
    takes.parameterCallerLocation[Param("takes", 0)] = InReg("rdi");
    takes.parameterCallerLocation[Param("takes", 1)] = InReg("rsi");
    DeclareFunction(c, "caller", Function({}), qi::EntryKind::Procedure);
    Frame(c, "caller", 48, 16);
    lowering->Prologue(c, 1, {"caller"}, "caller", false, 1);
    // Both strings are all zero after the prologue: a null data pointer and no length.
    c.SetTemporaryHome("s", Slot(-32));
    c.SetTemporaryHome("t", Slot(-48));
    lowering->CallFunction(c, "takes", "", {Temp(c, "s", String()), Temp(c, "t", String())}, 0, {}, 2);
    lowering->Epilogue(c, {}, "caller", "", 3);
  };
  testing::Outcome outcome = testing::Run(*registry, Options({"caller"}), build, R"(
void caller(void);
static int called;
void takes(const char *s, const char *t) {
  CHECK(ENTRY_ALIGNED());
  CHECK(s != NULL && s[0] == 0);
  CHECK(t != NULL && t[0] == 0);
  called = 1;
}
int main(void) {
  caller();
  CHECK(called);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
  // A non-null pointer skips the fallback. Otherwise rdi first takes the descriptor's address and
  // then the data pointer stored in its first word, which is why two loads are needed.
  EXPECT_TRUE(HasSequence(outcome.Text,
                          {"mov rdi, qword ptr [rbp-32]", "test rdi, rdi", "jne .Lcstring.present.8",
                           "lea rdi, [rip+.Lempty.desc]", "mov rdi, qword ptr [rdi]", ".Lcstring.present.8:", "nop"}))
      << outcome.Text;
  EXPECT_EQ(Count(outcome.Text, "lea rsi, [rip+.Lempty.desc]"), 1);
  std::set<std::string> labels;
  for (const std::string& line : Lines(outcome.Text)) {
    // The prefix test matches label definitions but not the jne lines that mention them. Being a
    // set, it would shrink to one entry if both arguments shared a label.
    if (line.rfind(".Lcstring.present.", 0) == 0) labels.insert(line);
  }
  EXPECT_EQ(labels.size(), 2u);
}

// Describes a result returned through memory: the caller passes the storage address in rdi, and
// the storage begins at rsp itself when the call is made.
placement::ReturnLocation HiddenReturn() {
  placement::ReturnLocation r;
  placement::HiddenReturnSlot slot;
  slot.HiddenReturnRegister = "rdi";
  slot.Storage = placement::StackSlot{0, "rsp"};
  r.HiddenReturn = slot;
  return r;
}

// Runs one caller through a record via hidden pointer, a double, a string in two registers, a
// failure code and an indirect call, then hands what it received to C for checking.
TEST_F(CallTest, ResultsAndFailureCodesArrive) {
  const TypeDescriptor* i64 = Type("int64");
  // Four int64 fields make 32 bytes, over the 16 that System V can return in two general
  // registers, so the record goes through memory.
  const TypeDescriptor* r4 = Record({i64, i64, i64, i64});
  testing::Builder build = [&](FakeContext& c) {
    // make4 returns a 32-byte record through the hidden slot.
    DeclareFunction(c, "make4", Function({}, r4));
    placement::FunctionPlacement& make4 = Frame(c, "make4", 48, 16);
    // The incoming hidden pointer is kept at rbp-16, from where the return sequence reloads it
    // into rax.
    make4.activationRecord.hiddenReturnPointerStart = 16;
    make4.activationRecord.returnLocation = HiddenReturn();
    // make4 has no parameters; these 32 bytes are the result's storage, reserved by the caller in
    // the same area as stack arguments.
    make4.activationRecord.callerSpilledParameterSize = 32;
    c.Symbols().Insert("rec", qi::NewSymbol("rec", qi::EntryKind::Variable, r4));
    // The record fills rbp-48 up to rbp-16, ending just below the saved hidden pointer.
    c.SetVariableHome("rec", Slot(-48));
    // C functions returning a double and a string, and taking everything the caller received.
    DeclareFunction(c, "cdouble", Function({}, Type("float64"), false, ts::DataTypeOrigin::C));
    Frame(c, "cdouble", 0, 0).activationRecord.returnLocation = Returns({"xmm0"});
    DeclareFunction(c, "cstr", Function({}, String(), false, ts::DataTypeOrigin::C));
    Frame(c, "cstr", 0, 0).activationRecord.returnLocation = Returns({"rax", "rdx"});
    DeclareFunction(
        c, "check_all",
        Function({i64, Pointer(r4), Type("float64"), String(), Type("int32")}, nullptr, false, ts::DataTypeOrigin::C),
        qi::EntryKind::Procedure);
    placement::FunctionPlacement& check = Frame(c, "check_all", 0, 0);
    check.parameterCallerLocation[Param("check_all", 0)] = InReg("rdi");
    check.parameterCallerLocation[Param("check_all", 1)] = InReg("rsi");
    check.parameterCallerLocation[Param("check_all", 2)] = InReg("xmm0");
    check.parameterCallerLocation[Param("check_all", 3)] = InPair("rdx", "rcx");
    check.parameterCallerLocation[Param("check_all", 4)] = InReg("r8");
    // failing hands back failure code 7 from rbx; target is reached through a function pointer.
    DeclareFunction(c, "failing", Function({}), qi::EntryKind::Procedure);
    Frame(c, "failing", 16, 16, {"rbx"});
    c.SetVariableHome("code", InRegister("rbx"));
    auto signature = qi::NewSymbol("sig", qi::EntryKind::Signature, Function({Type("int32")}));
    // The same name has to appear in the signature's list, the symbol table and the placement
    // below, since it is the key joining them.
    signature->Content()->Function->ParameterNames.push_back("sig.p0");
    c.Symbols().Insert("sig", signature);
    c.Symbols().Insert("sig.p0", qi::NewSymbol("sig.p0", qi::EntryKind::Parameter, Type("int32")));
    Frame(c, "sig", 0, 0).parameterCallerLocation["sig.p0"] = InReg("rdi");

    lowering->Prologue(c, 1, {"make4"}, "make4", true, 1);
    // Writes 10, 20, 30 and 40 at rbp-48, -40, -32 and -24, the values check_all expects.
    for (int i = 0; i < 4; ++i) testing::Raw(c, "mov", {Mem("rbp", 64, -48 + 8 * i), Imm32(10 * (i + 1))});
    lowering->LoadReturnVariable(c, "make4", "rec", {}, 2);
    lowering->Epilogue(c, {}, "make4", "", 3);

    lowering->Prologue(c, 1, {"failing"}, "failing", true, 4);
    testing::Raw(c, "mov", {Reg("ebx"), Imm32(7)});
    // The epilogue must copy the code from ebx to r11d before it restores the caller's rbx, or the
    // 7 would be lost.
    lowering->Epilogue(c, {}, "failing", "code", 5);

    DeclareFunction(c, "caller", Function({}), qi::EntryKind::Procedure);
    Frame(c, "caller", 112, 16);
    lowering->Prologue(c, 1, {"caller"}, "caller", false, 6);
    c.SetTemporaryHome("diff", Slot(-24));
    c.SetTemporaryHome("r", Slot(-64));
    c.SetTemporaryHome("d", Slot(-72));
    c.SetTemporaryHome("s", Slot(-88));
    c.SetTemporaryHome("code", Slot(-96));
    c.SetTemporaryHome("fp", Slot(-104));
    c.SetTemporaryHome("rp", Slot(-112));
    lowering->CallFunction(c, "make4", "", {}, 0, {}, 7);
    // The callee hands back the hidden pointer, the storage at the stack pointer.
    testing::Raw(c, "mov", {Mem("rbp", 64, -24), Reg("rax")});
    testing::Raw(c, "sub", {Mem("rbp", 64, -24), Reg("rsp")});
    // Copies the record to rbp-64 and releases the 32 bytes, so the next call starts from an
    // aligned stack.
    lowering->StoreReturnVariable(c, "make4", "", Temp(c, "r", r4), {}, 7);
    lowering->CallFunction(c, "cdouble", "", {}, 0, {}, 8);
    lowering->StoreReturnVariable(c, "cdouble", "", Temp(c, "d", Type("float64")), {}, 8);
    lowering->CallFunction(c, "cstr", "", {}, 0, {}, 9);
    lowering->StoreReturnVariable(c, "cstr", "", Temp(c, "s", String()), {}, 9);
    lowering->CallFunction(c, "failing", "", {}, 0, {}, 10);
    // The code arrives in r11d, which a later call may overwrite, so it is stored right away.
    lowering->StoreFailureChannel(c, "failing", "code", {}, 10);
    // Builds a pointer to the received record; lea can only write a register, hence the second
    // step through rax.
    testing::Raw(c, "lea", {Reg("rax"), Address("rbp", -64)});
    testing::Raw(c, "mov", {Mem("rbp", 64, -112), Reg("rax")});
    lowering->CallFunction(c, "check_all", "",
                           {Temp(c, "diff", i64), Temp(c, "rp", Pointer(r4)), Temp(c, "d", Type("float64")),
                            Temp(c, "s", String()), Temp(c, "code", Type("int32"))},
                           0, {}, 11);
    // Only the C program defines target, so its address is taken by name and the parameter
    // placement for the call comes from sig.
    lowering->LoadFunctionAddress(c, "target", Temp(c, "fp", Pointer(i64)), {}, 12);
    lowering->CallIndirect(c, Temp(c, "fp", Pointer(i64)), "sig", {Temp(c, "code", Type("int32"))}, {}, 12);
    lowering->Epilogue(c, {}, "caller", "", 13);
  };
  testing::Outcome outcome = testing::Run(*registry, Options({"caller"}), build, R"(
typedef struct { int64_t a, b, c, d; } R4;
typedef struct { const char *data; uint64_t length; } Str;
void caller(void);
double cdouble(void) { CHECK(ENTRY_ALIGNED()); return 2.5; }
Str cstr(void) { CHECK(ENTRY_ALIGNED()); Str s = {"hey", 3}; return s; }
static int done, indirect;
void check_all(int64_t diff, const R4 *r, double d, Str s, int32_t code) {
  CHECK(ENTRY_ALIGNED());
  CHECK(diff == 0);
  CHECK(r->a == 10 && r->b == 20 && r->c == 30 && r->d == 40);
  CHECK(d == 2.5);
  CHECK(s.length == 3 && memcmp(s.data, "hey", 3) == 0);
  CHECK(code == 7);
  done = 1;
}
void target(int32_t code) { CHECK(ENTRY_ALIGNED()); indirect = code; }
int main(void) {
  caller();
  CHECK(done);
  CHECK(indirect == 7);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
  const std::string& t = outcome.Text;
  // rdi is computed after rsp is lowered, so it points into the reserved bytes.
  EXPECT_TRUE(HasSequence(t, {"sub rsp, 32", "mov r10d, 0", "lea rdi, [rsp]", "call make4"})) << t;
  // The pointer stays in rax as the return value while rdi and rsi serve as destination and source
  // of the copy.
  EXPECT_TRUE(HasSequence(t, {"mov rax, qword ptr [rbp-16]", "lea rsi, [rbp-48]", "lea rdi, [rax]"}));
  EXPECT_TRUE(HasSequence(t, {"call cdouble", "movsd qword ptr [rbp-72], xmm0"}));
  EXPECT_TRUE(HasSequence(t, {"call cstr", "mov qword ptr [rbp-88], rax", "mov qword ptr [rbp-80], rdx"}));
  EXPECT_TRUE(HasSequence(t, {"mov r11d, ebx", "mov rbx, qword ptr [rbp-16]"}));
  EXPECT_TRUE(HasSequence(t, {"call failing", "mov dword ptr [rbp-96], r11d"}));
}

// Receiving an int64 result into a variable is refused, whereas the other tests receive scalars
// into temporaries. Both the code and the message, which names the type, are fixed here.
TEST_F(CallTest, VariableReceiptNeedsAnAggregate) {
  Raised raised = Catch([&] {
    testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      DeclareFunction(c, "f", Function({}, Type("int64")));
      Frame(c, "f", 0, 0).activationRecord.returnLocation = Returns({"rax"});
      c.SetVariableHome("v", Slot(-16));
      lowering->StoreReturnVariable(c, "f", "", Var(c, "v", Type("int64")), {}, 1);
    });
  });
  EXPECT_EQ(raised.code, 22016);
  EXPECT_EQ(raised.text, "data type not supported for store return variable operation: int64");
}

// A variadic function with stack arguments: the call reserves the variadic call's argument area,
// which the callee's own placement does not know, and the result receipt releases that same area.
TEST_F(CallTest, AVariadicResultReceiptReleasesTheCallsArgumentArea) {
  testing::Builder build = [&](FakeContext& c) {
    const TypeDescriptor* i64 = Type("int64");
    DeclareFunction(c, "vsum", Function({Type("int32")}, i64, true, ts::DataTypeOrigin::C), qi::EntryKind::Function);
    placement::FunctionPlacement& vsum = Frame(c, "vsum", 0, 0);
    vsum.parameterCallerLocation[Param("vsum", 0)] = InReg("rdi");
    vsum.activationRecord.returnLocation = Returns({"rax"});
    auto call = qi::NewSymbol("vsum.call1", qi::EntryKind::VariadicCall, nullptr);
    for (int i = 0; i < 7; ++i)
      call->Content()->VariadicCall->DynamicParameters.push_back(
          qi::NewSymbol("vsum.call1.d" + std::to_string(i), qi::EntryKind::Parameter, i64));
    c.Symbols().Insert("vsum.call1", call);
    placement::VariadicCallPlacement& site = c.AddVariadicCall("vsum.call1");
    // Starts at 1 because n already occupies rdi: the first five dynamic arguments take rsi to r9,
    // and the last two take stack offsets 0 and 8.
    for (std::size_t i = 1; i <= 7; ++i) site.dynamicParameterCallerLocation.push_back(IntegerLocation(i));
    // Two 8-byte stack arguments give 16. The size is set on the call site alone, not on vsum's
    // placement.
    site.activationRecord.callerSpilledParameterSize = 16;
    site.activationRecord.returnLocation = Returns({"rax"});

    DeclareFunction(c, "seen", Function({i64}, nullptr, false, ts::DataTypeOrigin::C), qi::EntryKind::Procedure);
    Frame(c, "seen", 0, 0).parameterCallerLocation[Param("seen", 0)] = InReg("rdi");
    DeclareFunction(c, "caller", Function({}), qi::EntryKind::Procedure);
    Frame(c, "caller", 96, 16);
    lowering->Prologue(c, 1, {"caller"}, "caller", false, 1);
    c.SetTemporaryHome("n", Slot(-24));
    // n also tells the C loop how many values to read, so it must equal the number of dynamic
    // arguments.
    testing::Raw(c, "mov", {Mem("rbp", 32, -24), Imm32(7)});
    std::vector<const qi::Address*> arguments = {Temp(c, "n", Type("int32"))};
    for (int i = 0; i < 7; ++i) {
      const std::string name = "a" + std::to_string(i);
      c.SetTemporaryHome(name, Slot(-32 - 8 * i));
      // Stores 1 to 7 from rbp-32 down to rbp-80; their sum is the 28 that main checks.
      testing::Raw(c, "mov", {Mem("rbp", 64, -32 - 8 * i), Imm32(i + 1)});
      arguments.push_back(Temp(c, name, i64));
    }
    lowering->CallFunction(c, "vsum", "vsum.call1", arguments, 0, {}, 2);
    c.SetTemporaryHome("r", Slot(-96));
    // Naming the call here, and not just vsum, lets the receipt find the 16 bytes to release.
    lowering->StoreReturnVariable(c, "vsum", "vsum.call1", Temp(c, "r", i64), {}, 3);
    // A second call sees the stack as the first one found it.
    lowering->CallFunction(c, "seen", "", {Temp(c, "r", i64)}, 0, {}, 4);
    lowering->Epilogue(c, {}, "caller", "", 5);
  };
  // vsum is entered below a 16-byte argument area and seen without one, so seen's frame address
  // must be exactly 16 higher. Had the area not been released, the two would be equal.
  testing::Outcome outcome = testing::Run(*registry, Options({"caller"}), build, R"(
void caller(void);
static long total;
static void* stack;
long vsum(int n, ...) {
  CHECK(ENTRY_ALIGNED());
  stack = __builtin_frame_address(0);
  va_list list;
  va_start(list, n);
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += va_arg(list, long);
  va_end(list);
  return sum;
}
void seen(long value) {
  CHECK(ENTRY_ALIGNED());
  /* Both callees start at the same depth when the caller released what it reserved. */
  CHECK(__builtin_frame_address(0) == (char*)stack + 16);
  total = value;
}
int main(void) {
  caller();
  CHECK(total == 28);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
  // Confirms in the text what the run shows by addresses: rax is stored first, then the area is
  // released.
  EXPECT_TRUE(HasSequence(outcome.Text, {"call vsum", "mov qword ptr [rbp-96], rax", "add rsp, 16"}))
      << outcome.Text;
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
