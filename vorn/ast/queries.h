// Structural questions about the tree: through which field, index, slice, bitrecord-field and
// dereference steps an expression reaches its storage, which variable a destination writes and
// whether it is a local of the current activation, and which function or loop encloses a node.
// None of them changes the tree.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/payloads.h"
#include "vorn/ast/statements.h"

namespace vorn::ast {

// One step of an access path.
struct ExpressionAccessPathStep {
  AccessPathStepKind Kind = AccessPathStepKind::Dereference;
  // Field steps: the payload's path of structure fields.
  std::vector<const StructureField*> FieldPath;
  // Index steps: the index expressions; slice steps: the lower and the upper bound.
  std::vector<Expression*> IndexExpressions;
  // Index, slice and bitrecord-field steps: the type selected from.
  const TypeDescriptor* IndexedType = nullptr;
  // The type of the selection or dereference.
  const TypeDescriptor* ResultType = nullptr;
  std::int64_t SliceLowerBound = 0;
  std::int64_t SliceUpperBound = 0;
  const ast::BitrecordField* BitrecordField = nullptr;
  std::int64_t TokenIndex = 0;
};

// A base expression and its steps, base first.
struct ExpressionAccessPath {
  Expression* Base = nullptr;
  std::vector<ExpressionAccessPathStep> Steps;
};

// The root storage of an identifier use or a dereference and selection chain over one, with the
// steps; false for any other shape.
std::pair<ExpressionAccessPath, bool> CollectExpressionAccessPath(Expression* expression);
std::pair<ExpressionAccessPath, bool> collectExpressionAccessPath(Expression* expression);
// The base below a chain of selections (not decomposed further) and the chain's steps.
std::pair<ExpressionAccessPath, bool> CollectSelectionAccessPath(Expression* selection);
std::pair<ExpressionAccessPath, bool> collectSelectionAccessPath(Expression* selection);
// For a chain of plain field selections: the base and all field paths joined.
std::tuple<Expression*, std::vector<const StructureField*>, bool> FlattenFieldSelectionAccessPath(
    Expression* selection);
std::tuple<Expression*, std::vector<const StructureField*>, bool> flattenFieldSelectionAccessPath(
    Expression* selection);
// The identifier use below address-of and dereference operations.
std::pair<IdentifierUse*, bool> rootIdentifierUse(Expression* expression);
// The parameter or variable whose fields a field selection chain names, and the joined path.
std::tuple<IdentifierUse*, std::vector<const StructureField*>, bool> FieldPlaceRoot(Expression* expression);
// The parameter or variable of a path of field steps and exactly one index step.
std::pair<IdentifierUse*, bool> IndexedFieldPlaceRoot(Expression* expression);

// The first function declaration above the node; none at top level.
FunctionDeclaration* NearestEnclosingFunction(const Node* node);
// The first loop above the node; the search stops at the first block.
NamedLoop* EnclosingLoop(const Node* node);
// The first loop above the node that bears the name; the search stops at the first block.
NamedLoop* ResolveLoopTarget(const Node* node, const std::string& name);

// The owner of the scope that declares the variable a destination writes, for a variable of
// the current activation; none otherwise.
ScopeOwner* DeclaringScopeOfDestination(Expression* expression);
// The same for a variable of any enclosing activation, but none for the unit's root block.
ScopeOwner* DeclaringScopeOfDestinationAtAnyDepth(Expression* expression);
// Whether the expression takes the address of a local of the current activation.
bool IsAddressOfCurrentActivationLocal(Expression* expression);
// Whether the resolved use names a variable (not the result variable) of the current activation.
bool IsCurrentActivationLocalUse(const IdentifierUse* use);
// Whether the expression is the result variable, a field path of it, or the address of either.
bool IsAddressOfResultVariable(Expression* expression);

// The use of the variable a destination expression writes, at any depth or in the current
// activation only; none for the result variable and for shapes that write no plain variable.
IdentifierUse* destinationVariableUseAtAnyDepth(Expression* expression);
IdentifierUse* destinationVariableUse(Expression* expression);
bool isResultVariableUse(const IdentifierUse* use);

}  // namespace vorn::ast
