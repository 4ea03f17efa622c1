/*
 * Runs the inlining phase on a hand-built unit in which main calls a one-parameter function, then
 * checks that the call is gone and that the statistics stay on the unit. The instructions and the
 * symbol table are built separately and must agree on the names f and f.p.
 */
#include <gtest/gtest.h>

#include <memory>

#include "holvet/testing/units.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/compiler/phases.h"

namespace vorn::compiler {
namespace {

namespace qi = quarvel::intermediate;

TEST(InlinePhase, ExpandsInPlaceAndKeepsTheStatistics) {
  auto built = std::make_shared<holvet::testing::TestUnit>(std::initializer_list<std::string_view>{
      "prologue - @f #1", "loadVariable t2.1 p:f.p", "branchTarget @Lf", "epilogue - @f", "prologue - @main #0",
      "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0", "epilogue - @main"});
  auto f = qi::NewSymbol("f", qi::EntryKind::Function, built->int64);
  // Ties the call's single argument to the operand p:f.p in the body of f.
  f->Content()->Function->ParameterNames = {"f.p"};
  built->unit->Insert("f", f);
  built->unit->Insert("f.p", qi::NewSymbol("f.p", qi::EntryKind::Parameter, built->int64));
  CompilationUnit unit;
  // Points at the code but shares ownership of the whole test unit, so the types in its arena live
  // as long as the code.
  unit.IntermediateCode = std::shared_ptr<qi::IntermediateCodeUnit>(built, built->unit.get());
  PhaseSubsystems services;
  services.InlineUnit(unit);
  ASSERT_TRUE(unit.InliningOptimization.has_value());
  EXPECT_EQ(unit.InliningOptimization->CallSites, 1);
  EXPECT_EQ(unit.InliningOptimization->FunctionsInlined, 1);
  for (const qi::Instruction* i : unit.IntermediateCode->Instructions()) {
    EXPECT_NE(i->Quadruple.Operation, qi::Operation::Call);
  }
  // A unit without code is left alone.
  CompilationUnit empty;
  services.InlineUnit(empty);
  EXPECT_FALSE(empty.InliningOptimization.has_value());
}

}  // namespace
}  // namespace vorn::compiler
