// The optimization ledger of one compilation unit: the statistics records its phases left, written
// whole as JSON, or as the seven statistics printers' text. Built just before it is exported.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "holvet/emitter/backend/optimization.h"
#include "holvet/inlining/analysis.h"
#include "holvet/placement/placement.h"
#include "holvet/ssa/ssa.h"
#include "ostel/export/export.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/generator/generator.h"
#include "vorn/obligation/obligation.h"

namespace vorn::compiler {

struct CompilationUnit;

// Counted over the sites of a unit's obligation result.
struct obligationLedgerCounters {
  std::int64_t AllocationSites = 0;
  std::int64_t OwnerBound = 0;
  std::int64_t Transferred = 0;
  std::int64_t ManualVerified = 0;
  std::int64_t ManualUnverified = 0;
  std::int64_t FlowTracked = 0;
  std::int64_t Undischarged = 0;
  std::int64_t AutoDisposable = 0;

  ostel::support::Json ExportJson() const;
};

// The counters of the result's sites; the obligation statistics print the same figures.
obligationLedgerCounters countObligationSites(const obligation::Result& result);

struct optimizationLedger {
  std::string SourcePath;
  // Each record is present only when its phase left one.
  std::optional<analyzer::ConstantFoldingResult> ConstantFolding;
  std::optional<generator::CodeGenerationResult> CodeGeneration;
  std::optional<holvet::inlining::OptimizationResult> Inlining;
  std::optional<obligationLedgerCounters> Obligation;
  std::optional<holvet::ssa::OptimizationResult> SSAOptimization;
  std::optional<holvet::placement::RegisterAllocationOptimization> RegisterAllocation;
  std::optional<holvet::emitter::backend::OptimizationResult> AssemblyOptimization;

  ostel::support::Json ExportJson() const;
  // Format 0: the export document of ExportJson; format 1: the statistics printers over the unit
  // under the ledger's source path; any other format is refused and nothing is written.
  ostel::support::Error Export(ostel::exporting::ExportFormat format, std::ostream& writer,
                               const CompilationUnit* unit) const;
};

// The ledger of the unit; an absent unit gives the source path alone.
optimizationLedger newOptimizationLedger(const std::string& sourcePath, const CompilationUnit* unit);

}  // namespace vorn::compiler
