/*
 * Checks the counter table's layout, the JSON export and the report's text, silence and failure
 * paths, using the table's member pointers to show that rows and fields pair one to one.
 */
#include "holvet/emitter/backend/optimization.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace holvet::emitter::backend {
namespace {

TEST(OptimizationResult, CounterTable) {
  const auto& counters = OptimizationCounters();
  EXPECT_EQ(counters[0].Key, "redundant_loads_removed");
  EXPECT_EQ(counters[1].Key, "redundant_loads_eliminations");
  EXPECT_EQ(counters[38].Key, "mov_add_lea_fusions");
  EXPECT_EQ(counters[39].Key, "instruction_count");
  EXPECT_EQ(counters[40].Key, "optimized_instruction_count");
  std::set<std::string_view> keys;
  OptimizationResult numbered;
  for (std::size_t i = 0; i < counters.size(); ++i) {
    keys.insert(counters[i].Key);
    // Row i stores i + 1 and the loop below reads it back; were rows 0 and 1 to share a field, row
    // 0 would read 2 instead of 1.
    numbered.*counters[i].Field = static_cast<std::int64_t>(i) + 1;
    EXPECT_EQ(counters[i].Label.empty(), i >= kRewriteCounterCount) << counters[i].Key;
  }
  EXPECT_EQ(keys.size(), counters.size());
  for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(numbered.*counters[i].Field, static_cast<std::int64_t>(i) + 1);
}

TEST(OptimizationResult, ExportJson) {
  OptimizationResult record;
  record.RedundantLoadEliminations = 4;
  record.OptimizedInstructionCount = 9;
  const auto json = record.ExportJson();
  // Zero counters are exported too, so the size is the full table's even with two fields set.
  EXPECT_EQ(json.size(), kOptimizationCounterCount);
  EXPECT_EQ(json["redundant_loads_eliminations"], 4);
  EXPECT_EQ(json["optimized_instruction_count"], 9);
  EXPECT_EQ(json["mov_add_lea_fusions"], 0);
}

TEST(OptimizationResult, Report) {
  OptimizationResult record;
  // Instruction counts alone must leave the report empty, heading included.
  record.InstructionCount = 100;
  record.OptimizedInstructionCount = 90;
  std::ostringstream quiet;
  EXPECT_EQ(ReportOptimization(quiet, "p.vorn", record), nullptr);
  EXPECT_EQ(quiet.str(), "");

  // Set out of table order, as the output must follow the table rather than the assignments.
  record.RedundantPushPopRemoved = 3;
  record.RedundantLoadsRemoved = 2;
  record.MovAddLeaFusions = 1;
  std::ostringstream out;
  EXPECT_EQ(ReportOptimization(out, "p.vorn", record), nullptr);
  EXPECT_EQ(out.str(),
            "Assembly optimization statistics for source 'p.vorn'\n"
            "  Redundant loads removed: 2\n"
            "  Redundant push and pop instructions removed: 3\n"
            "  Mov-add lea fusions: 1\n");

  std::ostringstream broken;
  // The record still holds non-zero counters; an empty report would return before the stream is
  // tested.
  broken.setstate(std::ios::badbit);
  EXPECT_NE(ReportOptimization(broken, "p.vorn", record), nullptr);
}

}  // namespace
}  // namespace holvet::emitter::backend
