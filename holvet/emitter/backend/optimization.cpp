/*
 * Turns the counter macro into a constant table of key, label and member pointer, through which
 * the JSON export walks all rows and the text report just the leading rewrite rows.
 */
#include "holvet/emitter/backend/optimization.h"

#include <string>

#include "ostel/support/format.h"

namespace holvet::emitter::backend {

namespace {

// The row count must match the array size: a surplus row fails to compile, a missing one leaves a
// null member pointer.
constexpr std::array<OptimizationCounter, kOptimizationCounterCount> kCounters = {{
#define HOLVET_PEEPHOLE_COUNTER_ROW(field, key, label) {key, label, &OptimizationResult::field},
    HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_COUNTER_ROW)
#undef HOLVET_PEEPHOLE_COUNTER_ROW
}};

}  // namespace

const std::array<OptimizationCounter, kOptimizationCounterCount>& OptimizationCounters() { return kCounters; }

ostel::support::Json OptimizationResult::ExportJson() const {
  ostel::support::Json json = ostel::support::Json::object();
  for (const auto& counter : kCounters) json[std::string(counter.Key)] = this->*counter.Field;
  return json;
}

ostel::support::Error ReportOptimization(std::ostream& writer, std::string_view sourcePath,
                                         const OptimizationResult& record) {
  // Gathered before anything is written, because the heading depends on at least one non-zero
  // counter.
  std::string text;
  for (std::size_t i = 0; i < kRewriteCounterCount; ++i) {
    std::int64_t value = record.*kCounters[i].Field;
    if (value == 0) continue;
    text += ostel::support::Format("  %v: %v\n", kCounters[i].Label, value);
  }
  if (text.empty()) return nullptr;
  writer << ostel::support::Format("Assembly optimization statistics for source '%v'\n", sourcePath) << text;
  // Flushing first lets a failure of buffered output show in the stream state tested next.
  writer.flush();
  if (!writer) return ostel::support::NewError("peephole statistics: writing the report failed");
  return nullptr;
}

}  // namespace holvet::emitter::backend
