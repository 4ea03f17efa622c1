// A unit of the print benchmarks: 1,000,000 instructions (or as many as asked) of every operand
// kind, a tenth of them labelled, one in twenty with a ".loc" row; and a stream buffer that counts
// what it is given.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::x86_64::bench {

using ostel::platform::AssemblySyntax;
using Op = OperationCode;
using R = Register;

// Counts what it is given and keeps nothing.
class CountingBuffer final : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++count;
    return c;
  }
};

inline AssemblyCodeUnitPtr MakeUnit(AssemblySyntax syntax, int instructions) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = ostel::platform::OutputKind::Library;
  c.OutputCompilationKind = ostel::platform::OutputKind::Library;
  c.AssemblySyntax = syntax;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                      ostel::platform::InstructionProfile::X86_64_SSE2, ostel::platform::StringEncoding::Utf8,
                      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
  c.DriverDisplayName = "bench";
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(c);
  for (int i = 0; i < instructions; ++i) {
    std::vector<std::string> labels;
    if (i % 10 == 0) labels.push_back("block." + std::to_string(i));
    Instruction* made = nullptr;
    switch (i % 5) {
      case 0:
        made = unit->Append(Op::Mov, std::move(labels), i, NewRegisterOperand(R::Rax),
                            NewMemoryOperand(R::Rbp, OperandSize::Bits64, std::int32_t{-8 * (i % 64 + 1)}));
        break;
      case 1:
        made = unit->Append(Op::Add, std::move(labels), i, NewRegisterOperand(R::Rax),
                            NewImmediateOperand(holvet::emitter::elf::Value(std::int32_t{i % 1000})));
        break;
      case 2:
        made = unit->Append(Op::Mov, std::move(labels), i,
                            NewIndexedMemoryOperand(R::Rbp, R::Rcx, 8, OperandSize::Bits64, std::int32_t{-64}),
                            NewRegisterOperand(R::Rdx));
        break;
      case 3:
        made = unit->Append(Op::Jne, std::move(labels), i, NewLabelOperand("block." + std::to_string(i / 10 * 10)));
        break;
      default:
        made = unit->Append(Op::Movsd, std::move(labels), i, NewRegisterOperand(R::Xmm1),
                            NewMemoryOperand(R::Rip, OperandSize::Bits64, std::string("constant")));
        break;
    }
    if (i % 20 == 0) {
      made->AppendDirective(std::make_shared<holvet::emitter::elf::Directive>(
          holvet::emitter::elf::NewLocation(1, i / 20 + 1, 5, holvet::emitter::elf::Debugger::None)));
    }
  }
  return unit;
}

// Prints a fresh unit from `make` each iteration, timing only the print; the bytes of the last
// print are a counter.
template <class Make>
void TimePrints(benchmark::State& state, Make&& make) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto unit = make();
    CountingBuffer buffer;
    std::ostream out(&buffer);
    state.ResumeTiming();
    if (unit->Print(out)) state.SkipWithError("print failed");
    bytes = buffer.count;
    state.PauseTiming();
    unit.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace holvet::emitter::x86_64::bench
