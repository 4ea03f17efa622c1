// Lowers one function of quarvel instructions (calls with three arguments and their results,
// transport moves at near and far offsets, guards, checked adds, comparisons, conditional jumps and
// casts, a ninth each) through the AArch64 fake context, and the same mix through the x86-64 one,
// at 100,000 and 10,000 instructions; and one of 100,000 storage and runtime instructions (element
// loads through a guarded pointer, field stores, set membership tests, bounds checks and checked
// heap allocations, a fifth each) on both. Once all have run it prints the AArch64 times over the
// x86-64 ones of the same mix and size, and the 100,000-instruction run's time over the
// 10,000-instruction one's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "holvet/emitter/backend/aarch64/testing/context.h"
#include "holvet/emitter/backend/x86_64/testing/context.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/set.h"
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

// The result home is a register the calling convention preserves across calls, x19 here and rbx
// below, and both guard branches, b.vc and jno, are taken when there was no signed overflow, so
// the two targets are given matching work.
constexpr TargetNames kArm{{"x0", "x1", "x2"}, "x0", "x19", "x29", "x9", "b.vc"};
constexpr TargetNames kX86{{"rdi", "rsi", "rdx"}, "rax", "rbx", "rbp", "r10", "jno"};

// One target's lowerings.
struct Lowerings {
  // Function and storage lowerings are made from a raw pointer to this transport. As the first
  // member it is destroyed last, and moving the struct does not move the object pointed to.
  std::unique_ptr<be::Transport> transport;
  std::unique_ptr<be::FunctionLowering> functions;
  std::unique_ptr<be::RuntimeFailureLowering> failures;
  std::unique_ptr<be::OperationLowering> operations;
  std::unique_ptr<be::ControlLowering> control;
  std::unique_ptr<be::StorageLowering> storage;
  std::unique_ptr<be::BitSequenceLowering> bits;
};

template <class Target>
Lowerings MakeLowerings(const ts::TypeRegistry* registry) {
  // The target is initialized before any of its lowerings is made, and the transport comes before
  // the two that take it.
  Target::Initialize();
  Lowerings l;
  l.transport = Target::NewTransport(registry);
  l.functions = Target::NewFunctionLowering(l.transport.get(), registry);
  l.failures = Target::NewRuntimeFailureLowering();
  l.operations = Target::NewOperationLowering();
  l.control = Target::NewControlLowering();
  l.storage = Target::NewStorageLowering(l.transport.get());
  l.bits = Target::NewBitSequenceLowering();
  return l;
}
// Gives the target's free functions one common set of names, so that MakeLowerings can be written
// once and pick the target by its template argument.
struct Arm {
  static void Initialize() { arm::Initialize(); }
  static auto NewTransport(const ts::TypeRegistry* r) { return arm::NewTransport(r); }
  static auto NewFunctionLowering(be::Transport* t, const ts::TypeRegistry* r) { return arm::NewFunctionLowering(t, r); }
  static auto NewRuntimeFailureLowering() { return arm::NewRuntimeFailureLowering(); }
  static auto NewOperationLowering() { return arm::NewOperationLowering(); }
  static auto NewControlLowering() { return arm::NewControlLowering(); }
  static auto NewStorageLowering(be::Transport* t) { return arm::NewStorageLowering(t); }
  static auto NewBitSequenceLowering() { return arm::NewBitSequenceLowering(); }
};
struct X86 {
  static void Initialize() { x86::Initialize(); }
  static auto NewTransport(const ts::TypeRegistry* r) { return x86::NewTransport(r); }
  static auto NewFunctionLowering(be::Transport* t, const ts::TypeRegistry* r) { return x86::NewFunctionLowering(t, r); }
  static auto NewRuntimeFailureLowering() { return x86::NewRuntimeFailureLowering(); }
  static auto NewOperationLowering() { return x86::NewOperationLowering(); }
  static auto NewControlLowering() { return x86::NewControlLowering(); }
  static auto NewStorageLowering(be::Transport* t) { return x86::NewStorageLowering(t); }
  static auto NewBitSequenceLowering() { return x86::NewBitSequenceLowering(); }
};

template <class Context>
void Lower(benchmark::State& state, const TargetNames& names, Lowerings& l, const ts::TypeRegistry& registry,
           const ts::TypeDescriptor* type, std::int64_t count, std::function<std::unique_ptr<Context>()> make) {
  // Everything up to the loop is set up once and shared by the iterations; each iteration then
  // builds its own context, so code appended by one run does not grow the unit of the next.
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
    // Building the context, symbols and homes is left out of the time, which covers only the
    // lowering from the prologue to the failure code.
    state.PauseTiming();
    std::unique_ptr<Context> context = make();
    Context& c = *context;
    auto symbol = qi::NewSymbol("g", qi::EntryKind::Function, type);
    holvet::placement::FunctionPlacement& g = c.AddFunction("g");
    for (int i = 0; i < 3; ++i) {
      std::string p = "g.p" + std::to_string(i);
      symbol->Content()->Function->ParameterNames.push_back(p);
      c.Symbols().Insert(p, qi::NewSymbol(p, qi::EntryKind::Parameter, i64));
      // Each parameter of g is tied to the register it is passed in, so the three arguments, which
      // live in frame slots, have to be moved into registers at every call.
      g.parameterCallerLocation[p].Register = holvet::placement::RegisterSlot{names.arguments[i]};
    }
    g.activationRecord.returnLocation.RegisterSet = holvet::placement::ReturnRegisterSet{{names.result}};
    c.Symbols().Insert("g", symbol);
    holvet::placement::FunctionPlacement& f = c.AddFunction("f");
    // Larger than the deepest frame offset used below, 6000.
    f.activationRecord.activationRecordStart = 8192;
    f.activationRecord.parameterHomeStart = 16;
    f.activationRecord.staticLinkStart = 8;
    c.Symbols().Insert("f", qi::NewSymbol("f", qi::EntryKind::Procedure, procedure));
    std::vector<const qi::Address*> arguments;
    for (int i = 0; i < 3; ++i) {
      std::string t = "a" + std::to_string(i);
      // The three arguments take the slots at -24, -32 and -40.
      c.SetTemporaryHome(t, be::testing::Slot(-24 - 8 * i, names.frame));
      arguments.push_back(qi::NewTemporaryAddress(c.Symbols().Memory(), t, i64));
    }
    c.SetTemporaryHome("r", be::testing::InRegister(names.resultHome));
    const qi::Address* result = qi::NewTemporaryAddress(c.Symbols().Memory(), "r", i64);
    c.SetTemporaryHome("b", be::testing::Slot(-56, names.frame));
    const qi::Address* condition = qi::NewTemporaryAddress(c.Symbols().Memory(), "b", logical);
    // A second view of temporary b, as an int32 instead of a bool. In each round the comparison
    // writes b, the jump tests it, and only then does the cast overwrite it, so those three must
    // stay in this order.
    const qi::Address* narrow = qi::NewTemporaryAddress(c.Symbols().Memory(), "b", i32);
    // With this set the add brings its overflow check along, which is part of what is measured.
    c.Checked = true;
    state.ResumeTiming();
    lowering.Prologue(c, 1, {"f"}, "f", true, 0);
    // Each round lowers nine instructions numbered i to i + 8, and the last round is always
    // completed: a count of 10,000 takes 1,112 rounds, which is 10,008 instructions, and 100,000
    // takes 11,112, which is 100,008.
    for (std::int64_t i = 0; i < count; i += 9) {
      lowering.CallFunction(c, callee, none, arguments, 0, {}, i);
      lowering.StoreReturnVariable(c, callee, none, result, {}, i + 1);
      transport.CopyPhysicalScalarBetweenMemoryLocations(c, i64, scratch, frame, -48, frame, -24, {}, std::nullopt,
                                                         i + 2);
      // The far offsets lie outside the -256 to 255 range of an AArch64 load or store with a
      // signed unscaled offset, so they exercise a longer addressing path than the near pair
      // above. On x86-64 a 32-bit displacement covers both.
      transport.CopyPhysicalScalarBetweenMemoryLocations(c, i64, scratch, frame, -6000, frame, -4400, {},
                                                         std::nullopt, i + 3);
      failures.FailureIfConditionNotMet(c, guard, be::FailureReason::SignedArithmeticOverflow, i + 4);
      l.operations->Arithmetic(c, qi::Operation::Add, i64, arguments[0], arguments[1], result, arithmeticLabels, {},
                               i + 5);
      l.operations->Comparison(c, qi::Operation::Less, i64, arguments[1], result, condition, {}, {}, i + 6);
      l.control->JumpConditional(c, qi::Operation::JumpEqual, flag, target, {}, i + 7);
      l.operations->Cast(c, i64, i32, result, narrow, castLabels, {}, i + 8);
    }
    // Checks are switched off for the epilogue only after the last round; a fresh context turns
    // them on again in the next iteration.
    c.Checked = false;
    lowering.Epilogue(c, {}, "f", "", count);
    // The code for failed guards is inserted while the clock still runs, so its cost counts toward
    // the lowering.
    failures.InsertPendingGuardStubs(c);
    failures.InsertReasonTrampolines(c);
    // Keeps the compiler from treating the lowering's result as unused.
    benchmark::DoNotOptimize(c.Unit().InstructionCount());
    state.PauseTiming();
    // The machine instructions the run appended: the targets' sequences differ in length.
    state.counters["instructions"] = static_cast<double>(c.Unit().InstructionCount());
    // The context is released while the clock is stopped, since freeing a large unit is not
    // lowering.
    context.reset();
    // The timer must run again before the iteration ends, because the next one begins by pausing
    // it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Three int64 parameters and an int64 result, matching the three argument registers and the one
// result register that Lower sets up for g.
const ts::TypeDescriptor* CalleeType(const ts::TypeRegistry& registry) {
  const ts::TypeDescriptor* i64 = registry.BuiltInDataType("int64");
  ts::FunctionParameters parameters;
  for (int i = 0; i < 3; ++i) parameters.push_back(ts::NewFunctionParameter(registry.Arena(), i64, {}));
  return ts::NewFunctionTypeDescriptor(registry.Arena(), parameters, i64, false, ts::DataTypeOrigin::Vorn,
                                       registry.Abi());
}

void BM_AArch64(benchmark::State& state) {
  // The registry is declared first so that it outlives the lowerings and contexts that refer to
  // it. It is made for the same ABI as the target, and its creation lies outside the timed loop.
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64,
                                      ostel::platform::StringEncoding::Utf8);
  Lowerings l = MakeLowerings<Arm>(registry.get());
  const ts::TypeRegistry& r = *registry;
  Lower<arm::testing::FakeContext>(state, kArm, l, r, CalleeType(r),
                                   state.range(0), [&r] {
                                     // Called once per iteration by Lower, while the clock is
                                     // stopped.
                                     return std::make_unique<arm::testing::FakeContext>(r, arm::testing::ContextOptions{});
                                   });
}

void BM_X86_64(benchmark::State& state) {
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  Lowerings l = MakeLowerings<X86>(registry.get());
  const ts::TypeRegistry& r = *registry;
  Lower<x86::testing::FakeContext>(state, kX86, l, r, CalleeType(r),
                                   state.range(0), [&r] {
                                     return std::make_unique<x86::testing::FakeContext>(r, x86::testing::ContextOptions{});
                                   });
}

// The storage and runtime mix: an element of an array reached through a guarded pointer loaded,
// a record field stored, a set member tested, a bounds check and a checked allocation.
template <class Context>
void LowerStorage(benchmark::State& state, const TargetNames& names, Lowerings& l, const ts::TypeRegistry& registry,
                  std::function<std::unique_ptr<Context>()> make) {
  // A multiple of five, so the loop makes exactly 20,000 rounds and the item count is exact.
  constexpr int kStorageInstructions = 100000;
  const ts::TypeDescriptor* i64 = registry.BuiltInDataType("int64");
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = i64;
  // With a lower bound of 1 and 16 elements the valid indices are 1 to 16, so the element's
  // address has to allow for a bound that is not zero.
  dimension.LowerBound = 1;
  dimension.Size = 16;
  const ts::TypeDescriptor* array = ts::NewArrayTypeDescriptorWithDimensions(
      registry.Arena(), "A", i64, false, ts::DataTypeOrigin::Vorn, registry.Abi(), {dimension});
  const ts::TypeDescriptor* pointer =
      ts::NewPointerTypeDescriptor(registry.Arena(), array, ts::DataTypeOrigin::Vorn, registry.Abi());
  std::vector<ts::StructureField*> fields = {ts::NewStructureField(registry.Arena(), "a", i64),
                                             ts::NewStructureField(registry.Arena(), "b", i64)};
  const ts::TypeDescriptor* record = ts::NewStructureTypeDescriptor(registry.Arena(), "R", fields, false,
                                                                    ts::DataTypeOrigin::Vorn, registry.Abi());
  (void)record->Size();
  const auto* recordFields = ts::AsInterface<ts::StructureTypeDescriptor>(record);
  // The set covers 256 values; at one bit each that is 32 bytes, which is the space between s at
  // -96 and t at -64 below.
  be::BitSequenceType set =
      ts::NewSetTypeDescriptor(registry.Arena(), "S", i64, 0, 255, ts::DataTypeOrigin::Vorn, registry.Abi());
  qi::Address element;
  element.Name = "p";
  element.Variant = qi::Variant::Variable;
  element.DataType = pointer;
  // Variable p holds a pointer, so the address goes through it first and then to one element, with
  // the index supplied by name when the load is lowered.
  element.Modifier = qi::MemoryModifier::Indirect;
  element.Projection = qi::NewArrayElementProjection(i64, 1);
  qi::Address field;
  field.Name = "v";
  field.Variant = qi::Variant::Variable;
  field.DataType = record;
  // The second field is chosen, so the store goes past the start of the record.
  field.Projection = qi::NewFieldPathProjection({recordFields->Fields()[1]});
  // These strings name the homes set in each iteration below and must match them; the lowerings
  // here take most operands by name rather than as addresses.
  const std::string loaded = "t", position = "i", members = "s", found = "b", cell = "cell", none;
  const be::Labels allocationLabels = {"a"};
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Context> context = make();
    Context& c = *context;
    // Stays on for the whole run: this mix has no prologue or epilogue, only the instructions and
    // their failure code.
    c.Checked = true;
    c.SetVariableHome("p", be::testing::Slot(-16, names.frame));
    // The record of two int64 fields fills -48 to -32, so it overlaps neither i at -56 nor p at
    // -16.
    c.SetVariableHome("v", be::testing::Slot(-48, names.frame));
    c.SetTemporaryHome("i", be::testing::Slot(-56, names.frame));
    c.SetTemporaryHome("t", be::testing::Slot(-64, names.frame));
    c.SetTemporaryHome("s", be::testing::Slot(-96, names.frame));
    c.SetTemporaryHome("b", be::testing::InRegister(names.resultHome));
    c.SetTemporaryHome("cell", be::testing::Slot(-104, names.frame));
    c.Symbols().Insert("i", qi::NewSymbol("i", qi::EntryKind::Temporary, i64));
    state.ResumeTiming();
    // One round is five instructions. The load puts its element in t, and the store then writes t
    // into the record; i serves as the array index, the set member and the value checked against
    // the bound.
    for (int i = 0; i < kStorageInstructions; i += 5) {
      l.storage->LoadNamedStorage(c, &element, loaded, position, i64, {}, i);
      l.storage->StoreNamedStorage(c, loaded, &field, none, nullptr, {}, i + 1);
      l.bits->BitTestOne(c, set, members, position, found, {}, i + 2);
      l.operations->BoundsCheck(c, position, 16, none, {}, i + 3);
      // Asks for 128 bytes and names cell as the destination; the one label supplied is for the
      // lowering's internal use.
      l.operations->Allocate(c, pointer, 128, cell, allocationLabels, {}, i + 4);
    }
    l.failures->InsertPendingGuardStubs(c);
    l.failures->InsertReasonTrampolines(c);
    benchmark::DoNotOptimize(c.Unit().InstructionCount());
    state.PauseTiming();
    state.counters["instructions"] = static_cast<double>(c.Unit().InstructionCount());
    context.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStorageInstructions);
}

// Takes no size argument, as LowerStorage fixes its own count, so the reported name carries no
// "/size" ending.
void BM_AArch64Storage(benchmark::State& state) {
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64,
                                      ostel::platform::StringEncoding::Utf8);
  Lowerings l = MakeLowerings<Arm>(registry.get());
  const ts::TypeRegistry& r = *registry;
  LowerStorage<arm::testing::FakeContext>(state, kArm, l, r, [&r] {
    return std::make_unique<arm::testing::FakeContext>(r, arm::testing::ContextOptions{});
  });
}

void BM_X86_64Storage(benchmark::State& state) {
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  Lowerings l = MakeLowerings<X86>(registry.get());
  const ts::TypeRegistry& r = *registry;
  LowerStorage<x86::testing::FakeContext>(state, kX86, l, r, [&r] {
    return std::make_unique<x86::testing::FakeContext>(r, x86::testing::ContextOptions{});
  });
}

// The reporter finds its times by the names these lines produce, such as "BM_AArch64/100000".
// Renaming a function or changing a size here means changing the lookups in Finalize, or the ratio
// is silently not printed. All use the same time unit, so the quotients need no conversion.
BENCHMARK(BM_X86_64)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AArch64)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X86_64Storage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AArch64Storage)->Unit(benchmark::kMillisecond);

// The ratios the aims are stated in, from the runs above: each run's mean time per iteration by
// name, and the quotients printed once all have run.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  // The usual console table is printed first, then the times are gathered for Finalize.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Skips aggregate rows such as the mean or median of repetitions, and runs without an
      // iteration, which have no time per iteration.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // Wall-clock time per iteration in the benchmark's unit. With repetitions the last run of
        // a name replaces the earlier ones.
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark that did not run, for instance because of a filter on the command line, gives 0.
    // The tests below then drop its line, which also keeps a zero out of the divisor.
    auto at = [&](const char* name) {
      auto it = times_.find(name);
      return it == times_.end() ? 0.0 : it->second;
    };
    const double arm100 = at("BM_AArch64/100000"), arm10 = at("BM_AArch64/10000"), x86100 = at("BM_X86_64/100000");
    if (arm100 > 0 && x86100 > 0) std::printf("AArch64 / x86-64 at 100,000 instructions: %.2f (aim: at most 1.5)\n", arm100 / x86100);
    // Ten times the instructions at a steady cost each would give 10, so an aim of 11 leaves a
    // tenth for growth faster than linear.
    if (arm100 > 0 && arm10 > 0) std::printf("AArch64 100,000 / 10,000 instructions: %.2f (aim: at most 11)\n", arm100 / arm10);
    const double armStorage = at("BM_AArch64Storage"), x86Storage = at("BM_X86_64Storage");
    if (armStorage > 0 && x86Storage > 0) {
      std::printf("AArch64 / x86-64, storage and runtime mix: %.2f (aim: at most 1.5)\n", armStorage / x86Storage);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of the arguments, so whatever is left for the next line is
  // unknown and ends the program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // Passing the reporter puts it in place of the default console one; the library calls its
  // Finalize after the last benchmark, which is when the ratios appear.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
