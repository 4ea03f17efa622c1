// The analysis of one source file for an editor: what it answers for clean, broken and missing
// sources, a compiler failure, a build without contracts, and what it keeps alive.
#include "vorn/compiler/source_analysis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vorn/ast/ast.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// HostPlatform gives a pair; the tests need just its first half, the platform.
ostel::platform::TargetPlatform Host() { return ostel::platform::HostPlatform().first; }

// The focused path is made absolute because units are matched by their absolute source path, while
// the source list stays relative. It also has to work for names with no file behind them, such as
// missing.vorn and elsewhere.vorn.
std::string Absolute(const std::string& name) { return AbsolutePath(name).Value(); }

// Fixes what the tests don't vary: the build path "out", an empty standard library path, so that
// it is searched for, and an empty contract list.
Result<std::shared_ptr<SourceAnalysis>> Analyze(const std::string& sources, const std::string& focused,
                                                Subsystems& subsystems = DefaultSubsystems()) {
  return AnalyzeSource(sources, focused, "out", "", "", Host(), subsystems);
}

// Asks for entries of every severity and component, so an empty result means no finding at all,
// not merely no error. The analysis must have a handler, since it is dereferenced unchecked.
std::vector<std::int64_t> Codes(const SourceAnalysis& analysis) {
  std::vector<std::int64_t> codes;
  for (const auto& entry : analysis.ErrorHandler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
    codes.push_back(entry->Code());
  }
  return codes;
}

TEST(SourceAnalysis, ACleanFileGivesItsTreeTokensAndTheContractSurface) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nvar n : int32;\nbegin n := 2 end.\n");
  auto analysis = Analyze("a.vorn", Absolute("a.vorn"));
  ASSERT_TRUE(analysis.Ok()) << analysis.Err()->Text();
  const auto& result = *analysis.Value();
  EXPECT_TRUE(Codes(result).empty());
  ASSERT_NE(result.Syntax, nullptr);
  ASSERT_NE(result.Tokens, nullptr);
  EXPECT_TRUE(result.UnitWithErrors.empty());
  auto units = result.ImportableUnits();
  EXPECT_TRUE(std::is_sorted(units.begin(), units.end()));
  // No contract was passed in, so finding "std" shows that the surface isn't limited to the
  // contracts a caller lists.
  EXPECT_NE(std::find(units.begin(), units.end(), "std"), units.end());
}

// The assignment has no right-hand side. The name n is undeclared as well, but a finding with a
// code outside 2000 to 2999 would fail the loop.
TEST(SourceAnalysis, ASyntaxErrorIsReportedAsDiagnosticsNotAsAnError) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nbegin n := end.\n");
  auto analysis = Analyze("a.vorn", Absolute("a.vorn"));
  ASSERT_TRUE(analysis.Ok()) << analysis.Err()->Text();
  auto codes = Codes(*analysis.Value());
  ASSERT_FALSE(codes.empty());
  // Parser codes only: the analyzer never ran.
  for (auto code : codes) EXPECT_TRUE(code >= 2000 && code < 3000) << code;
}

TEST(SourceAnalysis, AMissingSourceGivesNoAnalysisAndThePathError) {
  ScratchDirectory scratch;
  auto analysis = Analyze("missing.vorn", Absolute("missing.vorn"));
  ASSERT_FALSE(analysis.Ok());
  EXPECT_NE(analysis.Err()->Text().find("missing.vorn"), std::string::npos) << analysis.Err()->Text();
}

// Token 0 tells the two files apart: b.vorn starts with "object" and a.vorn with "program". The
// elsewhere.vorn path matches no unit, so the answer falls back to a.vorn, the first in the list.
TEST(SourceAnalysis, TheFocusedFileIsChosenByItsAbsolutePathElseTheFirstSource) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nimp b1 : b;\nbegin end.\n");
  WriteFile("b.vorn", "object b;\nvar b1 : int32;\nbegin\nend.\n");
  auto second = Analyze("a.vorn,b.vorn", Absolute("b.vorn"));
  ASSERT_TRUE(second.Ok()) << second.Err()->Text();
  ASSERT_NE(second.Value()->Tokens, nullptr);
  EXPECT_EQ(second.Value()->Tokens->GetTokenDescription(0).first.TokenName, "object");
  auto other = Analyze("a.vorn,b.vorn", Absolute("elsewhere.vorn"));
  ASSERT_TRUE(other.Ok()) << other.Err()->Text();
  EXPECT_EQ(other.Value()->Tokens->GetTokenDescription(0).first.TokenName, "program");
}

// The focused unit's own handler stays free of errors, and the broken one is named by its path as
// given in the source list, not by its absolute path.
TEST(SourceAnalysis, AnotherUnitsSyntaxErrorIsNamed) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nbegin end.\n");
  WriteFile("b.vorn", "object b;\nbegin n := end.\n");
  auto analysis = Analyze("a.vorn,b.vorn", Absolute("a.vorn"));
  ASSERT_TRUE(analysis.Ok()) << analysis.Err()->Text();
  EXPECT_FALSE(analysis.Value()->ErrorHandler->HasErrors());
  EXPECT_EQ(analysis.Value()->UnitWithErrors, "b.vorn");
}

class PanickingAnalysis : public contractPhaseSubsystems {
 public:
  // RaisePanic doesn't come back, which is why this body needs no return statement.
  Error Analyze(BinaryUnit&, std::ostream&, int) override {
    ostel::support::RaisePanic(NewError("the analyzer broke"));
  }
};

TEST(SourceAnalysis, ACompilerFailureIsAnInternalError) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nbegin end.\n");
  PanickingAnalysis subsystems;
  auto analysis = Analyze("a.vorn", Absolute("a.vorn"), subsystems);
  ASSERT_FALSE(analysis.Ok());
  // rfind with position 0 is a prefix test. The text after the first newline varies with the
  // stack, so only the part before it is pinned.
  EXPECT_EQ(analysis.Err()->Text().rfind("internal compiler error: the analyzer broke\n", 0), 0u)
      << analysis.Err()->Text();
  EXPECT_TRUE(ostel::support::Is(analysis.Err(), InternalCompilerError()));
}

// A build whose interoperability unit is not the contract one.
class WithoutContracts : public contractPhaseSubsystems {
 public:
  // The qualified call bypasses the override in contractPhaseSubsystems and runs the
  // PlaceholderSubsystems version directly, without virtual dispatch.
  Result<std::shared_ptr<InteroperabilityUnit>> NewInteroperabilityUnit(ExternalLinkProfile profile) override {
    return PlaceholderSubsystems::NewInteroperabilityUnit(profile);
  }
};

TEST(SourceAnalysis, ABuildWithoutContractsOffersNoUnits) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nbegin end.\n");
  WithoutContracts subsystems;
  auto analysis = Analyze("a.vorn", Absolute("a.vorn"), subsystems);
  ASSERT_TRUE(analysis.Ok()) << analysis.Err()->Text();
  EXPECT_FALSE(analysis.Value()->ImportableSurface.has_value());
  EXPECT_TRUE(analysis.Value()->ImportableUnits().empty());
}

TEST(SourceAnalysis, TheAnalysisAloneKeepsItsBuildAlive) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nvar n : int32;\nbegin n := 2 end.\n");
  auto analysis = Analyze("a.vorn", Absolute("a.vorn"));
  ASSERT_TRUE(analysis.Ok()) << analysis.Err()->Text();
  // A weak pointer watches the build without adding an owner that would keep it alive.
  std::weak_ptr<const BinaryUnit> unit = analysis.Value()->Unit;
  // Moving the pointer out leaves kept as the sole owner. If analysis still held a share, the
  // reset below wouldn't release the unit and the last check would fail.
  std::shared_ptr<SourceAnalysis> kept = std::move(analysis).Value();
  ASSERT_FALSE(unit.expired());
  // The tree is still readable through the analysis.
  EXPECT_FALSE(kept->Syntax->DeclarationScope()->Declarations().empty());
  kept.reset();
  EXPECT_TRUE(unit.expired());
}

}  // namespace
}  // namespace vorn::compiler
