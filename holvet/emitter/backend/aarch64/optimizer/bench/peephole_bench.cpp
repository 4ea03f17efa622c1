// The AArch64 peephole optimizer with one worker: a unit of 1,000,000 selector-shaped instructions
// in 5,000 functions of 20 blocks against printing the same unit, and one function with a guard
// branch every 8 instructions and a frame-slot store every 4 at 200,000 instructions against
// 20,000 (a linear optimizer gives about 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ostream>

#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"
#include "holvet/emitter/x86_64/bench/print_unit.h"

namespace {

namespace a64 = holvet::emitter::aarch64;
namespace elf = holvet::emitter::elf;
namespace opt = holvet::emitter::backend::aarch64::optimizer;
using holvet::emitter::backend::BlockRanges;
using Op = a64::OperationCode;
using R = a64::Register;
using Size = a64::OperandSize;

// Every block's function by a table; no slot's address is taken and every register is live out.
class benchFacts final : public holvet::emitter::backend::OptimizationFacts {
 public:
  std::vector<std::string> functionOfBlock;
  bool FrameSlotAddressTaken(std::int64_t, std::int64_t, std::int64_t,
                             const holvet::emitter::backend::Register&) const override {
    return false;
  }
  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    if (block < 0 || block >= static_cast<std::int64_t>(functionOfBlock.size())) return {"", false};
    return {functionOfBlock[static_cast<std::size_t>(block)], true};
  }
  bool LiveOutBlock(std::int64_t, const std::string&) const override { return true; }
  bool RegisterLiveOutBlock(std::int64_t, const holvet::emitter::backend::Register&) const override { return true; }
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t, std::int64_t,
                                                   const holvet::emitter::backend::Register&) const override {
    return {"", false};
  }
};

struct benchUnit {
  a64::AssemblyCodeUnitPtr unit;
  BlockRanges blocks;
  benchFacts facts;
  std::int64_t count = 0;

  benchUnit() {
    a64::AssemblyCodeUnitConfiguration c;
    c.OutputBinaryKind = ostel::platform::OutputKind::Library;
    c.OutputCompilationKind = ostel::platform::OutputKind::Library;
    c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Arm64,
                        ostel::platform::InstructionProfile::AArch64_V8, ostel::platform::StringEncoding::Utf8,
                        ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};
    c.DriverDisplayName = "bench";
    unit = a64::NewAssemblyCodeUnit(c);
  }

  template <class... Operands>
  void Add(Op op, std::vector<std::string> labels, Operands... operands) {
    unit->Append(op, std::move(labels), -1, std::move(operands)...);
    ++count;
  }
  void StartBlock(const std::string& function) {
    if (!facts.functionOfBlock.empty()) blocks.back().Range.LastIdx = count - 1;
    blocks.push_back({static_cast<std::int64_t>(facts.functionOfBlock.size()), {count, count}});
    facts.functionOfBlock.push_back(function);
  }
  void Finish() { blocks.back().Range.LastIdx = count - 1; }
};

a64::OperandPtr Reg(R r) { return a64::NewRegisterOperand(r); }
a64::OperandPtr Slot(std::int32_t offset, Size size = Size::Bits64) {
  return a64::NewMemoryOperand(R::X29, size, offset);
}
a64::OperandPtr Imm(std::int64_t v) { return a64::NewImmediateOperand(elf::Value(v)); }
a64::OperandPtr Label(const std::string& l) { return a64::NewLabelOperand(l); }

// The selector's shapes: a slot stored and reloaded, a constant materialised and added, a value
// copied through a scratch register, a compare and a guard, ten instructions a block.
void SelectorBlock(benchUnit& u, const std::string& f, int b, bool last) {
  const std::string head = f + ".L" + std::to_string(b);
  const std::int32_t slot = -16 - 8 * (b % 6);
  u.Add(Op::Str, {head}, Reg(R::X0), Slot(slot));
  u.Add(Op::Ldr, {}, Reg(R::X9), Slot(slot));
  u.Add(Op::Movz, {}, Reg(R::X10), Imm(b % 100));
  u.Add(Op::Add, {}, Reg(R::X9), Reg(R::X9), Reg(R::X10));
  u.Add(Op::Mov, {}, Reg(R::X11), Reg(R::X9));
  u.Add(Op::Str, {}, Reg(R::X11), Slot(slot - 8));
  u.Add(Op::Ldr, {}, Reg(R::X0), Slot(slot - 8));
  u.Add(Op::Cmp, {}, Reg(R::X0), Imm(7));
  u.Add(Op::BVs, {}, Label("guard.cold." + f + std::to_string(b)));
  if (last) {
    u.Add(Op::Ret, {});
  } else {
    u.Add(Op::BNe, {}, Label(f + ".L" + std::to_string(b + 1)));
  }
}

benchUnit SelectorShapedUnit(int functions, int blocks) {
  benchUnit u;
  for (int k = 0; k < functions; ++k) {
    const std::string f = "f" + std::to_string(k);
    for (int b = 0; b < blocks; ++b) {
      u.StartBlock(f);
      SelectorBlock(u, f, b, b + 1 == blocks);
    }
  }
  u.Finish();
  return u;
}

// One function: a slot store every 4 instructions and a guard every 8, blocks of 64.
benchUnit GuardedFunction(int instructions) {
  benchUnit u;
  for (int k = 0; k < instructions; ++k) {
    if (k % 64 == 0) u.StartBlock("g");
    if (k % 8 == 7) {
      u.Add(Op::BVs, {}, Label("guard.cold." + std::to_string(k)));
    } else if (k % 4 == 3) {
      u.Add(Op::Str, {}, Reg(R::X1), Slot(-16 - 8 * (k % 16)));
    } else if (k % 4 == 1) {
      u.Add(Op::Add, {}, Reg(R::X2), Reg(R::X2), Imm(1));
    } else {
      u.Add(Op::Mov, {}, Reg(R::X3), Reg(R::X2));
    }
  }
  u.Add(Op::Ret, {});
  // The stubs, carrying the labels the guards name, after the function's return.
  for (int k = 7; k < instructions; k += 8) {
    u.Add(Op::Movz, {"guard.cold." + std::to_string(k)}, Reg(R::W0), Imm(1));
    u.Add(Op::B, {}, Label("handler"));
  }
  u.Finish();
  return u;
}

double Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double PeepholeMilliseconds(benchUnit& u) {
  auto record = opt::newOptimizerRecord(nullptr, ostel::platform::kOptimizationO2);
  const auto start = std::chrono::steady_clock::now();
  opt::runPeephole(*record, *u.unit, u.blocks, &u.facts, 1);
  return Milliseconds(start);
}

double PrintMilliseconds(benchUnit& u) {
  holvet::emitter::x86_64::bench::CountingBuffer buffer;
  std::ostream out(&buffer);
  const auto start = std::chrono::steady_clock::now();
  if (u.unit->Print(out)) return -1;
  return Milliseconds(start);
}

// Each round optimizes one fresh unit and prints another of the same shape.
void BM_PeepholeAgainstPrint(benchmark::State& state) {
  double peephole = 0, print = 0;
  int rounds = 0;
  for (auto _ : state) {
    benchUnit optimized = SelectorShapedUnit(5000, 20);
    benchUnit printed = SelectorShapedUnit(5000, 20);
    peephole += PeepholeMilliseconds(optimized);
    print += PrintMilliseconds(printed);
    ++rounds;
  }
  state.counters["peephole_ms"] = peephole / rounds;
  state.counters["print_ms"] = print / rounds;
  state.counters["peephole_over_print"] = peephole / print;
}
BENCHMARK(BM_PeepholeAgainstPrint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GuardedFunctionGrowth(benchmark::State& state) {
  double large = 0, small = 0;
  int rounds = 0;
  for (auto _ : state) {
    benchUnit big = GuardedFunction(200000);
    benchUnit tenth = GuardedFunction(20000);
    large += PeepholeMilliseconds(big);
    small += PeepholeMilliseconds(tenth);
    ++rounds;
  }
  state.counters["large_ms"] = large / rounds;
  state.counters["small_ms"] = small / rounds;
  state.counters["large_over_small"] = large / small;
}
BENCHMARK(BM_GuardedFunctionGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
