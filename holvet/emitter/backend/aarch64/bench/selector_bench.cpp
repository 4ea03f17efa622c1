// Lowers one function of quarvel instructions (calls with three arguments and their results,
// transport moves at near and far offsets, guards, checked adds, comparisons, conditional jumps and
// casts, a ninth each) through the AArch64 fake context, and the same mix through the x86-64 one,
// at 100,000 and 10,000 instructions. The AArch64 runs report, as counters, their time over the
// x86-64 run's of the same size and the 100,000-instruction run's time over the 10,000-instruction
// one's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "holvet/emitter/backend/aarch64/testing/context.h"
#include "holvet/emitter/backend/x86_64/testing/context.h"
#include "ostel/typesystem/typesystem.h"

namespace {

namespace be = holvet::emitter::backend;
namespace arm = holvet::emitter::backend::aarch64;
namespace x86 = holvet::emitter::backend::x86_64;
namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;

// One target's names: the argument and result registers of the callee, the frame base, a scratch
// register for the copies, and the guard's branch.
struct TargetNames {
  const char* arguments[3];
  const char* result;
  const char* resultHome;
  const char* frame;
  const char* scratch;
  const char* guard;
};

constexpr TargetNames kArm{{"x0", "x1", "x2"}, "x0", "x19", "x29", "x9", "b.vc"};
constexpr TargetNames kX86{{"rdi", "rsi", "rdx"}, "rax", "rbx", "rbp", "r10", "jno"};

// One target's lowerings.
struct Lowerings {
  std::unique_ptr<be::Transport> transport;
  std::unique_ptr<be::FunctionLowering> functions;
  std::unique_ptr<be::RuntimeFailureLowering> failures;
  std::unique_ptr<be::OperationLowering> operations;
  std::unique_ptr<be::ControlLowering> control;
};

template <class Context>
void Lower(benchmark::State& state, const TargetNames& names, Lowerings& l, const ts::TypeRegistry& registry,
           const ts::TypeDescriptor* type, std::int64_t count, std::function<std::unique_ptr<Context>()> make) {
  be::FunctionLowering& lowering = *l.functions;
  be::Transport& transport = *l.transport;
  be::RuntimeFailureLowering& failures = *l.failures;
  const ts::TypeDescriptor* i64 = registry.BuiltInDataType("int64");
  const ts::TypeDescriptor* i32 = registry.BuiltInDataType("int32");
  const ts::TypeDescriptor* logical = registry.BuiltInDataType("bool");
  const ts::TypeDescriptor* procedure =
      ts::NewFunctionTypeDescriptor(registry.Arena(), {}, nullptr, false, ts::DataTypeOrigin::Vorn, registry.Abi());
  // The names and labels the emitter would hand over from its own records, made once, so the timed
  // loop measures the lowerings rather than the making of their argument texts.
  const std::string callee = "g", none, target = "f", flag = "b";
  const be::Register scratch(names.scratch), frame(names.frame);
  const be::OperationCode guard(names.guard);
  const be::Labels arithmeticLabels = {"1", "2", "3"}, castLabels = {"0", "1", "2", "3"};
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Context> context = make();
    Context& c = *context;
    auto symbol = qi::NewSymbol("g", qi::EntryKind::Function, type);
    holvet::placement::FunctionPlacement& g = c.AddFunction("g");
    for (int i = 0; i < 3; ++i) {
      std::string p = "g.p" + std::to_string(i);
      symbol->Content()->Function->ParameterNames.push_back(p);
      c.Symbols().Insert(p, qi::NewSymbol(p, qi::EntryKind::Parameter, i64));
      g.parameterCallerLocation[p].Register = holvet::placement::RegisterSlot{names.arguments[i]};
    }
    g.activationRecord.returnLocation.RegisterSet = holvet::placement::ReturnRegisterSet{{names.result}};
    c.Symbols().Insert("g", symbol);
    holvet::placement::FunctionPlacement& f = c.AddFunction("f");
    f.activationRecord.activationRecordStart = 8192;
    f.activationRecord.parameterHomeStart = 16;
    f.activationRecord.staticLinkStart = 8;
    c.Symbols().Insert("f", qi::NewSymbol("f", qi::EntryKind::Procedure, procedure));
    std::vector<const qi::Address*> arguments;
    for (int i = 0; i < 3; ++i) {
      std::string t = "a" + std::to_string(i);
      c.SetTemporaryHome(t, be::testing::Slot(-24 - 8 * i, names.frame));
      arguments.push_back(qi::NewTemporaryAddress(c.Symbols().Memory(), t, i64));
    }
    c.SetTemporaryHome("r", be::testing::InRegister(names.resultHome));
    const qi::Address* result = qi::NewTemporaryAddress(c.Symbols().Memory(), "r", i64);
    c.SetTemporaryHome("b", be::testing::Slot(-56, names.frame));
    const qi::Address* condition = qi::NewTemporaryAddress(c.Symbols().Memory(), "b", logical);
    const qi::Address* narrow = qi::NewTemporaryAddress(c.Symbols().Memory(), "b", i32);
    c.Checked = true;
    state.ResumeTiming();
    lowering.Prologue(c, 1, {"f"}, "f", true, 0);
    for (std::int64_t i = 0; i < count; i += 9) {
      lowering.CallFunction(c, callee, none, arguments, 0, {}, i);
      lowering.StoreReturnVariable(c, callee, none, result, {}, i + 1);
      transport.CopyPhysicalScalarBetweenMemoryLocations(c, i64, scratch, frame, -48, frame, -24, {}, std::nullopt,
                                                         i + 2);
      transport.CopyPhysicalScalarBetweenMemoryLocations(c, i64, scratch, frame, -6000, frame, -4400, {},
                                                         std::nullopt, i + 3);
      failures.FailureIfConditionNotMet(c, guard, be::FailureReason::SignedArithmeticOverflow, i + 4);
      l.operations->Arithmetic(c, qi::Operation::Add, i64, arguments[0], arguments[1], result, arithmeticLabels, {},
                               i + 5);
      l.operations->Comparison(c, qi::Operation::Less, i64, arguments[1], result, condition, {}, {}, i + 6);
      l.control->JumpConditional(c, qi::Operation::JumpEqual, flag, target, {}, i + 7);
      l.operations->Cast(c, i64, i32, result, narrow, castLabels, {}, i + 8);
    }
    c.Checked = false;
    lowering.Epilogue(c, {}, "f", "", count);
    failures.InsertPendingGuardStubs(c);
    failures.InsertReasonTrampolines(c);
    benchmark::DoNotOptimize(c.Unit().InstructionCount());
    state.PauseTiming();
    // The machine instructions the run appended: the targets' sequences differ in length.
    state.counters["instructions"] = static_cast<double>(c.Unit().InstructionCount());
    context.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

const ts::TypeDescriptor* CalleeType(const ts::TypeRegistry& registry) {
  const ts::TypeDescriptor* i64 = registry.BuiltInDataType("int64");
  ts::FunctionParameters parameters;
  for (int i = 0; i < 3; ++i) parameters.push_back(ts::NewFunctionParameter(registry.Arena(), i64, {}));
  return ts::NewFunctionTypeDescriptor(registry.Arena(), parameters, i64, false, ts::DataTypeOrigin::Vorn,
                                       registry.Abi());
}

void BM_AArch64(benchmark::State& state) {
  arm::Initialize();
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64,
                                      ostel::platform::StringEncoding::Utf8);
  Lowerings l;
  l.transport = arm::NewTransport(registry.get());
  l.functions = arm::NewFunctionLowering(l.transport.get(), registry.get());
  l.failures = arm::NewRuntimeFailureLowering();
  l.operations = arm::NewOperationLowering();
  l.control = arm::NewControlLowering();
  const ts::TypeRegistry& r = *registry;
  Lower<arm::testing::FakeContext>(state, kArm, l, r, CalleeType(r),
                                   state.range(0), [&r] {
                                     return std::make_unique<arm::testing::FakeContext>(r, arm::testing::ContextOptions{});
                                   });
}

void BM_X86_64(benchmark::State& state) {
  x86::Initialize();
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  Lowerings l;
  l.transport = x86::NewTransport(registry.get());
  l.functions = x86::NewFunctionLowering(l.transport.get(), registry.get());
  l.failures = x86::NewRuntimeFailureLowering();
  l.operations = x86::NewOperationLowering();
  l.control = x86::NewControlLowering();
  const ts::TypeRegistry& r = *registry;
  Lower<x86::testing::FakeContext>(state, kX86, l, r, CalleeType(r),
                                   state.range(0), [&r] {
                                     return std::make_unique<x86::testing::FakeContext>(r, x86::testing::ContextOptions{});
                                   });
}

BENCHMARK(BM_X86_64)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AArch64)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The ratios the aims are stated in, from the runs above: each run's mean time per iteration by
// name, and the quotients printed once all have run.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto at = [&](const char* name) {
      auto it = times_.find(name);
      return it == times_.end() ? 0.0 : it->second;
    };
    const double arm100 = at("BM_AArch64/100000"), arm10 = at("BM_AArch64/10000"), x86100 = at("BM_X86_64/100000");
    if (arm100 > 0 && x86100 > 0) std::printf("AArch64 / x86-64 at 100,000 instructions: %.2f (aim: at most 1.5)\n", arm100 / x86100);
    if (arm100 > 0 && arm10 > 0) std::printf("AArch64 100,000 / 10,000 instructions: %.2f (aim: at most 11)\n", arm100 / arm10);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
