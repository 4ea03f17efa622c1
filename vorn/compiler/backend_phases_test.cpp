// The back-end phases over the binary unit: report stop rules, inlining and control-flow choices,
// and the order of emission and persisting output, over fake per-unit services.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "ostel/support/format.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/phases.h"

namespace vorn::compiler {
namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::platform::Optimization;
using ostel::support::NewError;

// Lives for the whole run, so an error that refers to the map stays valid. Its one number, 9001,
// is raised both by the findings below and by the inlining test.
const ostel::errors::FailureMap& FakeFailures() {
  static const ostel::errors::FailureMap failures = {{9001, "finding"}};
  return failures;
}

// Stands in for the per-unit services and notes which units a phase reached. The overrides may be
// called from several threads at once, so calls and seen change under the mutex; the two severity
// tables are filled before a phase starts and are merely read while it runs.
class FakeServices : public PhaseSubsystems {
 public:
  // Records the visit before looking the unit up, so called() tells a unit without findings from
  // one the phase did not reach. A unit listed in the table gets one error of the listed severity
  // in its own handler and the count 1; with {"a", Error}, unit a returns 1 and an unlisted unit
  // returns 0.
  std::int64_t Findings(CompilationUnit& unit, std::map<std::string, Severity>& table) {
    record("report/" + unit.OutputCompilationName);
    auto it = table.find(unit.OutputCompilationName);
    if (it == table.end()) return 0;
    unit.ErrorHandler->AppendError(
        ostel::errors::NewGeneralError(Component::Placement, FakeFailures(), it->second, 9001, nullptr));
    return 1;
  }
  // The severity passed in is ignored: the table alone decides how grave a finding is, and so
  // whether the phase stops.
  std::int64_t ReportObligationFindings(CompilationUnit& unit, Severity) override { return Findings(unit, obligation); }
  std::int64_t ReportFrameBudgetFindings(CompilationUnit& unit, std::int64_t, std::int64_t) override {
    return Findings(unit, frames);
  }
  void InlineUnit(CompilationUnit& unit) override { record("inline/" + unit.OutputCompilationName); }
  void ControlFlowUnit(CompilationUnit&, const ControlFlowRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Each call overwrites the one before, so after a phase over several units this is the request
    // that was stored last.
    seen = request;
  }
  Error CollectUnit(CompilationUnit& unit, const CollectionRequest&) override {
    record("collect/" + unit.OutputCompilationName);
    // Unit b fails after its call is recorded, which lets a test check that collection reached b
    // and went no further.
    return unit.OutputCompilationName == "b" ? NewError("no line table") : nullptr;
  }
  std::string EmitUnit(CompilationUnit& unit, const EmissionRequest&, bool) override {
    // The first unit finishes last.
    if (unit.OutputCompilationName == "a") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return "statistics of " + unit.OutputCompilationName + "\n";
  }
  bool HasAssemblyCode(const CompilationUnit& unit) const override { return unit.OutputCompilationName != "none"; }
  Error PersistUnit(CompilationUnit& unit, const std::string& path) override {
    record("persist/" + unit.OutputCompilationName);
    return unit.OutputCompilationName == "b" ? NewError("open " + path + ": permission denied") : nullptr;
  }

  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  bool called(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, Severity> obligation;
  std::map<std::string, Severity> frames;
  ControlFlowRequest seen;
};

// Units named after the given names, with sources <name>.vorn and targets build/<name>.s.
std::unique_ptr<BinaryUnit> Units(const std::vector<std::string>& names) {
  auto binary = newBinaryUnit({});
  std::vector<std::string> sources, targets;
  for (const auto& name : names) {
    sources.push_back(name + ".vorn");
    targets.push_back("build/" + name + ".s");
    auto unit = std::make_unique<CompilationUnit>();
    unit->OutputCompilationName = name;
    unit->ErrorHandler = ostel::errors::NewErrorHandler();
    binary->CompilationUnits.push_back(std::move(unit));
  }
  // The path sets run parallel to CompilationUnits: source i and target i belong to unit i, and
  // the expected messages name a unit by these paths.
  binary->FilePathSet.SourcePathSet = sources;
  binary->FilePathSet.TargetPathSet = targets;
  return binary;
}

TEST(BackEndReports, ObligationErrorsStopAtTheFirstUnitAndFrameWarningsGoOn) {
  FakeServices services;
  // Both units would fail, so the absence of b below shows that the error of a ended the phase,
  // not that b had nothing to report.
  services.obligation = {{"a", Severity::Error}, {"b", Severity::Error}};
  auto binary = Units({"a", "b"});
  std::ostringstream out;
  Error err = binary->reportObligations(services, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "compilation aborted");
  EXPECT_NE(out.str().find("Error Report for source 'a.vorn'"), std::string::npos);
  EXPECT_NE(out.str().find("Failed to compile source 'a.vorn': compilation aborted\n"), std::string::npos);
  EXPECT_EQ(out.str().find("b.vorn"), std::string::npos) << out.str();
  EXPECT_FALSE(services.called("report/b"));

  FakeServices budgets;
  // A warning on a prints its report but no failure line, and the phase goes on to b, whose error
  // then aborts it.
  budgets.frames = {{"a", Severity::Warning}, {"b", Severity::Error}};
  auto second = Units({"a", "b"});
  std::ostringstream report;
  err = second->reportFrameBudgets(budgets, report);
  ASSERT_TRUE(err);
  EXPECT_NE(report.str().find("Error Report for source 'a.vorn'\nWarnings:"), std::string::npos) << report.str();
  EXPECT_EQ(report.str().find("Failed to compile source 'a.vorn'"), std::string::npos);
  EXPECT_NE(report.str().find("Failed to compile source 'b.vorn': compilation aborted\n"), std::string::npos);
}

TEST(BackEndChoices, InliningAndControlFlowFollowTheOptimizationSet) {
  using O = Optimization;
  struct Case {
    O optimization;
    ostel::platform::StringEncoding encoding;
    bool ssaBit;
    bool inlines, ssaCodegen, loops, rewrite;
  };
  // The debug row names inlining and loops and passes the SSA bit, yet expects none of the choices
  // to be taken. The second row expects all of them. The third drops inlining and changes the
  // encoding, and loses the rewrite while keeping the loops; the last has neither the tokens nor
  // the SSA bit.
  const Case cases[] = {
      {O::Debug | O::FunctionInlining | O::LoopOptimization, ostel::platform::StringEncoding::Utf8, true, false, false,
       false, false},
      {O::Release | O::FunctionInlining | O::LoopOptimization, ostel::platform::StringEncoding::Utf8, true, true, true,
       true, true},
      {O::Release | O::LoopOptimization, ostel::platform::StringEncoding::Utf32, true, false, true, true, false},
      {O::Release, ostel::platform::StringEncoding::Utf8, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    FakeServices services;
    auto binary = Units({"a", "b"});
    binary->Optimization = c.optimization;
    binary->TargetPlatform.StringEncoding = c.encoding;
    // A unit that holds errors is never inlined.
    binary->CompilationUnits[1]->ErrorHandler->AppendError(
        ostel::errors::NewGeneralError(Component::Analyzer, FakeFailures(), Severity::Error, 9001, nullptr));
    binary->inlineUnits(services);
    binary->controlFlow(services, true, c.ssaBit);
    std::string label = ostel::platform::String(c.optimization);
    EXPECT_EQ(services.called("inline/a"), c.inlines) << label;
    EXPECT_FALSE(services.called("inline/b")) << label;
    EXPECT_TRUE(services.seen.ExportWanted);
    EXPECT_EQ(services.seen.SsaCodeGeneration, c.ssaCodegen) << label;
    EXPECT_EQ(services.seen.LoopOptimization, c.loops) << label;
    // Asserted, not merely expected: the lines below read through the optional, which must hold a
    // value by then.
    ASSERT_EQ(services.seen.Rewrite.has_value(), c.rewrite) << label;
    if (c.rewrite) {
      EXPECT_EQ(services.seen.Rewrite->CodePointAt, 33);
      EXPECT_EQ(services.seen.Rewrite->PartWindowAdvance, 106);
    }
  }
}

TEST(BackEndOutput, EmissionAndPersistingReportInSourceOrder) {
  FakeServices services;
  auto binary = Units({"a", "b", "c", "none"});
  std::ostringstream emitted;
  // Unit a sleeps for 50 ms while the others return at once, so text joined in order of completion
  // would not begin with a.
  binary->emitUnits(services, emitted, true);
  EXPECT_EQ(emitted.str(), "statistics of a\nstatistics of b\nstatistics of c\nstatistics of none\n");
  std::ostringstream quiet;
  binary->emitUnits(services, quiet, false);
  EXPECT_EQ(quiet.str(), "");

  std::ostringstream out;
  // The error returned is that of b, yet c is still persisted. The expected text has no line for
  // c, nor for the unit without assembly code.
  Error err = binary->persist(services, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "open build/b.s: permission denied");
  EXPECT_EQ(out.str(),
            "Persisting assembly code for source 'a.vorn' to 'build/a.s'\n"
            "Persisting assembly code for source 'b.vorn' to 'build/b.s'\n"
            "Failed to persist assembly code for source 'b.vorn': open build/b.s: permission denied\n");
  EXPECT_TRUE(services.called("persist/c")) << "later units are written all the same";
  EXPECT_FALSE(services.called("persist/none")) << "a unit without assembly code writes nothing";

  std::ostringstream collected;
  // Collection differs from persisting: the first failure ends it, so c is not collected, and the
  // message wraps the error of b.
  err = binary->collect(services, collected);
  ASSERT_TRUE(err);
  EXPECT_EQ(collected.str(),
            "Failed to run intermediate code generator: cannot generate intermediate code: no line "
            "table\n");
  EXPECT_FALSE(services.called("collect/c"));
}

}  // namespace
}  // namespace vorn::compiler
