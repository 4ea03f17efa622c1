/*
 * Merges and converts the counters by expanding the shared counter tables with a macro local to
 * each function, so the list of fields is kept in the tables and not here.
 */
#include "holvet/emitter/backend/optimizer/result.h"

namespace holvet::emitter::backend::optimizer {

void Result::MergeFrom(const Result& other) {
#define HOLVET_PEEPHOLE_MERGE_FIELD(field, key, label) field += other.field;
  HOLVET_PEEPHOLE_REWRITE_COUNTERS(HOLVET_PEEPHOLE_MERGE_FIELD)
#undef HOLVET_PEEPHOLE_MERGE_FIELD
}

OptimizationResult ToOptimizationResult(const Result& result) {
  OptimizationResult record;
#define HOLVET_PEEPHOLE_COPY_FIELD(field, key, label) record.field = result.field;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_COPY_FIELD)
#undef HOLVET_PEEPHOLE_COPY_FIELD
  return record;
}

}  // namespace holvet::emitter::backend::optimizer
