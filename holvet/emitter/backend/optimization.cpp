#include "holvet/emitter/backend/optimization.h"

namespace holvet::emitter::backend {

void OptimizationResult::MergeFrom(const OptimizationResult& other) {
#define HOLVET_PEEPHOLE_COUNTER_MERGE(name, key) name += other.name;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_COUNTER_MERGE)
#undef HOLVET_PEEPHOLE_COUNTER_MERGE
}

ostel::support::Json OptimizationResult::ExportJson() const {
  ostel::support::Json json = ostel::support::Json::object();
#define HOLVET_PEEPHOLE_COUNTER_JSON(name, key) json[key] = name;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_COUNTER_JSON)
#undef HOLVET_PEEPHOLE_COUNTER_JSON
  return json;
}

}  // namespace holvet::emitter::backend
