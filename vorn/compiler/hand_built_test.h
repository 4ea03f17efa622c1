// A hand-built unit for the driver's tests of the back-end phases: a main procedure with a
// variable and two temporaries, so that placement and emission have something to work on.
#pragma once

#include <memory>
#include <string_view>

#include "holvet/testing/units.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/compiler/compilation_unit.h"

namespace vorn::compiler::testing {

inline void StoreHandBuiltProcedure(CompilationUnit& unit) {
  auto built = std::make_shared<holvet::testing::TestUnit>(std::initializer_list<std::string_view>{
      "branchTarget @main", "prologue - @main", "loadVariable t1.1 v:v1.1", "add t1.2 t1.1 #1",
      "storeVariable v:v1.1 t1.2", "epilogue - @main"});
  auto& code = *built->unit;
  auto main = quarvel::intermediate::NewSymbol(
      "main", quarvel::intermediate::EntryKind::Procedure,
      ostel::typesystem::NewFunctionTypeDescriptor(built->arena, {}, nullptr, false,
                                                   ostel::typesystem::DataTypeOrigin::Vorn, built->abi));
  main->Content()->AbstractSyntax->BlockIdentifier = 1;
  main->Content()->Function->Definition = built->At(0);
  code.Insert("main", main);
  code.Insert("v1.1", quarvel::intermediate::NewSymbol("v1.1", quarvel::intermediate::EntryKind::Variable,
                                                       built->int64));
  code.AppendVariableAddress(1, built->Operand("v:v1.1"));
  for (const char* t : {"t1.1", "t1.2"}) code.AppendTemporaryAddress(1, built->Operand(t));
  unit.setIntermediateCode(std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit>(built, built->unit.get()));
}

}  // namespace vorn::compiler::testing
