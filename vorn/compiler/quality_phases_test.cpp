// The quality checkpoints through the driver: an invariant broken after deep analysis, after
// generation or after placement stops a gated compilation at that checkpoint, while the same
// build without the checkpoint goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "vorn/ast/ast.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using ostel::platform::QualityGate;
using testing::Exists;
using testing::ScratchDirectory;
using testing::WriteFile;

// The import gives AnalyzeUnit a declaration to damage and the variable gives GenerateUnit a
// symbol to retype, so both must stay. n goes from 2 to 5, which becomes the exit value.
constexpr const char* kProgram =
    "program q;\nimp Puts : cstd;\nvar n : int64;\nbegin\n  n := 2;\n  n := n + 3;\n  exit := n as int32\nend.\n";

// The real phases, with one invariant broken right after the phase that a checkpoint follows.
enum class Break { AfterDeepAnalysis, AfterGeneration, AfterPlacement, PlacementLost };

// Each override runs the real phase first and damages its result afterwards, and only when where_
// selects it, so the damage is in place when the checkpoint after that phase looks.
class BrokenInvariant final : public contractPhaseSubsystems {
 public:
  explicit BrokenInvariant(Break where) : where_(where) {}

  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    contractPhaseSubsystems::AnalyzeUnit(unit, request);
    // Other passes go by untouched, so the damage appears once the deep pass is done; the tree is
    // checked for null because the loop below dereferences it.
    if (where_ != Break::AfterDeepAnalysis || request.Pass != kDeepPass || unit.AbstractSyntax == nullptr) return;
    // An import keeps no symbol of its own; nothing after analysis reads one.
    for (ast::Declaration* declaration : unit.AbstractSyntax->DeclarationScope()->Declarations()) {
      if (declaration->Kind() != ast::NodeKind::ImportDeclaration) continue;
      static_cast<ast::ImportDeclaration*>(declaration)->Symbol_ =
          ast::NewSymbol("Puts", ast::EntryKind::Variable, nullptr, ostel::errors::Component::Analyzer);
    }
  }
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) override {
    Error err = contractPhaseSubsystems::GenerateUnit(unit, request);
    // A failed generation is returned as it is; the code below runs only after a successful one.
    if (err || where_ != Break::AfterGeneration) return err;
    // The first variable's symbol typed unsigned: of the same size, so its storage and every access
    // stay as they were, while its operands still carry the signed type.
    namespace qi = quarvel::intermediate;
    for (const qi::Instruction* instruction : unit.IntermediateCode->Instructions()) {
      const qi::Address* variable = instruction->Quadruple.Result;
      if (variable->Variant != qi::Variant::Variable) continue;
      qi::SymbolPtr symbol = unit.IntermediateCode->Lookup(variable->Name);
      // The new symbol keeps the name and gets a copy of the old content, but takes uint64 as its
      // type.
      auto retyped = qi::NewSymbol(variable->Name, qi::EntryKind::Variable, unit.typeRegistry->BuiltInDataType("uint64"));
      *retyped->Content() = *symbol->Content();
      unit.IntermediateCode->Insert(variable->Name, retyped);
      break;
    }
    return nullptr;
  }
  void PlacementUnit(CompilationUnit& unit, ostel::platform::Optimization optimization,
                     ostel::profiling::Timings* timings) override {
    // Placement has to run before the ghost is inserted; otherwise it would see the symbol and
    // could give it storage.
    contractPhaseSubsystems::PlacementUnit(unit, optimization, timings);
    if (where_ == Break::PlacementLost) {
      // CheckPlacedCode then passes a null placement to its gate.
      unit.PlacementResult.reset();
    } else if (where_ == Break::AfterPlacement) {
      // A variable the code never names, which the placement therefore gives no storage.
      namespace qi = quarvel::intermediate;
      auto ghost = qi::NewSymbol("ghost", qi::EntryKind::Variable, unit.typeRegistry->BuiltInDataType("int64"));
      ghost->Content()->AbstractSyntax = qi::NewEmptyAbstractSyntax();
      unit.codegenIntermediateCode()->Insert("ghost", ghost);
    }
  }

 private:
  Break where_;
};

struct Compiled {
  DriverResult result;
  std::string output;
};

// Runs one build of kProgram with the given damage and gates, and returns the driver's result with
// what it wrote to the stream. Removing "out" first keeps files of an earlier run from answering
// the Exists checks of a later one.
Compiled Compile(Break where, QualityGate gate) {
  std::filesystem::remove_all("out");
  WriteFile("q.vorn", kProgram);
  BrokenInvariant subsystems(where);
  auto arguments = testing::PipelineArguments("q.vorn", false);
  if (gate != QualityGate::NoQualityGates) {
    arguments.Options |= DriverOption::QualityGateGiven;
    arguments.QualityGate = gate;
  }
  Compiled run;
  std::ostringstream out;
  run.result = Driver(arguments, out, subsystems);
  run.output = out.str();
  return run;
}

// Each damage is built twice: with both gates it must fail with the finding of its own checkpoint
// and leave no out/q.s, and with none it must complete. The second build shows that the gate, not
// the damage, stops the first.
TEST(QualityCheckpoints, ABrokenInvariantStopsTheGatedCompilationAtItsCheckpoint) {
  ScratchDirectory scratch;
  const QualityGate all = QualityGate::SemanticAnalysis | QualityGate::IntermediateCode;
  struct checkpoint {
    Break where;
    const char* finding;
  };
  for (const checkpoint& c : {checkpoint{Break::AfterDeepAnalysis, "analyzer fatal 5241"},
                              checkpoint{Break::AfterGeneration, "intermediate fatal 10027"},
                              checkpoint{Break::AfterPlacement, "intermediate fatal 10046"}}) {
    Compiled gated = Compile(c.where, all);
    ASSERT_TRUE(gated.result.Err) << c.finding << "\n" << gated.output;
    EXPECT_NE(gated.output.find(c.finding), std::string::npos) << gated.output;
    EXPECT_NE(gated.output.find("Failed to compile source 'q.vorn': compilation aborted"), std::string::npos)
        << gated.output;
    EXPECT_FALSE(Exists("out/q.s")) << "the compilation stopped before emission";

    Compiled ungated = Compile(c.where, QualityGate::NoQualityGates);
    EXPECT_FALSE(ungated.result.Err) << c.finding << "\n" << ungated.output;
    EXPECT_NE(ungated.output.find("Compiler driver completed"), std::string::npos) << ungated.output;
  }
}

// The gates are crossed with the damage: the semantic gate runs on broken generated code, the code
// gate on a broken tree. Both builds succeed because neither gate looks at the part that is
// broken.
TEST(QualityCheckpoints, EachGateRunsOnlyItsOwnCheckpoints) {
  ScratchDirectory scratch;
  Compiled tree = Compile(Break::AfterGeneration, QualityGate::SemanticAnalysis);
  EXPECT_FALSE(tree.result.Err) << tree.output;
  EXPECT_NE(tree.output.find("Performing quality gate test runs 'semantic_analysis'"), std::string::npos)
      << tree.output;
  Compiled code = Compile(Break::AfterDeepAnalysis, QualityGate::IntermediateCode);
  EXPECT_FALSE(code.result.Err) << code.output;
}

// A lost placement leaves the gate nothing to check against, so the build ends in an internal
// compiler error and a crash report is written.
TEST(QualityCheckpoints, APlacedGateWithoutItsPlacementIsAnInternalError) {
  ScratchDirectory scratch;
  Compiled run = Compile(Break::PlacementLost, QualityGate::IntermediateCode);
  // Asserted, not expected, because the lines below dereference Err.
  ASSERT_TRUE(run.result.Err);
  EXPECT_TRUE(ostel::support::Is(run.result.Err, InternalCompilerError())) << run.result.Err->Text();
  EXPECT_NE(run.result.Err->Text().find("quality gate is in an invalid state and cannot continue"), std::string::npos)
      << run.result.Err->Text();
  EXPECT_TRUE(Exists("out/export/crash-report.json"));
}

// The code checkpoints ask the backend target which operands it admits, so their answer can depend
// on the platform; this runs undamaged phases with AArch64 set. The log alone is judged: findings
// carry the word "fatal", as in "intermediate fatal 10027".
TEST(QualityCheckpoints, AnAArch64BuildPassesEveryCheckpoint) {
  ScratchDirectory scratch;
  ostel::platform::TargetPlatform arm;
  arm.OperatingSystem = ostel::platform::OperatingSystem::Linux;
  arm.InstructionSetArchitecture = ostel::platform::InstructionSetArchitecture::Arm64;
  arm.InstructionProfile = ostel::platform::InstructionProfile::AArch64_V8;
  arm.StringEncoding = ostel::platform::StringEncoding::Utf32;
  arm.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  WriteFile("q.vorn", "program q;\nvar n : int64;\nbegin\n  n := 2;\n  n := n * 3\nend.\n");
  PhaseSubsystems subsystems;
  auto arguments = testing::PipelineArguments("q.vorn", false);
  arguments.TargetPlatform = arm;
  arguments.Options |= DriverOption::QualityGateGiven;
  arguments.QualityGate = QualityGate::SemanticAnalysis | QualityGate::IntermediateCode;
  std::ostringstream out;
  Driver(arguments, out, subsystems);
  EXPECT_EQ(out.str().find("fatal"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("compilation aborted"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vorn::compiler
