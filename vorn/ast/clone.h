// Deep copies of statement and expression subtrees, so that the same source text can be planted a
// second time (a generic function's body in each instance, an array bound in a copied type).
//
// A copy carries what the parser wrote (names, operators, flags, token indexes, loop names,
// failure-consumption clauses, explicit type arguments, inline declarations) and starts afresh
// for everything analysis writes (data types, values, field paths, labels, lock chains, scopes),
// so the analyzer treats it like newly parsed text wherever it is attached. A copy shares no node
// with its source and has no parent until the caller attaches it.
#pragma once

#include <vector>

#include "vorn/ast/node.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::ast {

class CaseElement;
class Statement;
class VariableDeclaration;

// The copy of the subtree; the registry only goes to the constructors that build placeholders.
// A node of a kind that cannot be copied anywhere in the subtree (blocks, declarations, type
// expressions, range payloads, begin-dispose-subtree statements) raises an internal failure
// naming the kind; nothing of the partial copy is used.
Node* CloneSubtree(NodeArena& arena, Node* node, const ostel::typesystem::TypeRegistry* registry);
Node* cloneNode(NodeArena& arena, Node* node, const ostel::typesystem::TypeRegistry* registry);

// Element i of the result is the copy of element i.
std::vector<Statement*> cloneStatements(NodeArena& arena, const std::vector<Statement*>& statements,
                                        const ostel::typesystem::TypeRegistry* registry);
std::vector<Expression*> cloneExpressions(NodeArena& arena, const std::vector<Expression*>& expressions,
                                          const ostel::typesystem::TypeRegistry* registry);
std::vector<CaseElement*> cloneCaseElements(NodeArena& arena, const std::vector<CaseElement*>& elements,
                                            const ostel::typesystem::TypeRegistry* registry);

// A new variable declaration with the names, type name, token indexes and kind of the source, and
// copies of its initializer and absolute clause; symbol, marks and usages start empty.
VariableDeclaration* cloneVariableDeclaration(NodeArena& arena, const VariableDeclaration* variable,
                                              const ostel::typesystem::TypeRegistry* registry);

}  // namespace vorn::ast
