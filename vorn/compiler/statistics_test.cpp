/*
 * Pins the text of the statistics reports, first printer by printer and then through the driver. A
 * table of cases fills a fresh hand-built unit, runs one printer and compares the whole output, so
 * a changed label, order or header shows up as well as a wrong count. Further tests cover absent
 * records, the hand-over to the backend's assembly report, and the order of the blocks when two
 * sources are compiled and the second finishes first.
 */
#include "vorn/compiler/statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "holvet/placement/placement.h"
#include "holvet/ssa/ssa.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/hand_built_test.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using Printer = void (*)(std::ostream&, std::string_view, const CompilationUnit*);

// A unit whose analysis and generation ran, so the two plain-member records count as present.
std::unique_ptr<CompilationUnit> GeneratedUnit() {
  auto unit = std::make_unique<CompilationUnit>();
  // Intermediate code alone satisfies both presence checks, so no syntax tree has to be built.
  unit->IntermediateCode = quarvel::intermediate::NewIntermediateCodeUnit();
  return unit;
}

// Fills only the three fields named here and leaves the rest at their defaults. Being undischarged
// is set apart from the lifetime class, so a case can combine the two freely.
obligation::Site SiteOf(std::int64_t token, obligation::LifetimeClass lifetimeClass, bool undischarged = false) {
  obligation::Site site;
  site.TokenStreamIndex = token;
  site.Class = lifetimeClass;
  site.Undischarged = undischarged;
  return site;
}

// The source name is fixed, which is why the expected headers all name p.vorn.
std::string Printed(Printer printer, const CompilationUnit* unit) {
  std::ostringstream out;
  printer(out, "p.vorn", unit);
  return out.str();
}

// One row of the table test. Fill changes a fresh unit, Expected is the complete output, with an
// empty string meaning that nothing at all may be written, and What names the case when it fails.
struct printerCase {
  const char* What;
  Printer Print;
  std::function<void(CompilationUnit&)> Fill;
  std::string Expected;
};

TEST(Statistics, EachPrinterWritesItsNonZeroRowsUnderOneHeader) {
  using obligation::LifetimeClass;
  const std::vector<printerCase> cases = {
      {"folding", printConstantFoldingStats,
       [](CompilationUnit& u) {
         u.ConstantFolding.ArithmeticOperationsFolded = 2;
         u.ConstantFolding.ConversionOperationsFolded = 1;
       },
       "Constant folding statistics for source 'p.vorn'\n  Arithmetic operations folded: 2\n"
       "  Conversion operations folded: 1\n"},
      {"bitset constructors are not reported", printConstantFoldingStats,
       [](CompilationUnit& u) { u.ConstantFolding.BitsetConstructorsFolded = 4; }, ""},
      {"all-zero folding", printConstantFoldingStats, [](CompilationUnit&) {}, ""},
      {"generation", printCodeGenerationStats,
       [](CompilationUnit& u) { u.CodeGeneration.GeneratorsFallbackFails = 1; },
       "Code generation statistics for source 'p.vorn'\n  Generator fallbacks: failure channel: 1\n"},
      {"call sites alone", printInliningStats,
       [](CompilationUnit& u) { u.InliningOptimization.emplace().CallSites = 5; }, ""},
      {"inlining", printInliningStats,
       [](CompilationUnit& u) {
         auto& r = u.InliningOptimization.emplace();
         // CallSites is not zero here, yet the expected text has no row for it; the case before
         // shows that it can't bring out a header by itself either.
         r.CallSites = 3;
         r.FunctionsInlined = 1;
         r.DeclinedRecursive = 2;
       },
       "Function-inlining optimization statistics for source 'p.vorn'\n  Functions inlined: 1\n"
       "  Declined (recursive): 2\n"},
      {"no digit grouping", printInliningStats,
       [](CompilationUnit& u) { u.InliningOptimization.emplace().FunctionsInlined = 1234567; },
       "Function-inlining optimization statistics for source 'p.vorn'\n  Functions inlined: 1234567\n"},
      {"ssa report order", printSSAOptimizationStats,
       [](CompilationUnit& u) {
         auto r = std::make_shared<holvet::ssa::OptimizationResult>();
         // The fields are set in a different order from the report's: the store-to-load row must
         // still come first, then loops rotated, then nil checks.
         r->LoopsRotated = 1;
         r->StoreToLoadForwards = 2;
         r->NilChecksPlanted = 3;
         u.SSAOptimization = r;
       },
       "Static-single-assignment optimization statistics for source 'p.vorn'\n  Store-to-load forwards: 2\n"
       "  Loops rotated: 1\n  Nil checks planted: 3\n"},
      {"coalescing without refolds", printRegisterAllocationStats,
       [](CompilationUnit& u) {
         auto placed = std::make_shared<holvet::placement::Result>();
         // Three candidates and no copies coalesced: the second count is zero, so its row is
         // missing from the expected text.
         placed->coalescing = {3, 0};
         u.PlacementResult = placed;
       },
       "Register-allocation optimization statistics for source 'p.vorn'\n  Coalescing candidates: 3\n"},
      {"refolds without placement", printRegisterAllocationStats,
       [](CompilationUnit& u) { u.LiteralsRefolded = 2; },
       "Register-allocation optimization statistics for source 'p.vorn'\n"
       "  Hoisted literals refolded as immediates: 2\n"},
      {"nothing to allocate", printRegisterAllocationStats, [](CompilationUnit&) {}, ""},
      {"manual-verified sites", printObligationStats,
       [](CompilationUnit& u) {
         // Both sites are manual-verified and the second is also undischarged, so it counts in
         // four rows: sites, manual-verified, tracked and undischarged.
         u.Obligation.emplace().Sites = {SiteOf(4, LifetimeClass::ManualVerified),
                                         SiteOf(9, LifetimeClass::ManualVerified, true)};
       },
       "Memory obligation statistics for source 'p.vorn'\n  Allocation sites: 2\n  Manual-verified sites: 2\n"
       "  Validity tracked at compile time: 2\n  Undischarged allocations: 1\n"},
      {"one site of three classes", printObligationStats,
       [](CompilationUnit& u) {
         // One site in each of three classes gives a count of 1 per class, while 2 of the 3 are
         // expected to be tracked at compile time.
         u.Obligation.emplace().Sites = {SiteOf(1, LifetimeClass::OwnerBound), SiteOf(2, LifetimeClass::Transferred),
                                         SiteOf(3, LifetimeClass::ManualUnverified)};
       },
       "Memory obligation statistics for source 'p.vorn'\n  Allocation sites: 3\n  Owner-bound sites: 1\n"
       "  Transferred sites: 1\n  Manual-unverified sites: 1\n  Validity tracked at compile time: 2\n"},
      {"no sites", printObligationStats, [](CompilationUnit& u) { u.Obligation.emplace(); }, ""},
      {"no obligation result", printObligationStats, [](CompilationUnit&) {}, ""},
  };
  for (const auto& c : cases) {
    // A new unit for each case keeps one case's counters from leaking into the next.
    auto unit = GeneratedUnit();
    c.Fill(*unit);
    EXPECT_EQ(Printed(c.Print, unit.get()), c.Expected) << c.What;
  }
}

TEST(Statistics, PresenceOfThePlainMemberRecords) {
  // Counters left behind by a unit whose analysis never ran are not reported.
  CompilationUnit unit;
  // The counters are set to non-zero values on purpose. With zeros the output would be empty
  // anyway, and the test couldn't tell the presence check from the filtering of zero rows.
  unit.ConstantFolding.ArithmeticOperationsFolded = 1;
  unit.CodeGeneration.GeneratorsLoweredStruct = 1;
  EXPECT_EQ(Printed(printConstantFoldingStats, &unit), "");
  EXPECT_EQ(Printed(printCodeGenerationStats, &unit), "");
  // Runs all seven printers on a null unit, which each has to accept and answer with no output.
  for (Printer printer : {printConstantFoldingStats, printCodeGenerationStats, printInliningStats,
                          printObligationStats, printSSAOptimizationStats, printRegisterAllocationStats,
                          printAssemblyOptimizationStats}) {
    EXPECT_EQ(Printed(printer, nullptr), "");
  }
}

TEST(Statistics, AssemblyIsThePeepholeReport) {
  auto unit = GeneratedUnit();
  auto& record = unit->AssemblyCodeOptimization.emplace();
  record.RedundantLoadEliminations = 2;
  record.MovAddLeaFusions = 1;
  record.InstructionCount = 40;
  std::ostringstream expected;
  // The expected text is taken from the backend's own report, so this test pins the hand-over and
  // not the wording. A null return means the report was written without an error.
  ASSERT_EQ(holvet::emitter::backend::ReportOptimization(expected, "p.vorn", record), nullptr);
  EXPECT_EQ(Printed(printAssemblyOptimizationStats, unit.get()), expected.str());
  // Guards the comparison above, which would also hold if both texts were empty.
  EXPECT_NE(expected.str().find("  Mov-add lea fusions: 1\n"), std::string::npos);
}

// Real emission over hand-built units, with a's worker held back so that b finishes first.
class FoldingEmission final : public testing::EmittingPhases {
 public:
  // Sets the counters before the real emission runs. Each source gets a different counter, so a
  // block can be traced to its unit by its row as well as by its header.
  std::string EmitUnit(CompilationUnit& unit, const EmissionRequest& request, bool verbose) override {
    if (request.SourcePath == "a.vorn") {
      // The delay lets b.vorn overtake a.vorn, so a report printed in order of completion would
      // put b first and fail the test.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      unit.ConstantFolding.ArithmeticOperationsFolded = 1;
    } else {
      unit.ConstantFolding.LogicalOperationsFolded = 1;
    }
    return EmittingPhases::EmitUnit(unit, request, verbose);
  }
};

// The extra option is combined with Compile; an empty DriverOption adds nothing and gives the
// quiet run.
DriverArguments CompileAB(DriverOption extra) {
  DriverArguments arguments;
  arguments.Options = DriverOption::Compile | extra;
  arguments.Sources = "a.vorn,b.vorn";
  arguments.Build = "build";
  arguments.TargetPlatform = ostel::platform::HostPlatform().first;
  arguments.DisplayName = "vorn";
  return arguments;
}

TEST(Statistics, VerboseBlocksFollowSourceOrder) {
  testing::ScratchDirectory scratch;
  testing::WriteFile("a.vorn", "program a;\nbegin\nend.\n");
  testing::WriteFile("b.vorn", "object b;\nbegin\nend.\n");
  FoldingEmission subsystems;
  std::ostringstream out;
  (void)Driver(CompileAB(DriverOption::Verbose), out, subsystems);
  const std::string text = out.str();
  // Searching for header and row as one string also proves that they stand together, with nothing
  // from the other unit in between.
  const auto a = text.find("Constant folding statistics for source 'a.vorn'\n  Arithmetic operations folded: 1\n");
  const auto b = text.find("Constant folding statistics for source 'b.vorn'\n  Logical operations folded: 1\n");
  // Both positions must be found before they are compared. npos is the largest value, so a missing
  // block for b would otherwise pass as coming after a.
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_LT(a, b) << text;

  // The second run uses the same subsystems, which set the counters again, so the missing blocks
  // are due to the absent Verbose option and not to empty records.
  std::ostringstream quiet;
  (void)Driver(CompileAB(DriverOption{}), quiet, subsystems);
  EXPECT_EQ(quiet.str().find("statistics for source"), std::string::npos) << quiet.str();
}

}  // namespace
}  // namespace vorn::compiler
