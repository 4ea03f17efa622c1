// What the whole-unit steps read of a body, gathered by one walk instead of one walk per list.
#pragma once

#include <vector>

#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

// The nodes of a subtree the whole-unit steps look at, each list in pre-order; the bodies of
// functions declared inside are never entered.
struct bodyUses {
  // What collectAssignmentStatements and collectCallUses give.
  std::vector<ast::AssignmentStatement*> assignments;
  std::vector<ast::IdentifierUse*> calls;
  // Every identifier use, with or without arguments.
  std::vector<ast::IdentifierUse*> uses;
  // The assignments whose value is an allocation, and the dispose statements.
  std::vector<ast::AssignmentStatement*> allocations;
  std::vector<ast::DisposeStatement*> disposals;
};

bodyUses collectBodyUses(ast::Node* node);

}  // namespace vorn::analyzer
