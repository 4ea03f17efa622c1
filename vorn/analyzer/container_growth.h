// The container vocabulary that the growth summaries, the window freezes and the walked-container
// checks share: which dynamic arrays a pointer variable stands for, and which array a pointer
// argument of a call designates.
#pragma once

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

// A pointer variable stands for every dynamic array it was assigned the address of.
using containerAliasTable = std::unordered_map<ast::Declaration*, std::set<ast::Declaration*>>;

struct growthContainers {
  std::set<ast::Declaration*> containers;
  // Reached through field steps only (or none): the place is the array itself, not an element.
  bool direct = false;
};

// The aliases the body's assignments (collectAssignmentStatements of the body) make.
containerAliasTable containerAliasesOf(const std::vector<ast::AssignmentStatement*>& assignments);
// What a pointer argument designates: the containers its alias stands for, or its own root.
std::optional<growthContainers> growthContainer(ast::Expression* expression, const containerAliasTable& aliases);
// A call of `Append` or `Reserve` with at least one argument.
bool isGrowingIntrinsicCall(ast::IdentifierUse* use);
// Some argument at a parameter that the callee grows itself designates the container.
bool callGrowsContainerThroughArgument(ast::IdentifierUse* use, const containerGrowthSummary& summary,
                                       ast::Declaration* container, const containerAliasTable& aliases);

}  // namespace vorn::analyzer
