// Printing a unit of 1,000,000 instructions (every operand kind, a tenth of them labelled, one in
// twenty with a ".loc" row) into a counting buffer, label localisation and the name check included;
// in the same run a unit of the same shape through the x86-64 model (Intel syntax), and the
// AArch64 unit at a tenth of the size. The counters give the AArch64/x86-64 ratio and the ratio of
// the large to the small print.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ostream>

#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/x86_64/bench/print_unit.h"

namespace {

namespace a64 = holvet::emitter::aarch64;
namespace x64 = holvet::emitter::x86_64;
namespace elf = holvet::emitter::elf;
using Op = a64::OperationCode;
using R = a64::Register;
using x64::bench::CountingBuffer;

a64::AssemblyCodeUnitPtr MakeUnit(int instructions) {
  a64::AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = ostel::platform::OutputKind::Library;
  c.OutputCompilationKind = ostel::platform::OutputKind::Library;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Arm64,
                      ostel::platform::InstructionProfile::AArch64_V8, ostel::platform::StringEncoding::Utf8,
                      ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};
  c.DriverDisplayName = "bench";
  a64::AssemblyCodeUnitPtr unit = a64::NewAssemblyCodeUnit(c);
  for (int i = 0; i < instructions; ++i) {
    std::vector<std::string> labels;
    if (i % 10 == 0) labels.push_back("block." + std::to_string(i));
    a64::Instruction* made = nullptr;
    switch (i % 5) {
      case 0:
        made = unit->Append(Op::Ldr, std::move(labels), i, a64::NewRegisterOperand(R::X0),
                            a64::NewMemoryOperand(R::X29, a64::OperandSize::Bits64, std::int32_t{-8 * (i % 64 + 1)}));
        break;
      case 1:
        made = unit->Append(Op::Add, std::move(labels), i, a64::NewRegisterOperand(R::X0),
                            a64::NewRegisterOperand(R::X0), a64::NewImmediateOperand(elf::Value(std::int32_t{i % 1000})));
        break;
      case 2:
        made = unit->Append(Op::Str, std::move(labels), i, a64::NewRegisterOperand(R::X2),
                            a64::NewIndexedMemoryOperand(R::X1, R::X3, 8, a64::OperandSize::Bits64));
        break;
      case 3:
        made = unit->Append(Op::BNe, std::move(labels), i, a64::NewLabelOperand("block." + std::to_string(i / 10 * 10)));
        break;
      default:
        made = unit->Append(Op::Ldr, std::move(labels), i, a64::NewRegisterOperand(R::D1),
                            a64::NewMemoryOperand(R::X9, a64::OperandSize::Bits64, std::string("constant"),
                                                  elf::Relocation::PageLo));
        break;
    }
    if (i % 20 == 0) {
      made->AppendDirective(std::make_shared<elf::Directive>(elf::NewLocation(1, i / 20 + 1, 5, elf::Debugger::None)));
    }
  }
  return unit;
}

// The milliseconds one print of the unit takes.
template <class Unit>
double PrintMilliseconds(Unit& unit) {
  CountingBuffer buffer;
  std::ostream out(&buffer);
  const auto start = std::chrono::steady_clock::now();
  if (unit.Print(out)) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_Print(benchmark::State& state) {
  const int instructions = static_cast<int>(state.range(0));
  x64::bench::TimePrints(state, [instructions] { return MakeUnit(instructions); });
}
BENCHMARK(BM_Print)->Arg(100000)->Arg(1000000)->ArgNames({"instructions"})->Unit(benchmark::kMillisecond)->Iterations(3);

// Each round prints a fresh AArch64 and x86-64 unit of a million instructions and one of each of a
// tenth of that, one after the other, so the ratios compare prints made under the same load;
// the counters are the means over the rounds.
void BM_Ratios(benchmark::State& state) {
  double aarch64 = 0, x86 = 0, small = 0, x86Small = 0;
  int rounds = 0;
  for (auto _ : state) {
    a64::AssemblyCodeUnitPtr large = MakeUnit(1000000);
    x64::AssemblyCodeUnitPtr other = x64::bench::MakeUnit(ostel::platform::AssemblySyntax::Intel, 1000000);
    a64::AssemblyCodeUnitPtr tenth = MakeUnit(100000);
    x64::AssemblyCodeUnitPtr otherTenth = x64::bench::MakeUnit(ostel::platform::AssemblySyntax::Intel, 100000);
    aarch64 += PrintMilliseconds(*large);
    x86 += PrintMilliseconds(*other);
    small += PrintMilliseconds(*tenth);
    x86Small += PrintMilliseconds(*otherTenth);
    ++rounds;
  }
  state.counters["aarch64_ms"] = aarch64 / rounds;
  state.counters["x86_64_ms"] = x86 / rounds;
  state.counters["aarch64_over_x86_64"] = aarch64 / x86;
  state.counters["million_over_100k"] = aarch64 / small;
  // The same for the x86-64 model, for comparison: how much of the growth is the memory's.
  state.counters["x86_64_million_over_100k"] = x86 / x86Small;
}
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
