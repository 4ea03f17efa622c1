// Lowers one function of 100,000 quarvel instructions (calls with three arguments and their
// results, transport moves, guards, checked adds, comparisons, conditional jumps and casts, an
// eighth each) and reports instructions per second.
#include <benchmark/benchmark.h>

#include "holvet/emitter/backend/x86_64/testing/context.h"
#include "ostel/typesystem/typesystem.h"

namespace {

namespace be = holvet::emitter::backend;
namespace x86 = holvet::emitter::backend::x86_64;
namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;

// Measures how fast the x86_64 backend turns intermediate instructions into machine instructions;
// the emitted code is counted but not run. The type registry, the lowerings and the argument texts
// are built once and shared by the benchmark iterations, while each iteration gets a fresh context
// holding symbols, homes and the emitted unit. The timer stands still while that context is filled
// and freed. The timed part runs in the order of a real function: prologue, body in groups of
// eight, epilogue, then the failure stubs.
constexpr int kInstructions = 100000;

void BM_LowerFunction(benchmark::State& state) {
  x86::Initialize();
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  const ts::TypeDescriptor* i64 = registry->BuiltInDataType("int64");
  ts::FunctionParameters parameters;
  // The three parameters here must agree with the three registers and the three argument
  // temporaries set up for each iteration.
  for (int i = 0; i < 3; ++i) parameters.push_back(ts::NewFunctionParameter(registry->Arena(), i64, {}));
  const ts::TypeDescriptor* type = ts::NewFunctionTypeDescriptor(registry->Arena(), parameters, i64, false,
                                                                 ts::DataTypeOrigin::Vorn, registry->Abi());
  auto transport = x86::NewTransport(registry.get());
  auto lowering = x86::NewFunctionLowering(transport.get(), registry.get());
  auto failures = x86::NewRuntimeFailureLowering();
  auto operations = x86::NewOperationLowering();
  auto control = x86::NewControlLowering();
  const ts::TypeDescriptor* logical = registry->BuiltInDataType("bool");
  const ts::TypeDescriptor* i32 = registry->BuiltInDataType("int32");
  // The names and labels the emitter would hand over from its own records, made once, so the timed
  // loop measures the lowerings rather than the making of their argument texts.
  const std::string callee = "g", none, scratch = "r10", frame = "rbp", target = "f", flag = "b";
  // On x86, jno jumps when the overflow flag is clear, so the condition handed to the guard is the
  // absence of overflow.
  const be::OperationCode overflowBranch("jno");
  const be::Labels arithmeticLabels = {"1", "2", "3"}, castLabels = {"0", "1", "2", "3"};
  for (auto _ : state) {
    state.PauseTiming();
    // With one context for all iterations, instructions and symbols would pile up from one pass to
    // the next.
    auto context = std::make_unique<x86::testing::FakeContext>(*registry, x86::testing::ContextOptions{});
    x86::testing::FakeContext& c = *context;
    auto symbol = qi::NewSymbol("g", qi::EntryKind::Function, type);
    const char* registers[] = {"rdi", "rsi", "rdx"};
    holvet::placement::FunctionPlacement& g = c.AddFunction("g");
    // Each parameter is recorded under one name in three places: the callee's parameter list, the
    // symbol table and the caller-side register map.
    for (int i = 0; i < 3; ++i) {
      std::string p = "g.p" + std::to_string(i);
      symbol->Content()->Function->ParameterNames.push_back(p);
      c.Symbols().Insert(p, qi::NewSymbol(p, qi::EntryKind::Parameter, i64));
      g.parameterCallerLocation[p].Register = holvet::placement::RegisterSlot{registers[i]};
    }
    g.activationRecord.returnLocation.RegisterSet = holvet::placement::ReturnRegisterSet{{"rax"}};
    c.Symbols().Insert("g", symbol);
    holvet::placement::FunctionPlacement& f = c.AddFunction("f");
    f.activationRecord.activationRecordStart = 64;
    f.activationRecord.parameterHomeStart = 16;
    f.activationRecord.staticLinkStart = 8;
    c.Symbols().Insert("f", qi::NewSymbol("f", qi::EntryKind::Procedure, nullptr));
    std::vector<const qi::Address*> arguments;
    for (int i = 0; i < 3; ++i) {
      std::string t = "a" + std::to_string(i);
      // The arguments a0, a1 and a2 get the homes -24, -32 and -40, eight bytes apart for int64.
      c.SetTemporaryHome(t, x86::testing::Slot(-24 - 8 * i));
      arguments.push_back(qi::NewTemporaryAddress(c.Symbols().Memory(), t, i64));
    }
    c.SetTemporaryHome("r", x86::testing::InRegister("rbx"));
    const qi::Address* result = qi::NewTemporaryAddress(c.Symbols().Memory(), "r", i64);
    c.SetTemporaryHome("b", x86::testing::Slot(-56));
    const qi::Address* condition = qi::NewTemporaryAddress(c.Symbols().Memory(), "b", logical);
    // This address shares the home of b with the condition above: the comparison uses it as a
    // bool, the cast as an int32.
    const qi::Address* narrow = qi::NewTemporaryAddress(c.Symbols().Memory(), "b", i32);
    c.Checked = true;
    state.ResumeTiming();
    lowering->Prologue(c, 1, {"f"}, "f", true, 0);
    // The step must equal the number of calls in the body, and kInstructions must be a multiple of
    // it: 12,500 groups use the indexes 0 to 99,999, and the epilogue takes 100,000.
    for (int i = 0; i < kInstructions; i += 8) {
      lowering->CallFunction(c, callee, none, arguments, 0, {}, i);
      lowering->StoreReturnVariable(c, callee, none, result, {}, i + 1);
      // Offset -24 is the home of a0, while -48 lies between a2 and b and belongs to no temporary.
      transport->CopyPhysicalScalarBetweenMemoryLocations(c, i64, scratch, frame, -48, frame, -24, {}, std::nullopt,
                                                          i + 2);
      failures->FailureIfConditionNotMet(c, overflowBranch, be::FailureReason::SignedArithmeticOverflow, i + 3);
      operations->Arithmetic(c, qi::Operation::Add, i64, arguments[0], arguments[1], result, arithmeticLabels, {},
                             i + 4);
      operations->Comparison(c, qi::Operation::Less, i64, arguments[1], result, condition, {}, {}, i + 5);
      control->JumpConditional(c, qi::Operation::JumpEqual, flag, target, {}, i + 6);
      operations->Cast(c, i64, i32, result, narrow, castLabels, {}, i + 7);
    }
    lowering->Epilogue(c, {}, "f", "", kInstructions);
    failures->InsertPendingGuardStubs(c);
    failures->InsertReasonTrampolines(c);
    benchmark::DoNotOptimize(c.Unit().InstructionCount());
    state.PauseTiming();
    // Freed by hand while the timer is paused; left to the end of the scope, the destructor would
    // run after ResumeTiming and be measured.
    context.reset();
    state.ResumeTiming();
  }
  // Items are the intermediate instructions of the loop, so the time of the prologue, epilogue and
  // stubs is spread over them.
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_LowerFunction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
