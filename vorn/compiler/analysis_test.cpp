// The analysis passes as the driver runs them over the units of a build: the maps and totals a
// unit keeps between calls, internal errors, the stop line, and repeatable output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "vorn/ast/ast.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using ::testing::ElementsAre;
using testing::Exists;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

DriverArguments Arguments(const std::string& sources, bool exportWanted) {
  return testing::PipelineArguments(sources, exportWanted);
}

// Records, per pass, the resolution map each call was handed.
class RecordingAnalysis : public contractPhaseSubsystems {
 public:
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    // The base call runs first because the shallow pass makes the map inside it. Reading the
    // pointer beforehand would record for pass 1 whatever the unit held before the call.
    contractPhaseSubsystems::AnalyzeUnit(unit, request);
    maps.emplace_back(request.Pass, unit.DeclarationResolution.get());
  }
  // Pairs of pass number and map address in call order. The addresses serve only for identity
  // comparison: they do not keep a map alive and must not be dereferenced.
  std::vector<std::pair<int, const void*>> maps;
};

// A single source keeps the recorded list to one unit's calls. With several units their maps would
// mix, and neither the shared address nor the exact pass sequence could be expected.
TEST(Analysis, EveryPassOfAUnitSharesTheMapTheShallowPassMade) {
  ScratchDirectory scratch;
  WriteFile("q.vorn", "program q;\nvar n : int32;\nbegin n := 2 end.\n");
  RecordingAnalysis subsystems;
  std::ostringstream out;
  auto result = Driver(Arguments("q.vorn", false), out, subsystems);
  ASSERT_FALSE(result.Err) << result.Err->Text();
  EXPECT_NE(out.str().find("Compiler driver completed"), std::string::npos) << out.str();
  ASSERT_FALSE(subsystems.maps.empty());
  std::vector<int> passes;
  for (auto [pass, map] : subsystems.maps) {
    passes.push_back(pass);
    // The front entry is the map left by pass 1, as the sequence check below confirms, so a later
    // pass that swapped in its own map shows up here under its number.
    EXPECT_EQ(map, subsystems.maps.front().second) << pass;
  }
  // One round while nothing waits, then the final round, then the deep and the warning passes.
  EXPECT_THAT(passes, ElementsAre(1, 2, 3, 2, 3, 4, 8));
}

TEST(Analysis, ASecondShallowPassStartsANewMapAndTotalsAdd) {
  ScratchDirectory scratch;
  WriteFile("q.vorn", "program q;\nbegin end.\n");
  PhaseSubsystems services;
  CompilationUnit unit;
  std::ostringstream out;
  auto arguments = Arguments("q.vorn", false);
  (void)out;
  // A unit parsed by hand, analyzed with the build's own subsystems.
  auto types = services.NewTypeRegistry(arguments.TargetPlatform.ApplicationBinaryInterface,
                                        arguments.TargetPlatform.StringEncoding);
  ASSERT_FALSE(unit.parse(services, 0, "q.vorn", types.get()));
  AnalysisRequest request;
  // The request stores only the raw pointer, so this local has to stay alive through all four
  // AnalyzeUnit calls below.
  auto registry = services.NewGlobalRegistry(nullptr, arguments.TargetPlatform, nullptr);
  request.GlobalRegistry = registry.get();
  request.Optimization = ostel::platform::Optimization::Debug;
  request.OutputBinaryKind = ostel::platform::OutputKind::Program;
  request.OutputBinaryName = "q";
  request.Pass = 1;
  services.AnalyzeUnit(unit, request);
  // This copy shares ownership and keeps the first map alive after the unit drops it. Otherwise a
  // new map could be allocated at the same address, and the inequality check further down could
  // fail by chance.
  auto first = unit.DeclarationResolution;
  ASSERT_TRUE(first);
  request.Pass = 2;
  services.AnalyzeUnit(unit, request);
  EXPECT_EQ(unit.DeclarationResolution, first);
  // Going back to pass 1 on the same unit is what replaces the map; pass 2 above had to leave it
  // alone.
  request.Pass = 1;
  services.AnalyzeUnit(unit, request);
  EXPECT_NE(unit.DeclarationResolution, first);

  // The program body is empty, so the deep pass has nothing to fold and contributes 0. The planted
  // 3 must come out as 3 + 0 = 3, whereas a call that overwrote the total would leave 0.
  unit.ConstantFolding.ArithmeticOperationsFolded = 3;
  request.Pass = 4;
  services.AnalyzeUnit(unit, request);
  EXPECT_EQ(unit.ConstantFolding.ArithmeticOperationsFolded, 3) << "a call adds its counters to the totals";
}

// Leaves a declaration waiting before the deep pass, which the analyzer takes as a broken
// invariant.
class WaitingDeclaration : public PhaseSubsystems {
 public:
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    // Pass 4 is the deep pass. The state is planted here, after the earlier passes are through
    // with the declaration, and before the base call that has to trip over it. Units without a
    // tree or a map are passed on untouched.
    if (request.Pass == 4 && unit.AbstractSyntax != nullptr && unit.DeclarationResolution) {
      for (auto* declaration : unit.AbstractSyntax->DeclarationScope()->Declarations()) {
        // The name has to match the variable declared in the source of the test below; if that is
        // renamed, nothing is planted and the build succeeds.
        if (declaration->IdentifierName() == "n") {
          (*unit.DeclarationResolution)[declaration] = analyzer::DeclarationResolutionState::DeferredImport;
        }
      }
    }
    PhaseSubsystems::AnalyzeUnit(unit, request);
  }
};

// The broken invariant has to come back as an error value, not as an exception leaving Driver. The
// crash report is expected even though the arguments ask for no export.
TEST(Analysis, AnInternalErrorOfAPassEndsInTheCrashReport) {
  ScratchDirectory scratch;
  WriteFile("q.vorn", "program q;\nvar n : int64;\nbegin n := 2 end.\n");
  WaitingDeclaration subsystems;
  std::ostringstream out;
  auto result = Driver(Arguments("q.vorn", false), out, subsystems);
  ASSERT_TRUE(result.Err);
  EXPECT_TRUE(ostel::support::Is(result.Err, InternalCompilerError())) << result.Err->Text();
  EXPECT_NE(result.Err->Text().find("remained in state deferred import at static deep pass"), std::string::npos)
      << result.Err->Text();
  EXPECT_TRUE(Exists("out/export/crash-report.json"));
  EXPECT_NE(out.str().find("internal compiler error"), std::string::npos) << out.str();
}

TEST(Analysis, ABuildOfManyUnitsGivesTheSameOutputEveryTime) {
  ScratchDirectory scratch;
  // The grafted templates are never called: the generator does not lower their bodies yet.
  WriteFile("main.vorn", "program main;\nimp Larger : shapes;\nimp Max : math;\nvar n : int32;\n"
                         "begin n := 3 end.\n");
  WriteFile("shapes.vorn", "object shapes;\ngen\n  T is ordered;\nexp function Larger(a, b : T): T;\n"
                           "begin if a > b then Larger := a else Larger := b end;\nbegin end.\n");
  WriteFile("extra.vorn", "object extra;\ntype exp Pair = record a, b : int64; end;\nbegin end.\n");
  std::string first;
  for (int run = 0; run < 3; ++run) {
    // Each run starts without the previous run's files. Otherwise a run that failed to write one
    // would read the old copy and still compare equal.
    std::filesystem::remove_all("out");
    auto& subsystems = DefaultSubsystems();
    std::ostringstream out;
    auto result = Driver(Arguments("main.vorn,shapes.vorn,extra.vorn", true), out, subsystems);
    ASSERT_FALSE(result.Err) << out.str();
    std::string all = out.str();
    // The compared text joins the driver's own output, the tree export of each unit, and main's
    // intermediate and assembly files. Units are handled by parallel workers in some phases, so
    // output that depended on their timing would differ here.
    for (const char* unit : {"main", "shapes", "extra"}) {
      all += ReadFile(std::string("out/export/") + unit + ".030.ast.txt");
    }
    all += ReadFile("out/export/main.040.quarvel.txt");
    all += ReadFile("out/main.s");
    // Run 0 supplies the reference text, and runs 1 and 2 are compared with it.
    if (run == 0) {
      first = all;
      EXPECT_NE(first.find("name=Larger"), std::string::npos) << "the sibling's template is grafted";
    } else {
      EXPECT_EQ(all, first);
    }
  }
}

TEST(Analysis, TheStopLineNamesNoCheckOnlyPhase) {
  // The list's order decides, with the check-only names skipped: "quality" is passed over, so
  // "generate" is the answer. In the next case both "quality" and "obligation" are passed over,
  // which leaves "inline".
  EXPECT_EQ(FirstMissingProducingPhase({"quality", "generate", "obligation"}), "generate");
  EXPECT_EQ(FirstMissingProducingPhase({"quality", "obligation", "inline"}), "inline");
  EXPECT_EQ(FirstMissingProducingPhase({"quality", "obligation"}), "");
  EXPECT_EQ(FirstMissingProducingPhase({"parse", "quality"}), "parse");
  PhaseSubsystems build;
  // Emit consults this same list and returns early when its own name is in it, so a phase wrongly
  // listed as missing is not harmless.
  auto missing = build.Missing();
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "synthesize"), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "analyze"), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "obligation"), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "quality"), missing.end());
}

TEST(Analysis, AQualityCheckpointAskedForIsNeverTheNamedPhase) {
  ScratchDirectory scratch;
  WriteFile("q.vorn", "program q;\nbegin end.\n");
  auto arguments = Arguments("q.vorn", false);
  arguments.QualityGate = ostel::platform::QualityGate::SemanticAnalysis;
  std::ostringstream out;
  auto result = Driver(arguments, out, DefaultSubsystems());
  // The checkpoint only checks, so the compilation runs on to its end instead of stopping there.
  ASSERT_FALSE(result.Err) << result.Err->Text();
  // A null error alone would not prove the run got to its end, so the output must hold the
  // completion line and lack the stop line.
  EXPECT_NE(out.str().find("Compiler driver completed"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("phase is not built yet"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vorn::compiler
