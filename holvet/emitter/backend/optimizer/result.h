// The statistics one peephole optimizer (the main one or a worker copy) counts while its patterns
// fire. The fields are the backend record's, from the same counter table.
#pragma once

#include <cstdint>

#include "holvet/emitter/backend/optimization.h"

namespace holvet::emitter::backend::optimizer {

struct Result {
#define HOLVET_PEEPHOLE_RESULT_FIELD(field, key, label) std::int64_t field = 0;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_RESULT_FIELD)
#undef HOLVET_PEEPHOLE_RESULT_FIELD

  // Adds the other record's rewrite counters; the two instruction counts are set once per unit
  // outside the framework and stay as they are.
  void MergeFrom(const Result& other);

  bool operator==(const Result&) const = default;
};

// The backend form of the record, counter for counter.
OptimizationResult ToOptimizationResult(const Result& result);

}  // namespace holvet::emitter::backend::optimizer
