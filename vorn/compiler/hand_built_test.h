// Hand-built units for the driver's tests of the back-end phases, made as the generator makes
// them: a branch target naming each function before its prologue, and the prologue carrying the
// function's name and its block's nesting level.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "holvet/testing/units.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/phases.h"

namespace vorn::compiler::testing {

// The program's entry of the given instructions, entered in the unit's symbol table as the
// generator enters it: a function "main" returning int32.
inline std::shared_ptr<holvet::testing::TestUnit> HandBuiltMain(std::initializer_list<std::string_view> lines) {
  auto built = std::make_shared<holvet::testing::TestUnit>(lines);
  auto& code = *built->unit;
  const auto* int32 =
      ostel::typesystem::NewPrimitiveTypeDescriptor(built->arena, ostel::typesystem::PrimitiveDataType::Int32, built->abi);
  auto main = quarvel::intermediate::NewSymbol(
      "main", quarvel::intermediate::EntryKind::Function,
      ostel::typesystem::NewFunctionTypeDescriptor(built->arena, {}, int32, false,
                                                   ostel::typesystem::DataTypeOrigin::Vorn, built->abi));
  main->Content()->AbstractSyntax->BlockIdentifier = 1;
  main->Content()->Function->Definition = built->At(0);
  code.Insert("main", main);
  return built;
}

inline void Store(CompilationUnit& unit, std::shared_ptr<holvet::testing::TestUnit> built) {
  unit.setIntermediateCode(std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit>(built, built->unit.get()));
  // The built unit's arena holds its types. The driver releases the code once it is emitted and
  // the debug sections read the types when the assembly is written, so the built units stay for
  // the whole test program, as a real compilation's type registry outlives its code.
  static std::mutex guard;
  static std::vector<std::shared_ptr<holvet::testing::TestUnit>> kept;
  std::lock_guard<std::mutex> lock(guard);
  kept.push_back(std::move(built));
}

// A main with a variable and two temporaries, so that placement has something to place.
inline void StoreHandBuiltProcedure(CompilationUnit& unit) {
  auto built = HandBuiltMain({"branchTarget @main", "prologue - @main #1", "loadVariable t1.1 v:v1.1",
                              "loadVariable t1.2 v:v1.1", "storeVariable v:v1.1 t1.2", "epilogue - @main"});
  auto& code = *built->unit;
  code.Insert("v1.1", quarvel::intermediate::NewSymbol("v1.1", quarvel::intermediate::EntryKind::Variable,
                                                       built->int64));
  code.AppendVariableAddress(1, built->Operand("v:v1.1"));
  for (const char* t : {"t1.1", "t1.2"}) code.AppendTemporaryAddress(1, built->Operand(t));
  Store(unit, built);
}

// The phases of a build whose emission is no longer listed as missing, over a hand-built unit.
class EmittingPhases : public PhaseSubsystems {
 public:
  std::vector<std::string> Missing() const override {
    std::vector<std::string> missing;
    for (auto& phase : PhaseSubsystems::Missing()) {
      if (phase != "emit" && phase != "persist" && phase != "link") missing.push_back(phase);
    }
    return missing;
  }
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest&) override {
    testing::StoreHandBuiltProcedure(unit);
    return nullptr;
  }
};

// A main that fails a division check (reason 1) at once: every operation in it is one
// the x86-64 selector lowers, and the program's exit code is the runtime's failure code.
inline void StoreHandBuiltFailingProgram(CompilationUnit& unit) {
  Store(unit, HandBuiltMain({"branchTarget @main", "prologue - @main #1", "runtimeFailure - #1", "epilogue - @main"}));
}

}  // namespace vorn::compiler::testing
