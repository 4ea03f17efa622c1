// The generate phase over the real generator, on parsed units annotated the way the analyzer
// leaves them: what a unit keeps when generation succeeds, and how a construct the generator does
// not lower yet ends the phase.
#include <gtest/gtest.h>

#include <sstream>

#include "vorn/ast/source_test.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/phases.h"
#include "vorn/generator/annotate_test.h"

namespace vorn::compiler {
namespace {

using ostel::platform::OutputKind;

// Generation through the generator itself, whatever the driver's switch says.
class Generating final : public PhaseSubsystems {
 public:
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) override {
    return RunGenerator(unit, request);
  }
};

struct Program {
  ast::testing::Source source;
  std::unique_ptr<BinaryUnit> binary = newBinaryUnit({});

  explicit Program(std::string_view text) : source(ast::testing::ParseUnit(text)) {
    generator::testing::Annotate(source.Root());
    generator::testing::AnnotateUses(source.Root());
    binary->LinkConfiguration.OutputBinaryKind = OutputKind::Program;
    binary->LinkConfiguration.OutputBinaryName = "p";
    auto unit = std::make_unique<CompilationUnit>();
    unit->OutputCompilationKind = OutputKind::Program;
    unit->AbstractSyntax = source.Root();
    unit->TokenHandler = source.result.TokenHandler;
    unit->ErrorHandler = source.handler;
    binary->CompilationUnits.push_back(std::move(unit));
  }
  CompilationUnit& Unit() { return *binary->CompilationUnits[0]; }
};

TEST(Generation, AGeneratedUnitKeepsItsCodeAndCounters) {
  Program program("program p; var x : int32; begin x := 1 end.");
  Generating services;
  std::ostringstream out;
  ASSERT_FALSE(program.binary->generate(services, out)) << out.str();
  ASSERT_TRUE(program.Unit().IntermediateCode);
  EXPECT_TRUE(program.Unit().IntermediateCode->Lookup("main"));
  EXPECT_EQ(program.Unit().CodeGeneration.GeneratorsLoweredStruct, 0);
  EXPECT_EQ(out.str(), "");
}

TEST(Generation, AConstructNotLoweredYetEndsThePhaseAtItsToken) {
  Program program("program p; var x : int32; a : array[1..3] of int32; begin\n  for x in a do x := 1\nend.");
  Generating services;
  std::ostringstream out;
  Error err = program.binary->generate(services, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(out.str().rfind("Failed to run intermediate code generator: cannot generate intermediate code: ", 0), 0u)
      << out.str();
  EXPECT_NE(out.str().find("generator error 11016 [2,3]: unsupported abstract syntax node in intermediate code "
                           "generation: for-in over this container"),
            std::string::npos)
      << out.str();
  EXPECT_FALSE(program.Unit().IntermediateCode);
}

}  // namespace
}  // namespace vorn::compiler
