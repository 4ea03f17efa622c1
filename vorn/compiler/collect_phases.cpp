// The unit's inlining, its frame-budget report and its debug-information collection.
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "holvet/inlining/inlining.h"
#include "holvet/placement/placement.h"
#include "vorn/compiler/debug_locations.h"
#include "vorn/compiler/phases.h"

namespace vorn::compiler {

using ostel::errors::Severity;
using ostel::platform::Optimization;
namespace pl = holvet::placement;

// A unit without code is skipped, which leaves InliningOptimization as it was; otherwise the
// statistics returned by the inliner replace it.
void PhaseSubsystems::InlineUnit(CompilationUnit& unit) {
  if (!unit.IntermediateCode) return;
  unit.InliningOptimization = holvet::inlining::Inline(*unit.IntermediateCode);
}

// Turns each finding into a diagnostic at its token and returns their number, warnings included.
// It reads SyntaxFacts, which CollectUnit empties after placing the debug locations, so it belongs
// after CollectSyntaxUnit and placement but before CollectUnit. A missing placement, token handler
// or set of facts also gives 0, so 0 does not prove that the frames were checked.
std::int64_t PhaseSubsystems::ReportFrameBudgetFindings(CompilationUnit& unit, std::int64_t budgetBytes,
                                                        std::int64_t stackSizeBytes) {
  if (!unit.PlacementResult || !unit.SyntaxFacts || !unit.TokenHandler) return 0;
  std::vector<frameBudgetFinding> findings =
      collectFrameBudgetFindings(*unit.SyntaxFacts, *unit.PlacementResult, budgetBytes, stackSizeBytes);
  if (findings.empty()) return 0;
  unit.TokenHandler->ReplaceComponent(ostel::errors::Component::Placement, pl::Failures());
  for (const frameBudgetFinding& f : findings) {
    Severity severity = f.AboveCeiling ? Severity::Error : Severity::Warning;
    // A finding above the ceiling picks its code by whether a stack size was given: 65536 selects
    // kFrameAboveStackSizeCeiling, 0 selects kFrameAboveStackCeiling.
    ostel::errors::Failure code = !f.AboveCeiling    ? pl::kFrameAboveBudget
                                  : stackSizeBytes != 0 ? pl::kFrameAboveStackSizeCeiling
                                                        : pl::kFrameAboveStackCeiling;
    unit.TokenHandler->AppendError(
        unit.TokenHandler->NewErrorOnIndex(severity, code, f.TokenStreamIndex, f.FunctionName, f.FrameBytes,
                                           f.LimitBytes));
  }
  return static_cast<std::int64_t>(findings.size());
}

namespace {

// The unit's debug-information registry with all that its tree and code describe, and the tree's
// facts for the readers of the placement.
Error collectFromSyntax(CompilationUnit& unit, const CollectionRequest& request) {
  const bool debug = Any(request.Optimization & Optimization::Debug);
  // The name comes from the path as given and the directory from the absolute one: "src/a.v" and
  // "/w/src/a.v" yield "a.v" and "/w/src".
  unit.DebugInformation = holvet::debugging::NewDebugInformation(
      unit.TokenHandler, std::filesystem::path(request.SourcePath).filename().string(),
      std::filesystem::path(request.AbsoluteSourcePath).parent_path().string(), request.ProducerName, "string",
      !debug);
  // Without code there is nothing to describe but the unit itself.
  const auto* code = unit.codegenIntermediateCode();
  if (!code || !unit.AbstractSyntax) {
    // The facts are set on this path too, because CollectUnit takes unset facts to mean that the
    // tree has not been read yet.
    unit.SyntaxFacts = takeSyntaxFacts(unit.AbstractSyntax);
    return nullptr;
  }
  holvet::debugging::Registry& registry = *unit.DebugInformation;
  const bool locations = debug || Any(request.Optimization & Optimization::Profiling);
  syntaxFacts facts;
  Error err = collectDebugInformationTakingSyntaxFacts(registry, unit.AbstractSyntax, *code, unit.OutputCompilationKind,
                                                       request.OutputBinaryKind, locations, facts);
  // Stored before the error is tested: after a failure CollectUnit then finds the facts set and
  // reports the kept error instead of collecting a second time.
  unit.SyntaxFacts = std::move(facts);
  if (err) return err;
  if (!unit.TemplateSupplements.empty()) {
    // Only the supplements some function comes from are kept, numbered densely from 2.
    std::set<std::int64_t> used;
    for (const auto& f : registry.Table().Functions) {
      if (f->FileIdentifier > 1) used.insert(f->FileIdentifier);
    }
    std::map<std::int64_t, std::int64_t> renumbered;
    std::int64_t next = 2;
    for (const auto& s : unit.TemplateSupplements) {
      // With supplements 2, 3 and 5 of which only 3 and 5 are used, 3 becomes 2 and 5 becomes 3.
      // The second test keeps the first number when several supplements share an identifier.
      if (used.count(s.FileIdentifier) && !renumbered.count(s.FileIdentifier)) renumbered[s.FileIdentifier] = next++;
    }
    registry.RemapSupplementFileIdentifiers(renumbered);
    for (const auto& s : unit.TemplateSupplements) {
      auto it = renumbered.find(s.FileIdentifier);
      if (it != renumbered.end()) registry.RegisterSupplementFile(it->second, s.SourceName, s.Tokens);
    }
  }
  return nullptr;
}

}  // namespace

// Needs the syntax tree, so it has to run before releaseSyntax. A failure is not returned here but
// waits in the unit for CollectUnit.
void PhaseSubsystems::CollectSyntaxUnit(CompilationUnit& unit, const CollectionRequest& request) {
  unit.SyntaxCollectionFailure = collectFromSyntax(unit, request);
}

Error PhaseSubsystems::CollectUnit(CompilationUnit& unit, const CollectionRequest& request) {
  // A caller that collects without the step before placement has the tree read now.
  if (!unit.SyntaxFacts) CollectSyntaxUnit(unit, request);
  // The exchange clears the stored failure, so it is reported once.
  if (Error err = std::exchange(unit.SyntaxCollectionFailure, nullptr)) return err;
  if (!unit.codegenIntermediateCode() || !unit.PlacementResult) return nullptr;
  finalizeDebugLocations(*unit.SyntaxFacts, *unit.PlacementResult, *unit.DebugInformation);
  // Nothing reads the facts after this.
  unit.SyntaxFacts = syntaxFacts{};
  return nullptr;
}

}  // namespace vorn::compiler
