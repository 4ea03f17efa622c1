/*
 * Turns the counters that the compiler's passes left in a CompilationUnit into blocks of text.
 * Most printers check that their record is present, build a list of label and count rows from it,
 * and hand the list to printRows, which drops zero rows and writes the header only if a row
 * remains. Several row lists are expanded from counter tables, so the table decides both the
 * labels and their order. The assembly printer instead passes its record to the backend's own
 * report. The printers only read the unit and share no state, so each can be called alone or
 * through printAllStatistics.
 */
#include "vorn/compiler/statistics.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "holvet/emitter/backend/optimization.h"
#include "holvet/placement/placement.h"
#include "holvet/ssa/ssa.h"
#include "ostel/support/format.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/ledger.h"
#include "vorn/obligation/obligation.h"

namespace vorn::compiler {

namespace {

using ostel::support::Format;

// One candidate line of a report. Label only views its text, so that text must outlive the row, as
// string literals do.
struct row {
  std::string_view Label;
  std::int64_t Count;
};

// The header before the first non-zero row, then every non-zero row; nothing when all are 0.
template <class Rows>
void printRows(std::ostream& writer, std::string_view header, std::string_view sourcePath, const Rows& rows) {
  // The block is collected here and written in one go at the end, so a report without qualifying
  // rows leaves the writer untouched.
  std::string text;
  for (const row& r : rows) {
    // An empty label drops the row whatever its count, which lets a counter stand in a table and
    // still stay out of the report.
    if (r.Label.empty() || r.Count == 0) continue;
    // Empty text doubles as the sign that the header is still due. This works because the headers
    // are never empty: once one is added, later rows skip this step.
    if (text.empty()) text = Format(header, sourcePath);
    text += Format("  %v: %v\n", r.Label, r.Count);
  }
  if (!text.empty()) writer << text;
}

// The SSA report's own order, which is not the record's field order.
#define VORN_SSA_REPORT_ROWS(X)                                                   \
  X(StoreToLoadForwards, "Store-to-load forwards")                                \
  X(LoadToLoadForwards, "Load-to-load forwards")                                  \
  X(DeadLoadsEliminated, "Dead loads eliminated")                                 \
  X(DeadStoresEliminated, "Dead stores eliminated")                               \
  X(ConstantsFolded, "Constants folded")                                          \
  X(CastConstantsFolded, "Cast constants folded")                                 \
  X(ArithmeticConstantsFolded, "Arithmetic constants folded")                     \
  X(ComparisonConstantsFolded, "Comparison constants folded")                     \
  X(LogicalConstantsFolded, "Logical constants folded")                           \
  X(DeadLiteralsEliminated, "Dead literals eliminated")                           \
  X(ConstantBranchesResolved, "Constant branches resolved")                       \
  X(DeadBlocksEliminated, "Dead blocks eliminated")                               \
  X(RedundantJumpsEliminated, "Redundant jumps eliminated")                       \
  X(NaturalLoopsDetected, "Natural loops detected")                               \
  X(LoopPreheadersDetected, "Loop preheaders detected")                           \
  X(LoopInvariantLiteralsHoisted, "Loop-invariant literals hoisted")              \
  X(LoopInvariantLoadsHoisted, "Loop-invariant loads hoisted")                    \
  X(LoopRotationCandidates, "Loop rotation candidates")                           \
  X(LoopsRotated, "Loops rotated")                                                \
  X(NonNegativeDividends, "Non-negative dividends proven")                        \
  X(BoundsChecksElided, "Bounds checks elided")                                   \
  X(SymbolicLengthBoundsElided, "Symbolic length bounds elided")                  \
  X(DivisionGuardsElided, "Division guards elided")                               \
  X(InductionExpressionsReduced, "Induction expressions strength-reduced")        \
  X(DeadInductionComputationsErased, "Proven-dead induction computations erased") \
  X(RedundantComputationsNumbered, "Redundant computations numbered")             \
  X(RedundantBoundsChecksErased, "Redundant bounds checks erased")                \
  X(NilChecksPlanted, "Nil checks planted")                                       \
  X(RedundantNilChecksErased, "Redundant nil checks erased")                      \
  X(Utf8IndexCursors, "Utf-8 index cursors")                                      \
  X(Utf8PartWindows, "Utf-8 part windows")

}  // namespace

// Either trace is enough. A unit holding intermediate code but no syntax tree still counts, and
// one with neither is treated as never folded, even if its counters aren't zero.
bool constantFoldingPresent(const CompilationUnit& unit) {
  return unit.AbstractSyntax != nullptr || unit.IntermediateCode != nullptr;
}

// Stricter than the folding check: a unit with a syntax tree but no intermediate code has a
// folding record to report and no generation record.
bool codeGenerationPresent(const CompilationUnit& unit) { return unit.IntermediateCode != nullptr; }

void printConstantFoldingStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  // The null test must come first, because the presence check takes a reference.
  if (!unit || !constantFoldingPresent(*unit)) return;
  const auto& record = unit->ConstantFolding;
  // Each table entry expands to one braced row with a trailing comma. The table also supplies a
  // key, which the text report ignores. The array behind the list lives as long as rows does, so
  // passing it on to printRows is fine.
  const std::initializer_list<row> rows = {
#define VORN_CONSTANT_FOLDING_ROW(field, key, label) {label, record.field},
      VORN_CONSTANT_FOLDING_COUNTERS(VORN_CONSTANT_FOLDING_ROW)
#undef VORN_CONSTANT_FOLDING_ROW
  };
  printRows(writer, "Constant folding statistics for source '%v'\n", sourcePath, rows);
}

void printCodeGenerationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  if (!unit || !codeGenerationPresent(*unit)) return;
  const auto& record = unit->CodeGeneration;
  // Same expansion as for folding, but this table's entries have just a field and a label.
  const std::initializer_list<row> rows = {
#define VORN_GENERATOR_ROW(field, label) {label, record.field},
      VORN_GENERATOR_COUNTERS(VORN_GENERATOR_ROW)
#undef VORN_GENERATOR_ROW
  };
  printRows(writer, "Code generation statistics for source '%v'\n", sourcePath, rows);
}

void printInliningStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  // An empty InliningOptimization means there is no record to read, which differs from a record
  // whose counters are all zero, though both print nothing.
  if (!unit || !unit->InliningOptimization) return;
  const auto& record = *unit->InliningOptimization;
  const std::initializer_list<row> rows = {
#define VORN_INLINING_ROW(field, label) {label, record.field},
      HOLVET_INLINING_COUNTERS(VORN_INLINING_ROW)
#undef VORN_INLINING_ROW
  };
  printRows(writer, "Function-inlining optimization statistics for source '%v'\n", sourcePath, rows);
}

void printObligationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  if (!unit || !unit->Obligation || unit->Obligation->Sites.empty()) return;
  // The counts are worked out from the site list at print time. Rows can overlap, so they don't
  // add up to the first one: two manual-verified sites, one of them undischarged, give 2
  // allocation sites, 2 manual-verified, 2 tracked and 1 undischarged.
  const obligationLedgerCounters counts = countObligationSites(*unit->Obligation);
  const std::initializer_list<row> rows = {
      {"Allocation sites", counts.AllocationSites},
      {"Owner-bound sites", counts.OwnerBound},
      {"Transferred sites", counts.Transferred},
      {"Manual-verified sites", counts.ManualVerified},
      {"Manual-unverified sites", counts.ManualUnverified},
      {"Validity tracked at compile time", counts.FlowTracked},
      {"Undischarged allocations", counts.Undischarged},
      {"Auto-dischargeable allocations", counts.AutoDisposable},
  };
  printRows(writer, "Memory obligation statistics for source '%v'\n", sourcePath, rows);
}

void printSSAOptimizationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  if (!unit || !unit->SSAOptimization) return;
  const auto& record = *unit->SSAOptimization;
  // Expands the table in this file, so a counter added to the SSA record is not printed until it
  // also gets an entry there.
  const std::initializer_list<row> rows = {
#define VORN_SSA_ROW(field, label) {label, record.field},
      VORN_SSA_REPORT_ROWS(VORN_SSA_ROW)
#undef VORN_SSA_ROW
  };
  printRows(writer, "Static-single-assignment optimization statistics for source '%v'\n", sourcePath, rows);
}

void printRegisterAllocationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  // Only the unit itself is required. The rows come from two places, the placement result and the
  // unit's own refold count, and either may have something to report without the other.
  if (!unit) return;
  // Without a placement result this default record stands in, and its zero counters drop out of
  // the report. With 2 refolded literals and no placement, the refold row is printed alone.
  holvet::placement::RegisterAllocationOptimization coalescing;
  if (unit->PlacementResult) coalescing = unit->PlacementResult->RegisterAllocationOptimization();
  const std::initializer_list<row> rows = {
      {"Coalescing candidates", coalescing.CoalescingCandidates},
      {"Copies coalesced", coalescing.CopiesCoalesced},
      {"Hoisted literals refolded as immediates", unit->LiteralsRefolded},
  };
  printRows(writer, "Register-allocation optimization statistics for source '%v'\n", sourcePath, rows);
}

void printAssemblyOptimizationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  // The backend writes header and rows itself, so printRows and its filtering play no part here.
  // The value it returns is discarded, in keeping with the rule that write errors are ignored.
  if (!unit || !unit->AssemblyCodeOptimization) return;
  (void)holvet::emitter::backend::ReportOptimization(writer, sourcePath, *unit->AssemblyCodeOptimization);
}

// Needs no null check, since each printer makes its own. A unit that stopped early yields just the
// blocks it has counts for.
void printAllStatistics(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit) {
  printConstantFoldingStats(writer, sourcePath, unit);
  printCodeGenerationStats(writer, sourcePath, unit);
  printInliningStats(writer, sourcePath, unit);
  printObligationStats(writer, sourcePath, unit);
  printSSAOptimizationStats(writer, sourcePath, unit);
  printRegisterAllocationStats(writer, sourcePath, unit);
  printAssemblyOptimizationStats(writer, sourcePath, unit);
}

}  // namespace vorn::compiler
