// Calls, run under the emulator against C functions of the driver that check what arrives.
#include <bit>

#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/backend/string_items.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using testing::I;
using testing::L;
using testing::M;
using testing::R;
using testing::Raw;

// Fixture for tests that build a small AArch64 procedure by hand and run it together with a C
// driver. A test describes the C callees with CFunction, starts the procedure with Open, fills
// frame slots with Put, names those slots as arguments with Arguments and lets the lowering stage
// the call; Close ends the procedure and Run hands the builder and the driver text over. What
// arrived is checked in the C callees, in compare-and-branch instructions of the procedure, or in
// main.
class CallRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    // GoogleTest leaves out the test body when SetUp skips, so a machine without the cross tools
    // reports these tests as skipped, not failed.
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }

  // The entry of a hand-made procedure of the unit, called from the driver, with a frame of
  // `frame` bytes (homes from x29 - 16 down) and the callee-saved registers.
  // A parameter of a pointer or integer comes in x0, x1, ... and is homed below the saves.
  void Open(FakeContext& c, const std::string& name, std::int64_t frame, std::vector<std::string> saved = {},
            std::vector<const TypeDescriptor*> parameters = {}) {
    const auto saves = static_cast<std::int64_t>(saved.size());
    const auto count = static_cast<std::int64_t>(parameters.size());
    DeclareFunction(c, name, Function(parameters), qi::EntryKind::Procedure);
    // The fixed part of the frame holds 16 bytes, the saves and the parameter homes, rounded up to
    // 16 because sp has to stay 16-byte aligned. One save and one parameter give 16 + 16 + 15 =
    // 47, cut down to 32; with neither it is 16.
    placement::FunctionPlacement& f = Frame(c, name, frame, (16 + 8 * (saves + count) + 15) / 16 * 16, std::move(saved));
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string p = Param(name, static_cast<int>(i));
      f.parameterCallerLocation[p] = InReg("x" + std::to_string(i));
      // Parameter homes follow the saves, which take the eight-byte slots from -16 down. With x19
      // saved, parameter 0 lands at -24, and the records test reads it back from there by that
      // number.
      f.parameterCalleeLocation[p] = HomeSlot(-16 - 8 * (saves + i));
      f.parameterTransportType[p] = parameters[static_cast<std::size_t>(i)];
    }
    lowering->Prologue(c, 1, {name}, name, false, 0);
    c.SetCurrentFunction(name);
  }
  // The labels go to the epilogue, so a body can jump to "done" with its result already in x0. The
  // empty name stands where a fallible procedure passes its failure variable.
  void Close(FakeContext& c, const std::string& name, Labels labels = {}) {
    lowering->Epilogue(c, std::move(labels), name, "", 0);
  }
  // A 64-bit pattern into the frame slot.
  static void Put(FakeContext& c, std::int64_t offset, std::uint64_t bits) {
    // Goes through x9, so no live value may be kept there across a Put. The store is eight bytes
    // wide whatever the type of the slot: a float32 pattern ends up in the low four bytes, where a
    // 32-bit load from the same offset finds it, with zeros above.
    Immediate(c, "x9", bits);
    Raw(c, "str", {R("x9"), M("x29", offset)});
  }
  static std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }
  // A C function of the driver, as the unit's symbols and placement know it.
  placement::FunctionPlacement& CFunction(FakeContext& c, const std::string& name,
                                          std::vector<const TypeDescriptor*> parameters,
                                          const TypeDescriptor* result = nullptr, bool variadic = false) {
    // C origin and a Signature entry make this a foreign callee. The placement that is returned
    // has no parameter or result places yet; the test fills them in before it lowers the call.
    DeclareFunction(c, name, Function(std::move(parameters), result, variadic, ts::DataTypeOrigin::C),
                    qi::EntryKind::Signature);
    return c.AddFunction(name);
  }
  // Makes one temporary per type, the first at `first` and the others `step` bytes further down
  // each time. Only the homes are set, so the values must be stored separately, before or after
  // this call but ahead of the lowered call. A type wider than eight bytes needs a larger step or
  // a call of its own, or the slots overlap.
  std::vector<const qi::Address*> Arguments(FakeContext& c, const std::vector<const TypeDescriptor*>& types,
                                            std::int64_t first, std::int64_t step = 8) {
    std::vector<const qi::Address*> out;
    for (std::size_t i = 0; i < types.size(); ++i) {
      // The unit's label sequence keeps the names apart when a test asks for arguments several
      // times, since a repeated name would move an earlier temporary's home.
      const std::string name = "a" + std::to_string(c.Unit().NextLabelSequence());
      c.SetTemporaryHome(name, Slot(first - step * static_cast<std::int64_t>(i)));
      out.push_back(qi::NewTemporaryAddress(c.Symbols().Memory(), name, types[i]));
    }
    return out;
  }
  testing::Outcome Run(const std::vector<std::string>& globals, const testing::Builder& build,
                       const std::string& driver) {
    testing::ContextOptions options;
    options.GlobalNames = globals;
    return testing::Run(*registry, options, build, driver);
  }

  // Declared before lowering because members are initialised in declaration order and lowering is
  // built from this pointer. Destruction runs the other way round, so the transport also outlives
  // its user.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> lowering = NewFunctionLowering(transport.get(), registry.get());
};

// Ten integers overflow the eight x registers by two and eight doubles fill d0 to d7, so that both
// a 64-bit integer and a 32-bit float must be passed on the stack.
TEST_F(CallRunTest, ArgumentsInRegistersAndOnTheStack) {
  const TypeDescriptor* i64 = Type("int64");
  const TypeDescriptor* f64 = Type("float64");
  const TypeDescriptor* f32 = Type("float32");
  auto build = [&](FakeContext& c) {
    std::vector<const TypeDescriptor*> ten(10, i64);
    placement::FunctionPlacement& take10 = CFunction(c, "take10", ten);
    // Arguments 0 to 7 go to x0 to x7; 8 and 9 go to offsets 0 and 8 of the outgoing area, which
    // makes its size exactly 16.
    for (int i = 0; i < 10; ++i) take10.parameterCallerLocation[Param("take10", i)] = i < 8 ? InReg("x" + std::to_string(i)) : OnStack(8 * (i - 8));
    take10.activationRecord.callerSpilledParameterSize = 16;
    std::vector<const TypeDescriptor*> doubles(8, f64);
    doubles.push_back(f32);
    placement::FunctionPlacement& takef = CFunction(c, "takef", doubles);
    for (int i = 0; i < 8; ++i) takef.parameterCallerLocation[Param("takef", i)] = InReg("d" + std::to_string(i));
    takef.parameterCallerLocation[Param("takef", 8)] = OnStack(0);
    // The single float needs only four bytes, but the area is sized in steps of 16 so that sp is
    // still aligned at the call.
    takef.activationRecord.callerSpilledParameterSize = 16;
    Open(c, "calls", 176);
    auto integers = Arguments(c, ten, -16);
    for (int i = 0; i < 10; ++i) Put(c, -16 - 8 * i, 100 + i);
    lowering->CallFunction(c, "take10", "", integers, 0, {}, 1);
    // The first call's slots end at -88, so these start at -96: the doubles reach down to -152 and
    // the float32, ninth in the list, has its home at -160.
    auto floats = Arguments(c, doubles, -96);
    for (int i = 0; i < 8; ++i) Put(c, -96 - 8 * i, Bits(1.5 * i));
    Put(c, -160, std::bit_cast<std::uint32_t>(2.25f));
    lowering->CallFunction(c, "takef", "", floats, 0, {}, 2);
    Close(c, "calls");
  };
  EXPECT_RAN(Run({"calls"}, build,
                 "void take10(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7, long a8,\n"
                 "            long a9) {\n"
                 "  CHECK(ENTRY_ALIGNED());\n"
                 "  long a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};\n"
                 "  for (int i = 0; i < 10; ++i) CHECK(a[i] == 100 + i);\n"
                 "}\n"
                 "void takef(double d0, double d1, double d2, double d3, double d4, double d5, double d6,\n"
                 "           double d7, float f) {\n"
                 "  double d[] = {d0, d1, d2, d3, d4, d5, d6, d7};\n"
                 "  for (int i = 0; i < 8; ++i) CHECK(d[i] == 1.5 * i);\n"
                 "  CHECK(f == 2.25f);\n"
                 "}\n"
                 "void calls(void);\n"
                 "int main(void) { calls(); return 0; }\n"));
}

// A variadic C call: the extras' places are the call's own.
TEST_F(CallRunTest, VariadicExtras) {
  const TypeDescriptor* i64 = Type("int64");
  const TypeDescriptor* i32 = Type("int32");
  auto build = [&](FakeContext& c) {
    // Describes a variadic callee with one fixed int32 in w0, and one call site of it. The site
    // has its own symbol and placement under the name `call`, because the extras' types and places
    // can differ from call to call while the fixed parameter belongs to the callee.
    auto variadic = [&](const std::string& callee, const std::string& call, std::vector<const TypeDescriptor*> extras,
                        placement::ParameterCallerLocation (*where)(std::size_t), std::int64_t area,
                        const char* result) {
      placement::FunctionPlacement& f = CFunction(c, callee, {i32}, Type(result), true);
      f.parameterCallerLocation[Param(callee, 0)] = InReg("w0");
      f.activationRecord.returnLocation = Returns({result == std::string("int64") ? "x0" : "w0"});
      auto symbol = qi::NewSymbol(call, qi::EntryKind::VariadicCall, nullptr);
      placement::VariadicCallPlacement& site = c.AddVariadicCall(call);
      // The symbol's list of parameters and the placement's list of locations are parallel, so
      // both must grow in the same order. `where` receives the index among the extras, not
      // counting the fixed parameter.
      for (std::size_t i = 0; i < extras.size(); ++i) {
        auto parameter = qi::NewSymbol(call + ".d" + std::to_string(i), qi::EntryKind::Parameter, extras[i]);
        parameter->Content()->Parameter->Dynamic = true;
        symbol->Content()->VariadicCall->DynamicParameters.push_back(parameter);
        site.dynamicParameterCallerLocation.push_back(where(i));
      }
      site.activationRecord.callerSpilledParameterSize = area;
      site.activationRecord.returnLocation = f.activationRecord.returnLocation;
      c.Symbols().Insert(call, symbol);
    };
    // C promotes a float passed through the ellipsis to double and vf reads it with va_arg as a
    // double, so the lowering has to widen the float32 while loading d0. Passing the raw 32-bit
    // pattern would make vf return 0 instead of 15.
    variadic("vf", "vf.1", {Type("float32")}, [](std::size_t) { return InReg("d0"); }, 0, "int32");
    // The fixed parameter uses up w0, which leaves x1 to x7 for the first seven extras. The
    // remaining four go to offsets 0, 8, 16 and 24, hence the area of 32 bytes.
    variadic("sum", "sum.1", std::vector<const TypeDescriptor*>(11, i64),
             [](std::size_t i) { return i < 7 ? InReg("x" + std::to_string(i + 1)) : OnStack(8 * (static_cast<std::int64_t>(i) - 7)); },
             32, "int64");
    // vf(1, 1.5f), then 100,000 rounds of sum(11, 1, ..., 11) with sp checked around each.
    Open(c, "variadic", 160, {"x19", "x20"});
    std::vector<const qi::Address*> one = Arguments(c, {i32, Type("float32")}, -32);
    Put(c, -32, 1);
    Put(c, -40, std::bit_cast<std::uint32_t>(1.5f));
    lowering->CallFunction(c, "vf", "vf.1", one, 0, {}, 1);
    c.SetTemporaryHome("r1", Slot(-48));
    lowering->StoreReturnVariable(c, "vf", "vf.1", qi::NewTemporaryAddress(c.Symbols().Memory(), "r1", i32), {}, 2);
    Raw(c, "ldr", {R("w9"), M("x29", -48, 32)});
    Raw(c, "cmp", {R("w9"), I(15)});
    Raw(c, "b.ne", {L("bad")});
    std::vector<const TypeDescriptor*> twelve(12, i64);
    twelve[0] = i32;
    std::vector<const qi::Address*> all = Arguments(c, twelve, -56);
    // The count 11 goes to -56 and the extras 1 to 11 follow down to -144, so sum returns 11 * 12
    // / 2 = 66.
    for (int i = 0; i < 12; ++i) Put(c, -56 - 8 * i, i == 0 ? 11 : i);
    // A 100,000 does not fit one 16-bit move: 0x86a0 is 34,464 and the second half adds 65,536.
    // The counter lives in x20 and the sp reference in x19 because a C callee must preserve both.
    Raw(c, "movz", {R("x20"), I(0x86a0)});
    Raw(c, "movk", {R("x20"), I(1), L("lsl #16")});
    // The label makes this the loop head, so sp is recorded before the outgoing area is taken.
    // After the result has been received the two must be equal again; an area of 32 bytes left
    // behind would show in the first round.
    Raw(c, "mov", {R("x19"), R("sp")}, {"round"});
    lowering->CallFunction(c, "sum", "sum.1", all, 0, {}, 3);
    c.SetTemporaryHome("r2", Slot(-152));
    // Receiving the result is also what gives the outgoing area back, so the comparison of sp has
    // to come after it.
    lowering->StoreReturnVariable(c, "sum", "sum.1", qi::NewTemporaryAddress(c.Symbols().Memory(), "r2", i64), {}, 4);
    Raw(c, "mov", {R("x9"), R("sp")});
    Raw(c, "cmp", {R("x9"), R("x19")});
    Raw(c, "b.ne", {L("bad")});
    Raw(c, "ldr", {R("x9"), M("x29", -152)});
    Raw(c, "cmp", {R("x9"), I(66)});
    Raw(c, "b.ne", {L("bad")});
    Raw(c, "sub", {R("x20"), R("x20"), I(1)});
    Raw(c, "cbnz", {R("x20"), L("round")});
    Raw(c, "mov", {R("x0"), I(0)});
    Raw(c, "b", {L("done")});
    // The failure path sets 1 and falls into the epilogue, while the success path jumps over this
    // line with 0. main returns that value as the exit status.
    Raw(c, "mov", {R("x0"), I(1)}, {"bad"});
    Close(c, "variadic", {"done"});
  };
  EXPECT_RAN(Run({"variadic"}, build,
                 "int vf(int n, ...) {\n"
                 "  va_list ap;\n"
                 "  va_start(ap, n);\n"
                 "  double d = va_arg(ap, double);\n"
                 "  va_end(ap);\n"
                 "  return n == 1 && d == 1.5 ? 15 : 0;\n"
                 "}\n"
                 "long sum(int n, ...) {\n"
                 "  CHECK(ENTRY_ALIGNED());\n"
                 "  va_list ap;\n"
                 "  va_start(ap, n);\n"
                 "  long s = 0;\n"
                 "  for (int i = 0; i < n; ++i) s += va_arg(ap, long);\n"
                 "  va_end(ap);\n"
                 "  return s;\n"
                 "}\n"
                 "long variadic(void);\n"
                 "int main(void) { return (int)variadic(); }\n"));
}

// Where the registers run out: what does not fit goes on the stack, and what follows it too.
TEST_F(CallRunTest, CompositesAtTheEndOfTheRegisters) {
  const TypeDescriptor* i64 = Type("int64");
  const TypeDescriptor* f64 = Type("float64");
  auto build = [&](FakeContext& c) {
    const TypeDescriptor* r16 = Record({i64, i64});
    const TypeDescriptor* h3 = Record({f64, f64, f64});
    std::vector<const TypeDescriptor*> first(7, i64);
    first.push_back(r16);
    first.push_back(i64);
    placement::FunctionPlacement& a = CFunction(c, "take7r", first);
    for (int i = 0; i < 7; ++i) a.parameterCallerLocation[Param("take7r", i)] = InReg("x" + std::to_string(i));
    // Only x7 is left and the record needs two registers, so it goes whole to the stack. The int64
    // after it may not go back to x7 and follows at 16; the 24 bytes used are rounded up to 32.
    a.parameterCallerLocation[Param("take7r", 7)] = OnStack(0);
    a.parameterCallerLocation[Param("take7r", 8)] = OnStack(16);
    a.activationRecord.callerSpilledParameterSize = 32;
    std::vector<const TypeDescriptor*> second(6, f64);
    second.push_back(h3);
    second.push_back(f64);
    placement::FunctionPlacement& b = CFunction(c, "take6h", second);
    for (int i = 0; i < 6; ++i) b.parameterCallerLocation[Param("take6h", i)] = InReg("d" + std::to_string(i));
    // The same rule for floating-point registers: d6 and d7 are free but three doubles do not fit,
    // so the record takes offsets 0 to 23 and the last double goes to 24, not to d6.
    b.parameterCallerLocation[Param("take6h", 6)] = OnStack(0);
    b.parameterCallerLocation[Param("take6h", 7)] = OnStack(24);
    b.activationRecord.callerSpilledParameterSize = 32;
    Open(c, "composites", 192);
    // Seven words, the record's two, one more: each slot its own value.
    std::vector<const qi::Address*> args;
    for (int i = 0; i < 7; ++i) args.push_back(Arguments(c, {i64}, -16 - 8 * i)[0]);
    args.push_back(Arguments(c, {r16}, -80)[0]);
    args.push_back(Arguments(c, {i64}, -88)[0]);
    // The values run downwards through the frame while a record's fields run upwards. The record
    // at -80 therefore has 18 in its first word and 17, from -72, in its second, and the driver
    // expects them in that order.
    for (int i = 0; i < 10; ++i) Put(c, -16 - 8 * i, 10 + i);
    lowering->CallFunction(c, "take7r", "", args, 0, {}, 1);
    std::vector<const qi::Address*> more;
    for (int i = 0; i < 6; ++i) more.push_back(Arguments(c, {f64}, -96 - 8 * i)[0]);
    more.push_back(Arguments(c, {h3}, -160)[0]);
    more.push_back(Arguments(c, {f64}, -168)[0]);
    // Here the record starts at -160, so its fields read 8.5, 7.5 and 6.5 from ascending
    // addresses, and the last argument at -168 is 9.5.
    for (int i = 0; i < 10; ++i) Put(c, -96 - 8 * i, Bits(0.5 + i));
    lowering->CallFunction(c, "take6h", "", more, 0, {}, 2);
    Close(c, "composites");
  };
  EXPECT_RAN(Run({"composites"}, build,
                 "struct r16 { long a, b; };\n"
                 "struct h3 { double a, b, c; };\n"
                 "void take7r(long a, long b, long c, long d, long e, long f, long g, struct r16 r, long h) {\n"
                 "  long w[] = {a, b, c, d, e, f, g};\n"
                 "  for (int i = 0; i < 7; ++i) CHECK(w[i] == 10 + i);\n"
                 "  CHECK(r.a == 18 && r.b == 17 && h == 19);\n"
                 "}\n"
                 "void take6h(double a, double b, double c, double d, double e, double f, struct h3 r, double g) {\n"
                 "  double w[] = {a, b, c, d, e, f};\n"
                 "  for (int i = 0; i < 6; ++i) CHECK(w[i] == 0.5 + i);\n"
                 "  CHECK(r.a == 8.5 && r.b == 7.5 && r.c == 6.5 && g == 9.5);\n"
                 "}\n"
                 "void composites(void);\n"
                 "int main(void) { composites(); return 0; }\n"));
}

TEST_F(CallRunTest, RecordsStringsAndResultsThroughMemory) {
  const TypeDescriptor* i64 = Type("int64");
  const TypeDescriptor* f64 = Type("float64");
  auto build = [&](FakeContext& c) {
    // A null string passed to C is replaced by the empty string, and the code for that refers to
    // these items, so the unit must contain them.
    backend::InsertEmptyStringItems(c);
    const TypeDescriptor* r40 = Record(std::vector<const TypeDescriptor*>(5, i64));
    const TypeDescriptor* r16 = Record({i64, i64});
    const TypeDescriptor* d4 = Record({f64, f64, f64, f64});
    const TypeDescriptor* r48 = Record(std::vector<const TypeDescriptor*>(6, i64));
    // Three ways to pass a record: 40 bytes exceed the 16 that fit a register pair, so x0 carries
    // an address; two words travel in x0 and x1; four doubles count as a homogeneous aggregate and
    // take d0 to d3.
    CFunction(c, "take40", {r40}).parameterCallerLocation[Param("take40", 0)] = InReg("x0");
    CFunction(c, "take16", {r16}).parameterCallerLocation[Param("take16", 0)] = InRegs({"x0", "x1"});
    CFunction(c, "take4d", {d4}).parameterCallerLocation[Param("take4d", 0)] = InRegs({"d0", "d1", "d2", "d3"});
    placement::FunctionPlacement& strs = CFunction(c, "strs", {String(), String()});
    strs.parameterCallerLocation[Param("strs", 0)] = InReg("x0");
    strs.parameterCallerLocation[Param("strs", 1)] = InReg("x1");
    placement::FunctionPlacement& make = CFunction(c, "make48", {}, r48);
    // The outgoing area carries no arguments here. Its 48 bytes are the buffer for the result,
    // which starts at offset 0 of the area.
    make.activationRecord.callerSpilledParameterSize = 48;
    make.activationRecord.returnLocation = ReturnsThrough(0);
    placement::FunctionPlacement& twice = CFunction(c, "twice", {i64}, i64);
    twice.parameterCallerLocation[Param("twice", 0)] = InReg("x0");
    twice.activationRecord.returnLocation = Returns({"x0"});

    // records(hi): a 40-byte variable v copied to a temporary passed by reference, a 16-byte
    // record and four doubles, two strings (one of them null), a 48-byte result, an indirect
    // call; gives v's first word plus the results.
    Open(c, "records", 384, {"x19"}, {Pointer(Type("uint8"))});
    for (int i = 0; i < 5; ++i) Put(c, -72 + 8 * i, 1 + i);
    // take40 gets the address of its argument and writes 99 into the first word. The copy at -112
    // takes that write, so v at -72 still begins with 1 when the sum is made.
    transport->AggregateCopy(c, Register("x29"), -112, Register("x29"), -72, 40, {}, std::nullopt, 0);
    lowering->CallFunction(c, "take40", "", Arguments(c, {r40}, -112), 0, {}, 1);
    Put(c, -128, 7);
    Put(c, -120, 8);
    lowering->CallFunction(c, "take16", "", Arguments(c, {r16}, -128), 0, {}, 2);
    for (int i = 0; i < 4; ++i) Put(c, -160 + 8 * i, Bits(0.25 * (i + 1)));
    lowering->CallFunction(c, "take4d", "", Arguments(c, {d4}, -160), 0, {}, 3);
    // A string occupies two words, which is why Arguments gets a step of 16 below. The first, at
    // -176, has a null pointer; the second, at -192, has the pointer received as a parameter and
    // the length 2.
    Put(c, -176, 0);
    Put(c, -168, 0);
    Raw(c, "ldr", {R("x9"), M("x29", -24)});
    Raw(c, "str", {R("x9"), M("x29", -192)});
    Put(c, -184, 2);
    lowering->CallFunction(c, "strs", "", Arguments(c, {String(), String()}, -176, 16), 0, {}, 4);
    // Kept in x19, which make48 has to preserve, to prove that receiving the result releases the
    // 48-byte area.
    Raw(c, "mov", {R("x19"), R("sp")});
    lowering->CallFunction(c, "make48", "", {}, 0, {}, 5);
    c.SetTemporaryHome("big", Slot(-240));
    // The record still lies in the outgoing area after the call, so it must be copied to the frame
    // before sp moves up.
    lowering->StoreReturnVariable(c, "make48", "", qi::NewTemporaryAddress(c.Symbols().Memory(), "big", r48), {}, 6);
    Raw(c, "mov", {R("x9"), R("sp")});
    Raw(c, "cmp", {R("x9"), R("x19")});
    Raw(c, "b.ne", {L("bad")});
    c.SetTemporaryHome("fp", Slot(-248));
    const qi::Address* fp = qi::NewTemporaryAddress(c.Symbols().Memory(), "fp", Pointer(i64));
    lowering->LoadFunctionAddress(c, "twice", fp, {}, 7);
    Put(c, -256, 21);
    // The address comes from the temporary, while the name supplies the placement: where the
    // argument and the result go. twice(21) gives 42.
    lowering->CallIndirect(c, fp, "twice", Arguments(c, {i64}, -256), {}, 8);
    c.SetTemporaryHome("doubled", Slot(-32));
    lowering->StoreReturnVariable(c, "twice", "", qi::NewTemporaryAddress(c.Symbols().Memory(), "doubled", i64), {}, 9);
    // v[0] (1, unchanged) + big[0] (3) + big[5] (18) + doubled (42)
    Raw(c, "ldr", {R("x0"), M("x29", -72)});
    Raw(c, "ldr", {R("x9"), M("x29", -240)});
    Raw(c, "add", {R("x0"), R("x0"), R("x9")});
    // The record starts at -240, so its sixth word is at -240 + 40 = -200 and holds 3 * 6 = 18.
    Raw(c, "ldr", {R("x9"), M("x29", -200)});
    Raw(c, "add", {R("x0"), R("x0"), R("x9")});
    Raw(c, "ldr", {R("x9"), M("x29", -32)});
    Raw(c, "add", {R("x0"), R("x0"), R("x9")});
    Raw(c, "b", {L("done")});
    // The sum on the good path is 64, so 0 is certain to fail the check in main.
    Raw(c, "mov", {R("x0"), I(0)}, {"bad"});
    Close(c, "records", {"done"});
  };
  EXPECT_RAN(Run({"records"}, build,
                 "struct r40 { long w[5]; };\n"
                 "struct r16 { long a, b; };\n"
                 "struct d4 { double a, b, c, d; };\n"
                 "struct r48 { long w[6]; };\n"
                 "void take40(struct r40 r) {\n"
                 "  for (int i = 0; i < 5; ++i) CHECK(r.w[i] == 1 + i);\n"
                 "  r.w[0] = 99;\n"
                 "}\n"
                 "void take16(struct r16 r) { CHECK(r.a == 7 && r.b == 8); }\n"
                 "void take4d(struct d4 r) { CHECK(r.a == 0.25 && r.b == 0.5 && r.c == 0.75 && r.d == 1.0); }\n"
                 "void strs(const char* a, const char* b) { CHECK(a != 0 && a[0] == 0); CHECK(strcmp(b, \"hi\") == 0); }\n"
                 "struct r48 make48(void) {\n"
                 "  CHECK(ENTRY_ALIGNED());\n"
                 "  struct r48 r;\n"
                 "  for (int i = 0; i < 6; ++i) r.w[i] = 3 * (i + 1);\n"
                 "  return r;\n"
                 "}\n"
                 "long twice(long x) { return 2 * x; }\n"
                 "long records(const char* hi);\n"
                 "int main(void) { CHECK(records(\"hi\") == 1 + 3 + 18 + 42); return 0; }\n"));
}

// Fallible callees of the program: the failure word comes back in w15 beside the result, and the
// stretch the generator plants between call and receipt touches only scratch registers.
TEST_F(CallRunTest, FallibleCalleesDeliverResultAndFailureWord) {
  const TypeDescriptor* i64 = Type("int64");
  const TypeDescriptor* i32 = Type("int32");
  const TypeDescriptor* f64 = Type("float64");
  const TypeDescriptor* r16 = Record({i64, i64});
  const TypeDescriptor* r48 = Record(std::vector<const TypeDescriptor*>(6, i64));
  // Gives a callee's local a symbol and a frame home, since LoadReturnVariable and Epilogue are
  // told only the names of the result and failure variables.
  auto variable = [](FakeContext& c, const std::string& name, const TypeDescriptor* type, std::int64_t offset) {
    c.Symbols().Insert(name, qi::NewSymbol(name, qi::EntryKind::Variable, type));
    c.SetVariableHome(name, Slot(offset));
  };
  auto build = [&](FakeContext& c) {
    // pairf(x) gives {x, x + 1} and failure 7.
    DeclareFunction(c, "pairf", Function({i64}, r16));
    placement::FunctionPlacement& pair = Frame(c, "pairf", 64, 32);
    pair.parameterCallerLocation[Param("pairf", 0)] = InReg("x0");
    pair.parameterCalleeLocation[Param("pairf", 0)] = HomeSlot(-24);
    pair.parameterTransportType[Param("pairf", 0)] = i64;
    pair.activationRecord.returnLocation = Returns({"x0", "x1"});
    variable(c, "pairf.res", r16, -48);
    variable(c, "pairf.fail", i32, -52);
    c.SetCurrentFunction("pairf");
    lowering->Prologue(c, 1, {"pairf"}, "pairf", true, 0);
    Raw(c, "ldr", {R("x9"), M("x29", -24)});
    Raw(c, "str", {R("x9"), M("x29", -48)});
    Raw(c, "add", {R("x9"), R("x9"), I(1)});
    Raw(c, "str", {R("x9"), M("x29", -40)});
    Raw(c, "mov", {R("w9"), I(7)});
    // Stored with a 32-bit str instead of Put: eight bytes written at -52 would run into the
    // result that starts at -48. The other two callees have the same layout.
    Raw(c, "str", {R("w9"), M("x29", -52, 32)});
    // The result has to be loaded before the epilogue, which gives up the frame it is stored in.
    lowering->LoadReturnVariable(c, "pairf", "pairf.res", {}, 1);
    lowering->Epilogue(c, {}, "pairf", "pairf.fail", 2);
    // dblf() gives 2.5 and failure 3.
    DeclareFunction(c, "dblf", Function({}, f64));
    Frame(c, "dblf", 32, 16).activationRecord.returnLocation = Returns({"d0"});
    variable(c, "dblf.res", f64, -24);
    variable(c, "dblf.fail", i32, -28);
    c.SetCurrentFunction("dblf");
    lowering->Prologue(c, 1, {"dblf"}, "dblf", true, 3);
    Put(c, -24, Bits(2.5));
    Raw(c, "mov", {R("w9"), I(3)});
    Raw(c, "str", {R("w9"), M("x29", -28, 32)});
    lowering->LoadReturnVariable(c, "dblf", "dblf.res", {}, 4);
    lowering->Epilogue(c, {}, "dblf", "dblf.fail", 5);
    // bigf() gives {1, ..., 6} through x8 and failure 5.
    DeclareFunction(c, "bigf", Function({}, r48));
    placement::FunctionPlacement& big = Frame(c, "bigf", 96, 32);
    big.activationRecord.returnLocation = ReturnsThrough(0);
    // x8 is not preserved across a body, so the address of the caller's buffer needs a place in
    // the frame until the result is copied out through it.
    big.activationRecord.hiddenReturnPointerStart = 24;
    big.activationRecord.callerSpilledParameterSize = 48;
    variable(c, "bigf.res", r48, -80);
    variable(c, "bigf.fail", i32, -84);
    c.SetCurrentFunction("bigf");
    lowering->Prologue(c, 1, {"bigf"}, "bigf", true, 6);
    for (int i = 0; i < 6; ++i) Put(c, -80 + 8 * i, 1 + i);
    Raw(c, "mov", {R("w9"), I(5)});
    Raw(c, "str", {R("w9"), M("x29", -84, 32)});
    lowering->LoadReturnVariable(c, "bigf", "bigf.res", {}, 7);
    lowering->Epilogue(c, {}, "bigf", "bigf.fail", 8);

    auto temporary = [&](const std::string& name, const TypeDescriptor* type, std::int64_t offset) {
      c.SetTemporaryHome(name, Slot(offset));
      return qi::NewTemporaryAddress(c.Symbols().Memory(), name, type);
    };
    auto expectWord = [&](std::int64_t offset, std::int64_t bits, std::int64_t value) {
      Raw(c, "ldr", {R(bits == 32 ? "w9" : "x9"), M("x29", offset, bits)});
      Raw(c, "cmp", {R(bits == 32 ? "w9" : "x9"), I(value)});
      Raw(c, "b.ne", {L("bad")});
    };
    // The generator's rewrite of a library's failure domain: and, equal and a jump, on scratch.
    auto rewrite = [&](std::int64_t offset, std::int64_t word) {
      Raw(c, "ldr", {R("w9"), M("x29", offset, 32)});
      Raw(c, "mov", {R("w10"), I(word)});
      Raw(c, "and", {R("w11"), R("w9"), R("w10")});
      Raw(c, "cmp", {R("w11"), R("w10")});
      Raw(c, "b.ne", {L("bad")});
    };
    Open(c, "fallible", 160);
    Put(c, -24, 20);
    lowering->CallFunction(c, "pairf", "", {temporary("x", i64, -24)}, 0, {}, 10);
    // The failure word is taken from w15 first and the result afterwards, with the rewrite in
    // between. The words 20 and 21 found later show that neither step disturbed x0 or x1.
    lowering->StoreFailureChannel(c, "pairf", temporary("f1", i32, -28)->Name, {}, 11);
    rewrite(-28, 7);
    lowering->StoreReturnVariable(c, "pairf", "", temporary("p", r16, -48), {}, 12);
    expectWord(-48, 64, 20);
    expectWord(-40, 64, 21);
    lowering->CallFunction(c, "dblf", "", {}, 0, {}, 13);
    lowering->StoreFailureChannel(c, "dblf", temporary("f2", i32, -52)->Name, {}, 14);
    rewrite(-52, 3);
    lowering->StoreReturnVariable(c, "dblf", "", temporary("d", f64, -64), {}, 15);
    // Compared in d1 and d2 as floating-point values, since expectWord works on integer registers
    // only.
    Raw(c, "ldr", {R("d1"), M("x29", -64)});
    Raw(c, "fmov", {R("d2"), NewImmediateOperand(elf::Value(2.5))});
    Raw(c, "fcmp", {R("d1"), R("d2")});
    Raw(c, "b.ne", {L("bad")});
    // The record first: its copy out of the outgoing area leaves w15 alone.
    lowering->CallFunction(c, "bigf", "", {}, 0, {}, 16);
    lowering->StoreReturnVariable(c, "bigf", "", temporary("b", r48, -112), {}, 17);
    lowering->StoreFailureChannel(c, "bigf", temporary("f3", i32, -116)->Name, {}, 18);
    expectWord(-116, 32, 5);
    expectWord(-112, 64, 1);
    // The first and last words are enough to show where the copy begins and ends: 1 at -112 and 6
    // at -112 + 40 = -72.
    expectWord(-72, 64, 6);
    Raw(c, "mov", {R("x0"), I(0)});
    Raw(c, "b", {L("done")});
    Raw(c, "mov", {R("x0"), I(1)}, {"bad"});
    Close(c, "fallible", {"done"});
  };
  EXPECT_RAN(Run({"fallible"}, build, "long fallible(void);\nint main(void) { return (int)fallible(); }\n"));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
