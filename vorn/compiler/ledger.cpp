/*
 * Copies the statistics that the phases left on a compilation unit into a ledger, then writes them
 * as JSON or text. The JSON form uses only the copied records, while the text form hands the unit
 * to the statistics printers, so Export needs the unit the ledger was built from for both to
 * agree.
 */
#include "vorn/compiler/ledger.h"

#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/statistics.h"

namespace vorn::compiler {

using ostel::support::Error;
using ostel::support::Json;

// Zero counters are written too, so the set of keys is always the same.
Json obligationLedgerCounters::ExportJson() const {
  return Json{{"allocation_sites", AllocationSites}, {"owner_bound", OwnerBound},
              {"transferred", Transferred},          {"manual_verified", ManualVerified},
              {"manual_unverified", ManualUnverified}, {"flow_tracked", FlowTracked},
              {"undischarged", Undischarged},        {"auto_disposable", AutoDisposable}};
}

obligationLedgerCounters countObligationSites(const obligation::Result& result) {
  using obligation::LifetimeClass;
  obligationLedgerCounters counters;
  counters.AllocationSites = result.AllocationSites();
  counters.OwnerBound = result.ClassCount(LifetimeClass::OwnerBound);
  counters.Transferred = result.ClassCount(LifetimeClass::Transferred);
  counters.ManualVerified = result.ClassCount(LifetimeClass::ManualVerified);
  counters.ManualUnverified = result.ClassCount(LifetimeClass::ManualUnverified);
  counters.FlowTracked = result.FlowTrackedCount();
  counters.Undischarged = result.UndischargedCount();
  counters.AutoDisposable = result.AutoDisposableCount();
  return counters;
}

// Decides which records are present; ExportJson later writes a key for exactly those.
optimizationLedger newOptimizationLedger(const std::string& sourcePath, const CompilationUnit* unit) {
  optimizationLedger ledger;
  ledger.SourcePath = sourcePath;
  if (!unit) return ledger;
  // These two records are plain members that exist even if their phase never ran, so presence is
  // asked of the unit and not read from the counters.
  if (constantFoldingPresent(*unit)) ledger.ConstantFolding = unit->ConstantFolding;
  if (codeGenerationPresent(*unit)) ledger.CodeGeneration = unit->CodeGeneration;
  ledger.Inlining = unit->InliningOptimization;
  // A result without sites is treated like no result, so no block of zeros appears.
  if (unit->Obligation && !unit->Obligation->Sites.empty()) ledger.Obligation = countObligationSites(*unit->Obligation);
  // The result is copied out of its pointer, so later changes to the unit do not reach the ledger.
  if (unit->SSAOptimization) ledger.SSAOptimization = *unit->SSAOptimization;
  if (unit->PlacementResult) ledger.RegisterAllocation = unit->PlacementResult->RegisterAllocationOptimization();
  ledger.AssemblyOptimization = unit->AssemblyCodeOptimization;
  return ledger;
}

// The order of these statements is the order of keys in the document, which the ledger tests
// check.
Json optimizationLedger::ExportJson() const {
  Json json = Json::object();
  json["source_path"] = SourcePath;
  if (ConstantFolding) json["constant_folding"] = ConstantFolding->ExportJson();
  if (CodeGeneration) json["code_generation"] = CodeGeneration->ExportJson();
  if (Inlining) json["inlining"] = Inlining->ExportJson();
  if (Obligation) json["obligation"] = Obligation->ExportJson();
  if (SSAOptimization) json["ssa_optimization"] = SSAOptimization->ExportJson();
  if (RegisterAllocation) json["register_allocation"] = RegisterAllocation->ExportJson();
  if (AssemblyOptimization) json["assembly_optimization"] = AssemblyOptimization->ExportJson();
  return json;
}

Error optimizationLedger::Export(ostel::exporting::ExportFormat format, std::ostream& writer,
                                 const CompilationUnit* unit) const {
  switch (format) {
    case ostel::exporting::kJsonFormat: {
      ostel::exporting::ReferenceTable table;
      ostel::exporting::Encoder encoder(writer, table);
      return encoder.Emit(ExportJson());
    }
    case ostel::exporting::kTextFormat:
      printAllStatistics(writer, SourcePath, unit);
      return nullptr;
    // Refused before the writer is touched, so format 7 gives an error and empty output.
    default:
      return ostel::support::MakeError("unknown export format '%v'", format);
  }
}

}  // namespace vorn::compiler
