// Pointer-return safety: a value assigned to a pointer result must not be the address of a cell
// that dies with the activation. Safety is read from the value's form, from block depths, and
// from a fixed point over the block's pointer variables whose every value is heap-origin.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::IdentifierKind;
using ast::NodeKind;
using ostel::typesystem::DataTypeKind;

namespace {

constexpr const char* kNoName = "<nil>";

// Nil counts beside real pointers because a nil literal points at no cell, so it can be assigned
// or returned without naming one that dies.
bool IsPointerOrNil(const TypeDescriptor* type) {
  return type != nullptr && (type->IsPointer() || type->Kind() == DataTypeKind::Nil);
}

// The result is -1 for a null node or one with no current block. Against a block of depth 0 or
// more, such a declaration compares as lying further out.
std::int64_t BlockDepth(const ast::Node* node) {
  ast::Block* block = node != nullptr ? node->CurrentBlock() : nullptr;
  return block != nullptr ? block->Depth() : -1;
}

// Either bit is enough, so a use marked only as a signature counts as a call just as one marked as
// a function does.
bool NamesCall(const ast::IdentifierUse* use) {
  return Any(use->IdentifierKind() & (IdentifierKind::Signature | IdentifierKind::Function));
}

// The variable an assignment writes as a whole, when it is a declared pointer variable.
ast::VariableDeclaration* AssignedPointerLocal(ast::AssignmentStatement* assignment) {
  // Only a bare name on the left qualifies. A write to a field, an element or through a
  // dereference yields none, so the fixed point below passes over it.
  ast::Expression* target = assignment->Identifier();
  if (target == nullptr || target->Kind() != NodeKind::IdentifierUse) return nullptr;
  ast::Declaration* declaration = static_cast<ast::IdentifierUse*>(target)->Declaration();
  if (declaration == nullptr || declaration->Kind() != NodeKind::VariableDeclaration) return nullptr;
  const TypeDescriptor* type = declaration->DataType();
  return type != nullptr && type->IsPointer() ? static_cast<ast::VariableDeclaration*>(declaration) : nullptr;
}

// Judges one assigned value against the exceptions found so far. The answer for a variable can
// turn from true to false as the set grows, but never back, which is why the caller repeats its
// passes. Types of identifiers are not checked here: the caller passes only values assigned to
// pointer variables.
bool HeapOriginExpression(ast::Expression* value, ast::VariableDeclaration* variable,
                          const std::set<const ast::Declaration*>& exceptions) {
  if (value == nullptr) return false;
  switch (value->Kind()) {
    case NodeKind::LiteralUse:
      return IsPointerOrNil(value->DataType());
    case NodeKind::AllocationExpression:
      return true;
    case NodeKind::IdentifierUse: {
      auto* use = static_cast<ast::IdentifierUse*>(value);
      if (NamesCall(use) || Any(use->IdentifierKind() & IdentifierKind::Parameter)) return true;
      if (!Any(use->IdentifierKind() & IdentifierKind::Variable)) return false;
      ast::Declaration* declaration = use->Declaration();
      if (declaration == nullptr) return false;
      // A variable from a block further out than the assigned one is accepted by depth alone; its
      // own assignments are not examined.
      if (BlockDepth(declaration) < BlockDepth(variable)) return true;
      return declaration->Kind() == NodeKind::VariableDeclaration && !exceptions.contains(declaration);
    }
    default:
      return false;
  }
}

}  // namespace

// Starts by assuming that every pointer variable of the block holds heap-origin values and
// collects those for which this fails. The walk gathers variables whose address is taken, together
// with the assignments; the passes afterwards spread the failure from variable to variable.
std::set<const ast::Declaration*> staticAnalysis::heapOriginExceptions(ast::Node* block) {
  std::set<const ast::Declaration*> exceptions;
  std::vector<ast::AssignmentStatement*> assignments;
  // The block's own statement and declarations; nested routine bodies are blocks of their own.
  std::vector<ast::Node*> roots;
  if (block != nullptr && block->Kind() == NodeKind::Block) {
    for (ast::Node* child : block->Children()) roots.push_back(child);
  } else {
    roots.push_back(block);
  }
  for (ast::Node* root : roots) {
    walkSubtree(root, [&](ast::Node* node) {
      if (node->Kind() == NodeKind::MemoryOperation) {
        auto* operation = static_cast<ast::MemoryOperation*>(node);
        if (operation->Operator() == ast::MemoryOperator::AddressOf && operation->Operand() != nullptr &&
            operation->Operand()->Kind() == NodeKind::IdentifierUse) {
          // Once a variable's address is taken, it can be written through that pointer, and such a
          // write is not an assignment to its name. The variable is therefore an exception from
          // the start, whatever its visible assignments are.
          if (auto* declaration = static_cast<ast::IdentifierUse*>(operation->Operand())->Declaration()) {
            exceptions.insert(declaration);
          }
        }
      } else if (node->Kind() == NodeKind::AssignmentStatement) {
        assignments.push_back(static_cast<ast::AssignmentStatement*>(node));
      }
      return true;
    });
  }
  // Repeats until a pass adds nothing, since an exception may be found after a variable that
  // copies it. With "p := q; q := address x", the first pass accepts p and adds q, the second sees
  // q in the set and adds p, and the third adds nothing. Each further pass needs a new variable,
  // so the loop ends.
  for (bool added = true; added;) {
    added = false;
    for (ast::AssignmentStatement* assignment : assignments) {
      ast::VariableDeclaration* variable = AssignedPointerLocal(assignment);
      if (variable == nullptr || exceptions.contains(variable)) continue;
      if (!HeapOriginExpression(assignment->Expression(), variable, exceptions)) {
        exceptions.insert(variable);
        added = true;
      }
    }
  }
  return exceptions;
}

// The set is computed anew on each call from the block that holds the declaration, so a change to
// the tree is seen by the next call.
bool staticAnalysis::isHeapOriginLocal(ast::VariableDeclaration* declaration) {
  if (declaration == nullptr) return false;
  return !heapOriginExceptions(declaration->CurrentBlock()).contains(declaration);
}

// Returns a name for the message and the verdict. Forms without a name of their own give "<nil>"
// or the expression's text.
std::pair<std::string, bool> staticAnalysis::isPointerReturnValueSafe(ast::Expression* value) {
  if (value == nullptr) return {kNoName, false};
  const std::int64_t depth = BlockDepth(value);
  switch (value->Kind()) {
    case NodeKind::LiteralUse:
      return {kNoName, IsPointerOrNil(value->DataType())};
    case NodeKind::AllocationExpression:
      return {kNoName, true};
    case NodeKind::IdentifierUse: {
      auto* use = static_cast<ast::IdentifierUse*>(value);
      const std::string& name = use->IdentifierName();
      const TypeDescriptor* type = use->DataType();
      const bool pointer = type != nullptr && type->IsPointer();
      if (NamesCall(use) && pointer) return {name, true};
      if (Any(use->IdentifierKind() & IdentifierKind::Parameter) && pointer) return {name, true};
      ast::Declaration* declaration = use->Declaration();
      if (Any(use->IdentifierKind() & IdentifierKind::Variable) && pointer && declaration != nullptr) {
        // Depth decides first: a variable declared at depth 1 and returned at depth 2 is accepted,
        // as 1 < 2. One at the same depth goes on to the fixed point over its block.
        if (BlockDepth(declaration) < depth) return {name, true};
        if (declaration->Kind() == NodeKind::VariableDeclaration) {
          return {name, isHeapOriginLocal(static_cast<ast::VariableDeclaration*>(declaration))};
        }
      }
      return {name, false};
    }
    case NodeKind::MemoryOperation: {
      auto* operation = static_cast<ast::MemoryOperation*>(value);
      ast::Expression* operand = operation->Operand();
      if (operation->Operator() == ast::MemoryOperator::AddressOf && operand != nullptr &&
          operand->Kind() == NodeKind::IdentifierUse) {
        auto* use = static_cast<ast::IdentifierUse*>(operand);
        if (ast::Declaration* declaration = use->Declaration()) {
          // The address of a variable is accepted only when its block lies further out than the
          // value's. In a routine body at depth 2, a variable of depth 1 passes, while one of the
          // body itself fails because 2 < 2 is false: its cell ends with the activation.
          return {use->IdentifierName(), BlockDepth(declaration) < depth};
        }
      }
      return {kNoName, false};
    }
    case NodeKind::SelectionOperation:
      if (auto path = resolveDeclarationAccessPath(value); path && path->Root != nullptr) {
        return {path->Root->IdentifierName(), true};
      }
      return {value->String(), false};
    default:
      return {value->String(), false};
  }
}

}  // namespace vorn::analyzer
