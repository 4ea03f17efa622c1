// The questions the result-region windows ask of the tree; none of them emits anything.
#pragma once

#include <functional>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"

namespace vorn::generator {

// A type whose values own bytes of a region: heap storage or owned strings.
bool typeOwnsRegionBytes(const ostel::typesystem::TypeDescriptor* type);
// The function result variable at the root of the expression, looking through the operands of
// anything but a name; none when there is none.
ast::VariableDeclaration* resultVariableRootOf(ast::Expression* expression);
// The outermost addition of a string concatenation, or a to_string call: both build a new string.
bool isStringMaterializationSite(const ast::Node* node);
bool callClonesHeapAggregateArgument(ast::IdentifierUse* use);
bool argumentBorrowSnapshotDemanded(ast::Expression* expression);
// Whether the node or an expression below it (not a nested statement) builds a value in the
// result region.
bool subtreeYieldsResultRegionValue(ast::Node* root);
bool assignmentWritesRegionOwningResult(ast::Node* statement);
bool compoundContainsResultWrite(ast::Node* root);
// Whether the predicate holds for the node or for a node below it, not looking into nested
// statements, blocks or declarations below it.
bool anyNodeInSubtree(ast::Node* root, const std::function<bool(ast::Node*)>& holds);
bool functionIsNestedWithin(const ast::FunctionDeclaration* inner, const ast::FunctionDeclaration* outer);

// The passing mode of the callee's parameter at the position: the parameter symbol's, else the
// function type's, else by value beyond the parameters.
ast::ParameterPassingMode calleeParameterPassingMode(ast::Declaration* declaration,
                                                     const ostel::typesystem::FunctionTypeDescriptor* type,
                                                     std::int64_t position);

}  // namespace vorn::generator
