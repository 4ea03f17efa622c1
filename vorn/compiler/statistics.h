// The verbose report of what the optimizing passes did to one compilation unit: seven printers,
// each over one statistics record the phases left in the unit. A printer writes nothing when the
// unit or its record is absent or every printed counter is 0; otherwise a header naming the
// source and one "  label: count" line per non-zero counter. Write errors are ignored.
#pragma once

#include <ostream>
#include <string_view>

namespace vorn::compiler {

struct CompilationUnit;

void printConstantFoldingStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);
void printCodeGenerationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);
void printInliningStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);
void printObligationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);
void printSSAOptimizationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);
void printRegisterAllocationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);
void printAssemblyOptimizationStats(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);

// All seven, in the order both the verbose report and the ledger's text use.
void printAllStatistics(std::ostream& writer, std::string_view sourcePath, const CompilationUnit* unit);

// Whether the unit's constant-folding and code-generation records count as present: both are
// plain members, so presence is read from what their phases left behind.
bool constantFoldingPresent(const CompilationUnit& unit);
bool codeGenerationPresent(const CompilationUnit& unit);

}  // namespace vorn::compiler
