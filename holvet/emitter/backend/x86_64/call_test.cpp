// The caller's side of a call: argument staging, the call itself and the receipt of results and
// failure codes, run through the harness.
#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

class CallTest : public SelectorTest {
 protected:
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> lowering = NewFunctionLowering(transport.get(), registry.get());

  // The System V caller locations of integer parameters: six registers, then 8-byte stack slots.
  static placement::ParameterCallerLocation IntegerLocation(std::size_t i) {
    static const char* kRegisters[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
    return i < 6 ? InReg(kRegisters[i]) : OnStack(8 * static_cast<std::int64_t>(i - 6));
  }
  // A callee of n int64 parameters passed as System V passes them.
  placement::FunctionPlacement& IntegerCallee(FakeContext& c, const std::string& name, std::size_t n,
                                              const TypeDescriptor* result, ts::DataTypeOrigin origin,
                                              std::int64_t h = 0) {
    std::vector<const TypeDescriptor*> types(n, Type("int64"));
    DeclareFunction(c, name, Function(types, result, false, origin),
                    result ? qi::EntryKind::Function : qi::EntryKind::Procedure);
    placement::FunctionPlacement& f = Frame(c, name, h, h);
    for (std::size_t i = 0; i < n; ++i) f.parameterCallerLocation[Param(name, static_cast<int>(i))] = IntegerLocation(i);
    f.activationRecord.callerSpilledParameterSize = n > 6 ? ((static_cast<std::int64_t>(n) - 6) * 8 + 15) / 16 * 16 : 0;
    if (result) f.activationRecord.returnLocation = Returns({"rax"});
    return f;
  }
};

TEST_F(CallTest, EightIntegerArgumentsTwoOnTheStack) {
  testing::Builder build = [&](FakeContext& c) {
    const TypeDescriptor* i64 = Type("int64");
    IntegerCallee(c, "check8", 8, nullptr, ts::DataTypeOrigin::C);
    placement::FunctionPlacement& callee = IntegerCallee(c, "callee8", 8, nullptr, ts::DataTypeOrigin::Vorn, 64);
    for (int i = 0; i < 6; ++i) callee.parameterCalleeLocation[Param("callee8", i)] = HomeSlot(-16 - 8 * i);
    callee.parameterCalleeLocation[Param("callee8", 6)] = HomeSlot(16);
    callee.parameterCalleeLocation[Param("callee8", 7)] = HomeSlot(24);
    for (int i = 0; i < 8; ++i) callee.parameterTransportType[Param("callee8", i)] = i64;
    DeclareFunction(c, "caller", Function({}), qi::EntryKind::Procedure);
    Frame(c, "caller", 80, 48, {"rbx", "r12", "r13", "r14", "r15"});

    const std::vector<Home> homes = {InRegister("rbx"), InRegister("r12"), InRegister("r13"), InRegister("r14"),
                                     InRegister("r15"), Slot(-56),         Slot(-64),         Slot(-72)};
    std::vector<const qi::Address*> arguments;
    lowering->Prologue(c, 1, {"caller"}, "caller", false, 1);
    for (int i = 0; i < 8; ++i) {
      std::string name = "t" + std::to_string(i);
      c.SetTemporaryHome(name, homes[i]);
      arguments.push_back(Temp(c, name, i64));
      testing::Raw(c, "mov", {homeOperand(homes[i], OperandSize::Qword), NewImmediateOperand(elf::Value(std::int32_t(i + 1)))});
    }
    lowering->CallFunction(c, "callee8", "", arguments, 0, {"call.site"}, 2);
    lowering->Epilogue(c, {}, "caller", "", 3);

    lowering->Prologue(c, 1, {"callee8"}, "callee8", true, 4);
    std::vector<const qi::Address*> forwarded;
    for (int i = 0; i < 8; ++i) {
      c.SetTemporaryHome(Param("callee8", i), i < 6 ? Slot(-16 - 8 * i) : Slot(16 + 8 * (i - 6)));
      forwarded.push_back(Temp(c, Param("callee8", i), i64));
    }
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

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
