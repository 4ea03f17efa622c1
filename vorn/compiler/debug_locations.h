// What the two readers of a unit's placement need of its syntax tree, taken from the tree in one
// walk before placement so that the tree can go first: frames above the budget or the stack
// ceiling, and the placed homes of parameters and variables copied into the debug-information
// registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holvet/debugging/registry.h"
#include "holvet/placement/placement.h"
#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "quarvel/intermediate/unit.h"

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

// The routines and the declared names of a unit's tree, in walk order (generic templates left out).
struct syntaxFacts {
  struct routine {
    // As written in the source; "main" for the unit's main block.
    std::string FunctionName;
    // The intermediate-code name its placement is found under.
    std::string Key;
    std::int64_t TokenStreamIndex = 0;
  };
  // Where a declared name's placed home is looked up.
  enum class home : std::uint8_t { Variable, Parameter, ParameterInFrame };
  struct declaration {
    std::string Name;
    home Home = home::Variable;
  };
  // One per intermediate-code name: the inner blocks of a function bind to it again.
  std::vector<routine> Routines;
  // The parameters and variables of every block's scope.
  std::vector<declaration> Declarations;
};
syntaxFacts takeSyntaxFacts(ast::Block* root);
// The facts taken in the walk that fills the registry from the tree (the collector's, with its
// arguments), which also makes the declared names the facts hold.
ostel::support::Error collectDebugInformationTakingSyntaxFacts(holvet::debugging::Registry& registry, ast::Block* root,
                                                               const quarvel::intermediate::SymbolTable& symbols,
                                                               ostel::platform::OutputKind compilationKind,
                                                               ostel::platform::OutputKind binaryKind,
                                                               bool registerBuiltIns, syntaxFacts& facts);

// The findings in walk order, one at most per function. A budget or stack size below 1 stands
// for the default. Functions without placement give none.
std::vector<frameBudgetFinding> collectFrameBudgetFindings(const syntaxFacts& facts,
                                                           const holvet::placement::Result& placement,
                                                           std::int64_t budgetBytes, std::int64_t stackSizeBytes);

// Updates the registry from the placed locations; a name without placement changes nothing.
void finalizeDebugLocations(const syntaxFacts& facts, const holvet::placement::Result& placement,
                            holvet::debugging::Registry& registry);

}  // namespace vorn::compiler
