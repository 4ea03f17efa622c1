// The loop and place questions the performance remarks rest on. A remark points at code that
// runs slower than it needs to (a walk repeated on every iteration, a copy or an allocation per
// iteration); none of these questions changes the tree.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"

namespace vorn::analyzer {

// The identifier use at the base of a chain of field selections, none taken on a pointer, when
// that use has a declaration; an index or slice step, a field taken through a pointer or any other
// expression has none.
ast::IdentifierUse* placeRoot(ast::Expression* expression);
// The use has a declaration, and it is that very one.
bool usesDeclaration(const ast::IdentifierUse* use, const ast::Declaration* declaration);
bool placeRootsIn(ast::Expression* expression, const ast::Declaration* declaration);
// The loop's control variable is the declaration, or the loop assigns a place rooted in it or takes
// the address of one. Elements written through an index do not change the declaration itself.
bool loopChangesDeclaration(ast::Node* loop, const ast::Declaration* declaration);
// Some name the expression reads is one the loop changes.
bool expressionReadsChangedValue(ast::Expression* expression, ast::Node* loop);
// The indexed operand is text the loop leaves alone, and an index reads a value the loop changes.
bool indexedWalkRepeatsOverText(ast::SelectionOperation* selection, ast::Node* loop);
// An identifier use naming the declaration, or an addition with such a use among its terms.
bool concatenationReadsTarget(ast::Expression* expression, const ast::Declaration* declaration);
// A string variable assigned a sum that reads it, inside a loop.
bool stringGrowsByConcatenation(ast::AssignmentStatement* assignment);
// A named copy of a plain aggregate of 4096 bytes or more: its type, and whether a loop encloses it.
struct wideAggregateCopy {
  const ostel::typesystem::TypeDescriptor* Type = nullptr;
  bool InsideLoop = false;
};
std::optional<wideAggregateCopy> wideAggregateAssignment(ast::AssignmentStatement* assignment);
// How a remark names the indexed operand: "'s'" and "s" for a name, else "the string" and "s".
std::pair<std::string, std::string> indexedOperandDisplay(ast::SelectionOperation* selection);
// The use calls the library's function by an import of the root block: by its name or its alias,
// or by its own name under an import of every name.
bool callsLibraryFunction(ast::IdentifierUse* use, ast::Block* root, const std::string& space,
                          const std::string& name);
// A structure of exactly the fields Found, Start and Length.
bool isMatchRecord(const ostel::typesystem::TypeDescriptor* type);
// A field chain ending in the Start field of a match record (reached directly or through a pointer).
bool selectsMatchStart(ast::Expression* expression);

}  // namespace vorn::analyzer
