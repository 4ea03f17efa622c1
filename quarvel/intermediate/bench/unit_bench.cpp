// A unit of a million instructions: how long it takes to build, to check every quadruple against
// the operand-shape contract and to write the text listing.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "ostel/platform/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/primitive.h"
#include "quarvel/intermediate/unit.h"

namespace {

using namespace quarvel::intermediate;

// A lower bound for BuildUnit, which finishes the block it is in: with six instructions to a
// block, 166,667 blocks make 1,000,002.
constexpr std::int64_t kInstructions = 1'000'000;

struct Types {
  ostel::typesystem::TypeArena arena;
  ostel::typesystem::AbiPtr abi =
      ostel::platform::NewAbi(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  // Must stay below arena and abi: members are initialized in order of declaration, and this one
  // uses both.
  const ostel::typesystem::TypeDescriptor* int64 =
      ostel::typesystem::NewPrimitiveTypeDescriptor(arena, ostel::typesystem::PrimitiveDataType::Int64, abi);
};

// Made at the first call and kept until the program ends, so the int64 descriptor outlives the
// units that point to it.
Types& SharedTypes() {
  static Types types;
  return types;
}

// Blocks of a branch target, two loads, an add, a store and a conditional jump, as the generator
// writes them; every temporary is a fresh address.
std::unique_ptr<IntermediateCodeUnit> BuildUnit(std::int64_t count) {
  const auto* int64 = SharedTypes().int64;
  auto unit = NewIntermediateCodeUnit();
  Arena& arena = unit->Memory();
  const Address* e = EmptyAddress();
  // One record stands for the variable in all blocks, so the loads and stores share an operand.
  const Address* variable = NewVariableAddress(arena, "v1.1", int64, 0, MemoryModifier::Value);
  std::int64_t n = 0;
  // The count is tested between blocks, not inside one, so no block is cut short.
  for (std::int64_t block = 0; n < count; ++block) {
    const Address* label = NewLiteralAddress(arena, int64, "l1." + std::to_string(block));
    unit->AppendInstruction(Operation::BranchTarget, e, e, label, n++);
    // n has already moved past the label's instruction, so the first block names its temporaries
    // t1.1, t1.2 and t1.3 and the second starts at t1.7. As n only grows, no name comes twice.
    const Address* a = NewTemporaryAddress(arena, "t1." + std::to_string(n), int64);
    unit->AppendInstruction(Operation::LoadVariable, variable, e, a, n++);
    const Address* b = NewTemporaryAddress(arena, "t1." + std::to_string(n), int64);
    unit->AppendInstruction(Operation::LoadVariable, variable, e, b, n++);
    const Address* c = NewTemporaryAddress(arena, "t1." + std::to_string(n), int64);
    unit->AppendInstruction(Operation::Add, a, b, c, n++);
    unit->AppendInstruction(Operation::StoreVariable, c, e, variable, n++);
    // The jump names the same label record as the branch target that opens its block.
    unit->AppendInstruction(Operation::JumpNotEqual, c, e, label, n++);
  }
  return unit;
}

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    // The unit dies at the end of each pass, so the time covers freeing its arena as well as
    // filling it.
    auto unit = BuildUnit(kInstructions);
    benchmark::DoNotOptimize(unit->InstructionCount());
  }
}

void BM_Validate(benchmark::State& state) {
  // Built ahead of the loop, so that its cost stays out of the measured time.
  auto unit = BuildUnit(kInstructions);
  for (auto _ : state) {
    std::int64_t failures = 0;
    for (const Instruction* instruction : unit->Instructions()) {
      // Failures are counted and reported after the walk, which also gives the results of the
      // check a use.
      if (!instruction->Quadruple.ValidateAddressesContract().Ok()) ++failures;
    }
    if (failures != 0) state.SkipWithError("an instruction broke the contract");
  }
}

void BM_List(benchmark::State& state) {
  auto unit = BuildUnit(kInstructions);
  for (auto _ : state) {
    // A fresh stream for each pass: the text starts empty, and its growth is part of the measured
    // time.
    std::ostringstream out;
    if (unit->Print(out)) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(out.tellp());
  }
}

void BM_BuildValidateList(benchmark::State& state) {
  for (auto _ : state) {
    auto unit = BuildUnit(kInstructions);
    for (const Instruction* instruction : unit->Instructions()) {
      // The result is kept from being optimized away but not judged; BM_Validate is the one that
      // reports a broken contract.
      benchmark::DoNotOptimize(instruction->Quadruple.ValidateAddressesContract().Ok());
    }
    std::ostringstream out;
    if (unit->Print(out)) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(out.tellp());
  }
}

BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildValidateList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
