// The binary unit's phases from the heap obligation analysis to the writing of the assembly
// files: one worker per unit where the units share nothing, reports in source order.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ostel/profiling/profiling.h"
#include "ostel/support/format.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/constant_folder.h"
#include "vorn/compiler/parallel.h"
#include "vorn/compiler/phases.h"

namespace vorn::compiler {

using ostel::errors::Severity;
using ostel::platform::Optimization;
using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

struct empty {};

// Runs the unit phase on every unit, one worker each.
void EachUnit(BinaryUnit& binary, const std::function<void(CompilationUnit&)>& phase) {
  parallel<empty>(ExistingUnits(binary), [&](std::size_t, std::size_t i) -> WorkerOutcome<empty> {
    phase(*binary.CompilationUnits[i]);
    return {};
  });
}

// Adds each unit's findings in source order; the first unit whose findings leave it with errors
// stops the compilation, and later units are neither checked nor reported.
Error ReportFindings(BinaryUnit& binary, std::ostream& writer,
                     const std::function<std::int64_t(CompilationUnit&)>& findings) {
  for (std::size_t i : ExistingUnits(binary)) {
    auto& unit = *binary.CompilationUnits[i];
    if (findings(unit) == 0) continue;
    std::string path = SourcePath(binary, i);
    if (unit.ErrorHandler) (void)unit.ErrorHandler->Print(writer, path);
    if (unit.ErrorHandler && unit.ErrorHandler->HasErrors()) {
      writer << Format("Failed to compile source '%v': %v\n", path, kCompilationAborted);
      return NewError(kCompilationAborted);
    }
  }
  return nullptr;
}

struct emitted {
  std::string Statistics;
  std::string Failure;
};

struct persistOutcome {
  Error PersistError;
  std::string Diagnostics;
};

}  // namespace

void BinaryUnit::obligations(UnitServices& services) {
  collectSyntax(services);
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "obligation")};
  auto* table = timings.get();
  EachUnit(*this, [&](CompilationUnit& unit) { services.ObligationsUnit(unit, table); });
}

Error BinaryUnit::reportObligations(UnitServices& services, std::ostream& writer) {
  return ReportFindings(
      *this, writer, [&](CompilationUnit& unit) { return services.ReportObligationFindings(unit, Severity::Error); });
}

void BinaryUnit::inlineUnits(UnitServices& services) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "inline")};
  if (!Any(Optimization & Optimization::FunctionInlining) || Any(Optimization & Optimization::Debug)) return;
  EachUnit(*this, [&](CompilationUnit& unit) {
    // Inlining code that already failed would only hide the findings.
    if (!unit.holdsErrors()) services.InlineUnit(unit);
  });
}

void BinaryUnit::controlFlow(UnitServices& services, bool exportWanted, bool ssaBit) {
  collectSyntax(services);
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "controlflow")};
  ControlFlowRequest request;
  request.ExportWanted = exportWanted;
  request.SsaBit = ssaBit;
  request.SsaCodeGeneration = ssaBit && !Any(Optimization & Optimization::Debug);
  request.LoopOptimization = request.SsaCodeGeneration && Any(Optimization & Optimization::LoopOptimization);
  request.LivenessRead = !Any(Optimization & Optimization::Debug) || Any(Optimization & Optimization::AssemblyPeephole);
  if (request.SsaCodeGeneration && TargetPlatform.StringEncoding == ostel::platform::StringEncoding::Utf8) {
    request.Rewrite = Utf8IndexRewrite{33, 34, 35, 36, 100, 105, 106};
  }
  request.TargetPlatform = TargetPlatform;
  request.LiteralFoldsInPlace = LiteralFoldsInPlaceOf(TargetPlatform);
  request.Timings = timings.get();
  EachUnit(*this, [&](CompilationUnit& unit) { services.ControlFlowUnit(unit, request); });
}

void BinaryUnit::placement(UnitServices& services) {
  // The analyses that needed the dominance have run; only an export would show it, and the SSA
  // form too.
  if (!keepsEveryRepresentation()) {
    for (auto& unit : CompilationUnits) {
      if (!unit) continue;
      unit->Dominance.reset();
      unit->SSAForm.reset();
      unit->SSAResolver.reset();
      // Placement and emission read the out-of-SSA form's own graph and liveness; those of the
      // code as generated went into making that form, and nothing reads them after it.
      if (unit->ssaCodegenActive) {
        unit->Liveness.reset();
        unit->LoopNesting.reset();
        unit->ControlFlowGraph.reset();
      }
    }
  }
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "placement")};
  auto* table = timings.get();
  EachUnit(*this, [&](CompilationUnit& unit) { services.PlacementUnit(unit, Optimization, table); });
}

Error BinaryUnit::reportFrameBudgets(UnitServices& services, std::ostream& writer) {
  return ReportFindings(*this, writer, [&](CompilationUnit& unit) {
    return services.ReportFrameBudgetFindings(unit, FrameBudgetBytes, LinkConfiguration.StackSizeBytes);
  });
}

CollectionRequest BinaryUnit::collectionRequest(std::size_t index) const {
  const auto& absolute = FilePathSet.SourceAbsolutePathSet;
  CollectionRequest request;
  request.SourcePath = SourcePath(*this, index);
  request.AbsoluteSourcePath = absolute && index < absolute->size() ? (*absolute)[index] : std::string();
  request.ProducerName = DriverDisplayName;
  request.OutputBinaryKind = LinkConfiguration.OutputBinaryKind;
  request.Optimization = Optimization;
  return request;
}

void BinaryUnit::collectSyntax(UnitServices& services) {
  {
    LapOnExit lap{ostel::profiling::Measure(timings.get(), "collect")};
    for (std::size_t i : ExistingUnits(*this)) {
      // A unit collected by an earlier phase keeps what that collection made.
      if (!CompilationUnits[i]->SyntaxFacts) services.CollectSyntaxUnit(*CompilationUnits[i], collectionRequest(i));
    }
  }
  if (keepsEveryRepresentation()) return;
  for (auto& unit : CompilationUnits) {
    if (unit) unit->releaseSyntax(GlobalRegistry.get());
  }
}

Error BinaryUnit::collect(UnitServices& services, std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "collect")};
  for (std::size_t i : ExistingUnits(*this)) {
    if (Error err = services.CollectUnit(*CompilationUnits[i], collectionRequest(i))) {
      Error wrapped = MakeError("cannot generate intermediate code: %v", err);
      writer << Format("Failed to run intermediate code generator: %v\n", wrapped);
      return wrapped;
    }
  }
  return nullptr;
}

Error BinaryUnit::emitUnits(UnitServices& services, std::ostream& writer, bool verbose) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "emit")};
  const bool checked = Any(Optimization & Optimization::Checked);
  auto units = ExistingUnits(*this);
  auto texts = parallel<emitted>(units, [&](std::size_t, std::size_t i) -> WorkerOutcome<emitted> {
    EmissionRequest request;
    request.SourcePath = SourcePath(*this, i);
    request.DriverDisplayName = DriverDisplayName;
    request.OutputBinaryKind = LinkConfiguration.OutputBinaryKind;
    request.OutputBinaryName = LinkConfiguration.OutputBinaryName;
    request.Optimization = Optimization;
    request.CheckedArithmetic = request.CheckedCasts = request.CheckedHeap = checked;
    request.GlobalRegistry = GlobalRegistry.get();
    request.AssemblySyntax = AssemblySyntax;
    request.TargetPlatform = TargetPlatform;
    request.Timings = timings.get();
    request.ReleaseReadGraph = !keepRepresentations;
    if (const auto& targets = FilePathSet.TargetPathSet; targets && i < targets->size()) {
      const std::filesystem::path directory = std::filesystem::path((*targets)[i]).parent_path();
      request.OutputDirectory = directory.empty() ? "." : directory.string();
    }
    // A back end that is not built yet is the user's to know about, not a crash.
    try {
      std::string text = services.EmitUnit(*CompilationUnits[i], request, verbose);
      return {emitted{verbose ? std::move(text) : std::string(), {}}};
    } catch (const holvet::emitter::backend::NotBuiltYet& missing) {
      return {emitted{{}, Format("Failed to emit assembly code for source '%v': %v\n", request.SourcePath,
                                 missing.Missing())}};
    }
  });
  bool failed = false;
  for (const auto& text : texts) {
    writer << text.Value.Statistics << text.Value.Failure;
    failed = failed || !text.Value.Failure.empty();
  }
  return failed ? NewError(kCompilationAborted) : nullptr;
}

Error BinaryUnit::persist(UnitServices& services, std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "persist")};
  const auto& targets = FilePathSet.TargetPathSet;
  auto units = ExistingUnits(*this);
  auto outcomes = parallel<persistOutcome>(units, [&](std::size_t, std::size_t i) -> WorkerOutcome<persistOutcome> {
    auto& unit = *CompilationUnits[i];
    // A unit without assembly code has nothing to write, and no line may claim it was written.
    if (!services.HasAssemblyCode(unit) || !targets || i >= targets->size()) return {};
    std::string path = SourcePath(*this, i);
    std::string text = Format("Persisting assembly code for source '%v' to '%v'\n", path, (*targets)[i]);
    Error err = services.PersistUnit(unit, (*targets)[i]);
    if (err) text += Format("Failed to persist assembly code for source '%v': %v\n", path, err);
    return {{err, std::move(text)}};
  });
  for (const auto& outcome : outcomes) {
    writer << outcome.Value.Diagnostics;
    if (outcome.Value.PersistError) return outcome.Value.PersistError;
  }
  return nullptr;
}

void PhaseSubsystems::ControlFlowUnit(CompilationUnit& unit, const ControlFlowRequest& request) {
  // A unit without intermediate code (its generation never ran) has nothing to analyse.
  if (!unit.IntermediateCode) return;
  ConstantFolder folder(unit.typeRegistry);
  holvet::SSAFormConstructor constructor(&Seams.Pipeline);
  holvet::Analysis analysis = holvet::AnalyzeControlFlow(
      *unit.IntermediateCode, request.ExportWanted, request.SsaBit, request.SsaCodeGeneration,
      request.LoopOptimization, request.Rewrite, &folder, request.LiteralFoldsInPlace, request.Timings, &constructor,
      request.LivenessRead, &Seams);
  unit.setAnalysis(analysis);
  // The code is made: what the last blocks of its arenas do not use goes back to the system before
  // placement, where a compilation's memory peaks.
  unit.IntermediateCode->Memory().Trim();
  if (auto* code = unit.codegenIntermediateCode(); code && code != unit.IntermediateCode.get()) code->Memory().Trim();
}

void PhaseSubsystems::PlacementUnit(CompilationUnit& unit, ostel::platform::Optimization optimization,
                                    ostel::profiling::Timings* timings) {
  // Placement reads the form code generation reads, with the analyses made of that form.
  auto* code = unit.codegenIntermediateCode();
  const auto* graph = unit.codegenControlFlowGraph();
  if (!code || !graph || !unit.typeRegistry) return;
  unit.PlacementResult = holvet::CalculatePlacement(*code, *graph, unit.codegenLiveness(), *unit.typeRegistry,
                                                    optimization, timings, unit.codegenLoopNesting());
  // Placement is the nesting's only reader.
  unit.LoopNesting.reset();
}

void PhaseSubsystems::Obligations(BinaryUnit& unit) { unit.obligations(*this); }
Error PhaseSubsystems::ReportObligations(BinaryUnit& unit, std::ostream& writer) {
  return unit.reportObligations(*this, writer);
}
void PhaseSubsystems::Inline(BinaryUnit& unit) { unit.inlineUnits(*this); }
void PhaseSubsystems::ControlFlow(BinaryUnit& unit, bool exportWanted, bool ssa) {
  unit.controlFlow(*this, exportWanted, ssa);
}
void PhaseSubsystems::Placement(BinaryUnit& unit) { unit.placement(*this); }
Error PhaseSubsystems::ReportFrameBudgets(BinaryUnit& unit, std::ostream& writer) {
  return unit.reportFrameBudgets(*this, writer);
}
Error PhaseSubsystems::Collect(BinaryUnit& unit, std::ostream& writer) { return unit.collect(*this, writer); }
Error PhaseSubsystems::Emit(BinaryUnit& unit, std::ostream& writer, bool verbose) {
  // A build that leaves the phase out ends with the driver's line that names it; stopping here
  // would only lose the exports that come after.
  const auto missing = Missing();
  if (std::find(missing.begin(), missing.end(), "emit") != missing.end()) return nullptr;
  return unit.emitUnits(*this, writer, verbose);
}
Error PhaseSubsystems::Persist(BinaryUnit& unit, std::ostream& writer) { return unit.persist(*this, writer); }

}  // namespace vorn::compiler
