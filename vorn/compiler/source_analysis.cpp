/*
 * Runs the front phases of the compiler over a set of sources and packages what they learned about
 * one file: its syntax, tokens, errors and the units it can import. AnalyzeSource sets up a unit
 * and its paths, runs the phases against a writer that drops its output, then has
 * collectSourceAnalysis pick the unit matching the requested file. A phase that fails does not
 * fail the analysis; the result is gathered from whatever the unit holds by then. Setup errors and
 * exceptions are returned as errors instead.
 */
#include "vorn/compiler/source_analysis.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <streambuf>
#include <utility>

#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/phases.h"
#include "ostel/support/format.h"

namespace vorn::compiler {

using ostel::support::MakeError;

namespace {

// Takes every byte and keeps none: the analysis prints nothing, whichever thread writes.
class discardingBuffer final : public std::streambuf {
 protected:
  // With no put area set, single characters arrive here. Returning eof would put the stream into a
  // failed state, so not_eof maps even an eof argument to another value.
  int overflow(int c) override { return traits_type::not_eof(c); }
  // Claims the full count as written, since a short count would set badbit on the stream.
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The settings of an analysis build: a debug build with direct lowering and no quality gates, for
// the given target and standard library.
BinaryUnitSettings analysisSettings(std::string_view standardLibrary, const ostel::platform::TargetPlatform& platform) {
  BinaryUnitSettings settings;
  settings.OutputModifier = ostel::platform::OutputModifier::None;
  settings.ExternalProfile = ExternalLinkProfile::Static;
  settings.Optimization = ostel::platform::ResolveCodegenMode(ostel::platform::Optimization::Debug);
  settings.QualityGate = ostel::platform::QualityGate::NoQualityGates;
  settings.TargetPlatform = platform;
  settings.AssemblySyntax = ostel::platform::AssemblySyntax::Intel;
  // Copied into an owned string, so the settings do not depend on the caller's view staying alive.
  settings.StandardLibrary = std::string(standardLibrary);
  settings.MemoryClass = MemoryClass::HostedHeap;
  settings.ArenaBytes = 0;
  settings.TaskingClass = TaskingClass::Single;
  settings.CarrierCount = 0;
  settings.FrameBudget = 0;
  settings.StackSize = 0;
  settings.DisplayName = "Vorn Compiler (analysis)";
  return settings;
}

// The paths of the build: sources, contracts, build directory and targets, in that order.
Error setUpPaths(BinaryUnit& unit, std::string_view sources, std::string_view buildPath, std::string_view contracts) {
  if (Error err = unit.setSourcePathSet(sources)) return err;
  // No contracts is a valid input: the step is skipped and the unit's contract paths stay as they
  // were.
  if (!contracts.empty()) {
    if (Error err = unit.setExternalContractPaths(contracts)) return err;
  }
  // The directories are stored only once the error has been ruled out, and before the target paths
  // are set.
  auto build = ensureBuildPath(buildPath);
  if (build.err) return build.err;
  unit.FilePathSet.BuildDirectory = build.directory;
  unit.FilePathSet.BuildAbsoluteDirectory = build.absoluteDirectory;
  return unit.setTargetPathSet();
}

// The front half of the driver's phase order; the first phase that fails ends the run.
void runFrontPhases(BinaryUnit& unit, std::string_view sources, Subsystems& subsystems, std::ostream& writer) {
  // Errors are tested and dropped here, so the caller cannot tell which phase stopped the run.
  // Later phases are skipped because they would work on a unit left incomplete.
  if (unit.prepare(subsystems, DriverOption::Compile, sources, writer)) return;
  if (subsystems.Parse(unit, writer)) return;
  if (subsystems.ImportContracts(unit, writer)) return;
  if (subsystems.Synthesize(unit, writer)) return;
  if (subsystems.Analyze(unit, writer, 1)) return;
  // Sits between passes 1 and 4 of the analysis; keep this order in step with the driver's.
  if (subsystems.SettleImportedSurfaces(unit, writer)) return;
  if (subsystems.Analyze(unit, writer, 4)) return;
  (void)subsystems.Analyze(unit, writer, 8);
}

}  // namespace

std::vector<std::string> SourceAnalysis::ImportableUnits() const {
  std::vector<std::string> units;
  // Without an importable surface the list is empty, which looks the same as a surface with no
  // units.
  if (!ImportableSurface) return units;
  units.reserve(ImportableSurface->size());
  for (const auto& [name, names] : *ImportableSurface) units.push_back(name);
  // The map already orders its keys by byte value; the sort states what callers rely on.
  std::sort(units.begin(), units.end());
  return units;
}

// Returns a non-null analysis on every path, filled as far as the unit allows. Each early return
// leaves the remaining fields at their defaults.
std::shared_ptr<SourceAnalysis> collectSourceAnalysis(std::shared_ptr<const BinaryUnit> unit,
                                                      std::string_view filePath) {
  auto analysis = std::make_shared<SourceAnalysis>();
  // A fresh handler comes first, so that callers have one to read even when no unit is found.
  analysis->ErrorHandler = ostel::errors::NewErrorHandler();
  if (!unit) return analysis;
  if (const auto* contracts = ContractInteroperabilityOf(*unit)) analysis->ImportableSurface = contracts->ImportableSurface();
  analysis->Unit = unit;
  const auto& units = unit->CompilationUnits;
  if (units.empty()) return analysis;

  // Index 0 is the fallback: if the path cannot be resolved or matches no source, the first unit
  // is described. With sources a, b and c, asking for b gives 1, while asking for an unlisted d
  // gives 0.
  std::size_t focused = 0;
  const auto& absolute = unit->FilePathSet.SourceAbsolutePathSet;
  if (auto wanted = AbsolutePath(filePath); wanted.Ok() && absolute) {
    // Paths and units are matched by position, so the loop stops at the shorter of the two and the
    // index found is valid for both.
    for (std::size_t i = 0; i < absolute->size() && i < units.size(); ++i) {
      if ((*absolute)[i] == wanted.Value()) {
        focused = i;
        break;
      }
    }
  }
  // Records only the first other unit with errors. If unit 1 is focused and units 1 and 2 hold
  // errors, the path of unit 2 is stored; the focused unit's own errors reach the caller through
  // its handler.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i != focused && units[i] && units[i]->holdsErrors()) {
      analysis->UnitWithErrors = SourcePath(*unit, i);
      break;
    }
  }
  const auto& chosen = units[focused];
  if (!chosen) return analysis;
  // The fresh handler stays in place when the chosen unit has none.
  if (chosen->ErrorHandler) analysis->ErrorHandler = chosen->ErrorHandler;
  analysis->Syntax = chosen->AbstractSyntax;
  analysis->Tokens = chosen->TokenHandler;
  return analysis;
}

Result<std::shared_ptr<SourceAnalysis>> AnalyzeSource(std::string_view sources, std::string_view filePath,
                                                      std::string_view buildPath, std::string_view standardLibrary,
                                                      std::string_view contracts,
                                                      const ostel::platform::TargetPlatform& platform,
                                                      Subsystems& subsystems) {
  try {
    // Shared, so that the analysis keeps the unit, and everything its tree points into, alive.
    std::shared_ptr<BinaryUnit> unit = newBinaryUnit(analysisSettings(standardLibrary, platform));
    unit->Remarks = true;
    if (Error err = setUpPaths(*unit, sources, buildPath, contracts)) return err;
    // Declared before the stream that points to it, so it is destroyed after that stream.
    discardingBuffer discarded;
    std::ostream writer(&discarded);
    runFrontPhases(*unit, sources, subsystems, writer);
    return collectSourceAnalysis(std::move(unit), filePath);
  } catch (...) {
    // The exception must be captured inside the handler, while it is still current. Failure text
    // and stack go into the returned error, so a crash in a phase reaches the caller as an
    // ordinary failed Result.
    auto [failure, stack] = CurrentFailure(std::current_exception());
    return MakeError("%w: %v\n%s", InternalCompilerError(), failure, stack);
  }
}

}  // namespace vorn::compiler
