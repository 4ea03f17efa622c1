// The heap obligation phase through the driver: its findings stop a compilation with their text,
// a program that releases its cells compiles, and an operation the analysis does not know is an
// internal error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ostel/support/error.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/hand_built_test.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// A procedure that allocates a cell (line 6), writes its field (line 7) and ends (line 8); the
// hole is where a release may go.
std::string LeakingProgram(const std::string& allocation, const std::string& release) {
  return "program leak;\n"
         "type Cell = record item : int64; end;\n"
         "procedure work(k : int64);\n"
         "var p : pointer Cell;\n"
         "begin\n"
         "  p := " + allocation + ";\n"
         "  p.item := k" + release + "\n"
         "end;\n"
         "begin\n"
         "  work(1)\n"
         "end.\n";
}

TEST(ObligationPhase, ALeakStopsTheCompilationWithItsLines) {
  ScratchDirectory scratch;
  WriteFile("leak.vorn", LeakingProgram("new Cell", ""));
  std::ostringstream out;
  const DriverResult result = Driver(testing::PipelineArguments("leak.vorn", false), out, DefaultSubsystems());
  ASSERT_NE(result.Err, nullptr) << out.str();
  EXPECT_NE(out.str().find("obligation error 13102 [6,8]: heap cell is not released on every path: last use at line "
                           "7, the path leaving at line 8 releases nothing — dispose it, defer the dispose, return "
                           "it, or bind it to an owner with 'until'"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Failed to compile source 'leak.vorn': compilation aborted\n"), std::string::npos)
      << out.str();
  // The findings stop the pipeline before an assembly file is written.
  EXPECT_FALSE(Exists("out/leak.s"));
}

TEST(ObligationPhase, AReleaseOrAnOwnerMakesTheSameProgramCompile) {
  // Three ways to meet the obligation: a dispose after the last use, a deferred dispose right
  // after the allocation, and an owner that outlives the procedure. Only the text in the two holes
  // differs from the leaking program.
  for (const auto& [allocation, release] : std::vector<std::pair<std::string, std::string>>{
           {"new Cell", ";\n  dispose p"}, {"new Cell;\n  defer dispose p", ""}, {"new Cell until program", ""}}) {
    // A fresh directory for each round keeps the output of one variant from being taken for that
    // of the next.
    ScratchDirectory scratch;
    WriteFile("leak.vorn", LeakingProgram(allocation, release));
    std::ostringstream out;
    const DriverResult result = Driver(testing::PipelineArguments("leak.vorn", false), out, DefaultSubsystems());
    EXPECT_EQ(result.Err, nullptr) << allocation << release << "\n" << out.str();
    EXPECT_EQ(out.str().find("13102"), std::string::npos) << out.str();
  }
}

TEST(ObligationPhase, OnlyTheFirstUnitWithFindingsIsReported) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", LeakingProgram("new Cell", ""));
  // This unit has a fault of its own: p and q point to the same cell, and both are disposed.
  WriteFile("b.vorn",
            "object b;\n"
            "type Cell = record item : int64; end;\n"
            "procedure twice();\n"
            "var p, q : pointer Cell;\n"
            "begin\n"
            "  p := new Cell;\n"
            "  q := p;\n"
            "  dispose p;\n"
            "  dispose q\n"
            "end;\n"
            "begin\n"
            "end.\n");
  std::ostringstream out;
  // Both sources go into one run, with a.vorn first. Its leak ends the run, so neither the finding
  // 13104 nor a failure line for b.vorn may appear.
  const DriverResult result = Driver(testing::PipelineArguments("a.vorn,b.vorn", false), out, DefaultSubsystems());
  ASSERT_NE(result.Err, nullptr) << out.str();
  EXPECT_NE(out.str().find("13102"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Failed to compile source 'a.vorn': compilation aborted"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("13104"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Failed to compile source 'b.vorn'"), std::string::npos) << out.str();
}

// The real phases, with a generate step that stores a unit holding a phi next to an allocation.
class PhiGeneration final : public PhaseSubsystems {
 public:
  // The request is ignored and the stored code is the hand-built one, whatever the source says.
  // Only this step is overridden, so the inherited obligation analysis is what meets the phi.
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest&) override {
    testing::Store(unit, testing::HandBuiltMain({"branchTarget @main", "prologue - @main #1", "allocate t1.1",
                                                 "phi t1.2 t1.1", "epilogue - @main"}));
    return nullptr;
  }
};

TEST(ObligationPhase, AnOperationTheAnalysisDoesNotKnowIsAnInternalError) {
  ScratchDirectory scratch;
  // The source is valid and empty, which leaves the stored phi as the reason for the failure.
  WriteFile("x.vorn", "program x;\nbegin\nend.\n");
  PhiGeneration subsystems;
  std::ostringstream out;
  const DriverResult result = Driver(testing::PipelineArguments("x.vorn", false), out, subsystems);
  ASSERT_NE(result.Err, nullptr) << out.str();
  // The error is matched by kind as well as by text: an operation unknown to the analysis is a
  // fault of the compiler and not a finding about the program, and it leaves a crash report
  // behind.
  EXPECT_TRUE(ostel::support::Is(result.Err, InternalCompilerError())) << result.Err->Text();
  EXPECT_NE(result.Err->Text().find("unrecognized operation in obligation analysis: phi"), std::string::npos)
      << result.Err->Text();
  EXPECT_TRUE(Exists("out/export/crash-report.json"));
}

TEST(ObligationPhase, TheProfileTimesTheAnalysisUnderItsOwnLap) {
  ScratchDirectory scratch;
  // A program that releases its cell is needed here, since the test expects the compilation to
  // succeed.
  WriteFile("leak.vorn", LeakingProgram("new Cell", ";\n  dispose p"));
  auto arguments = testing::PipelineArguments("leak.vorn", false);
  // Added to the options already set by PipelineArguments, which stay in force.
  arguments.Options |= DriverOption::Profile;
  std::ostringstream out;
  const DriverResult result = Driver(arguments, out, DefaultSubsystems());
  ASSERT_EQ(result.Err, nullptr) << out.str();
  // The first part of the path is the stopwatch's name and the second the lap's, both "obligation"
  // in ObligationsUnit.
  EXPECT_NE(ReadFile("out/profile.json").find("\"path\": \"obligation/obligation\""), std::string::npos)
      << ReadFile("out/profile.json");
}

}  // namespace
}  // namespace vorn::compiler
