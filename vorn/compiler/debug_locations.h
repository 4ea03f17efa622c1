// The two walks over a unit's syntax tree that read its placement: frames above the budget or
// the stack ceiling, and the placed homes of parameters and variables copied into the
// debug-information registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holvet/debugging/registry.h"
#include "holvet/placement/placement.h"
#include "ostel/support/error.h"

namespace vorn::ast {
class Block;
}

namespace vorn::compiler {

inline constexpr std::int64_t kDefaultFrameBudgetBytes = 1048576;
inline constexpr std::int64_t kDefaultStackCeilingBytes = 8388608;

struct frameBudgetFinding {
  // As written in the source; "main" for the unit's main block.
  std::string FunctionName;
  std::int64_t TokenStreamIndex = 0;
  std::int64_t FrameBytes = 0;
  // The ceiling or the budget that was passed.
  std::int64_t LimitBytes = 0;
  bool AboveCeiling = false;
};

// The findings in walk order, one at most per function. A budget or stack size below 1 stands
// for the default. Functions without placement and generic templates give none.
std::vector<frameBudgetFinding> collectFrameBudgetFindings(ast::Block* root,
                                                           const holvet::placement::Result& placement,
                                                           std::int64_t budgetBytes, std::int64_t stackSizeBytes);

// Updates the registry from the placed locations; a name without placement changes nothing.
ostel::support::Error finalizeDebugLocations(ast::Block* root, const holvet::placement::Result& placement,
                                             holvet::debugging::Registry& registry);

}  // namespace vorn::compiler
