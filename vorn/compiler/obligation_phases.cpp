// The heap obligation analysis of one unit, and its findings added as the unit's diagnostics.
#include "holvet/holvet.h"
#include "ostel/profiling/profiling.h"
#include "vorn/compiler/phases.h"
#include "vorn/obligation/failures.h"

namespace vorn::compiler {

namespace ob = vorn::obligation;
using ostel::errors::Severity;

void PhaseSubsystems::ObligationsUnit(CompilationUnit& unit, ostel::profiling::Timings* timings) {
  // Without intermediate code there is nothing to analyse; the unit's obligation result stays as
  // it was, and no lap is recorded.
  if (!unit.IntermediateCode) return;
  ostel::profiling::Stopwatch watch(timings, "obligation");
  // The graph of the code as generated; the control-flow phase builds its own after inlining.
  const std::shared_ptr<holvet::cfg::ControlFlowGraph> graph = holvet::BuildControlFlowGraph(*unit.IntermediateCode);
  unit.Obligation = ob::Analyze(*unit.IntermediateCode, *graph);
  watch.Lap("obligation");
}

// Turns the stored analysis result into diagnostics of the given severity and returns how many
// were added, 0 also when the unit has no result or no token handler.
std::int64_t PhaseSubsystems::ReportObligationFindings(CompilationUnit& unit, Severity severity) {
  if (!unit.Obligation || !unit.TokenHandler) return 0;
  std::int64_t added = 0;
  auto report = [&](ostel::errors::Failure code, std::int64_t token, auto&&... arguments) {
    // Done once, at the first finding, so a unit without findings leaves the handler's component
    // as it was.
    if (added == 0) unit.TokenHandler->ReplaceComponent(ostel::errors::Component::Obligation, ob::Failures());
    unit.TokenHandler->AppendError(unit.TokenHandler->NewErrorOnIndex(severity, code, token, arguments...));
    ++added;
  };
  for (const ob::Site& site : unit.Obligation->Sites) {
    // The later findings are placed at the offending token and take the allocation's line as their
    // argument, so the message can point back to it.
    const std::int64_t allocated = unit.tokenLine(site.TokenStreamIndex);
    // One undischarged site gives one finding: the loop case wins, and only otherwise is the
    // leaving path reported.
    if (site.Undischarged && site.LoopFinding) {
      report(ob::kAllocatedAgainWhileOwed, site.TokenStreamIndex);
    } else if (site.Undischarged) {
      report(ob::kNotReleasedOnEveryPath, site.TokenStreamIndex, unit.tokenLine(site.LastUseTokenIndex),
             unit.tokenLine(site.LeavingTokenIndex));
    }
    // These checks are independent of each other, so a single site can add several findings, in
    // this fixed order.
    if (site.DoubleDisposed) report(ob::kDisposedAgain, site.DoubleDisposeTokenIndex, allocated);
    if (site.DoubleTransferred) report(ob::kSecondOwner, site.DoubleTransferTokenIndex, allocated);
    if (site.UsedAfterDispose) report(ob::kUsedAfterDispose, site.UseAfterDisposeTokenIndex, allocated);
    if (site.BorrowedReturnAfterDispose) {
      report(ob::kBorrowedReturnAfterDispose, site.BorrowedReturnTokenIndex, allocated);
    }
    if (site.OwningReturnAfterDispose) report(ob::kOwningReturnAfterDispose, site.OwningReturnTokenIndex, allocated);
  }
  return added;
}

}  // namespace vorn::compiler
