// Ordinal verdicts: how an expression fits an ordinal target.
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

std::pair<std::int64_t, bool> staticAnalysis::tryEvaluateConstantOrdinalExpressionInContext(ast::Expression*) {
  return {0, false};
}

}  // namespace vorn::analyzer
