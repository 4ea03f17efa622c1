// Span and stringpart assignments: a view may rest only in locals and parameters, and only as
// long as the storage it borrows (its roots) lives. Strings whose bytes a view or a deferred
// statement borrows are marked viewed, and their function body becomes a region owner.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;

namespace {

constexpr Failure kStringPartPosition = 5401;
constexpr Failure kViewOutlivesRoot = 5402;
constexpr Failure kViewOfTemporary = 5403;
constexpr Failure kReturnedViewOfLocal = 5406;
constexpr Failure kSpanPosition = 5440;
constexpr Failure kSpanOutlivesRoot = 5442;
constexpr Failure kSpanOfTransient = 5443;
constexpr Failure kReturnedSpanOfLocal = 5444;
// Raised when a function returns a string part of a parameter that its own body also assigns; the
// span check has no counterpart.
constexpr Failure kReturnedViewOfReassignedParameter = 5532;

using viewRoots = staticAnalysis::viewRoots;

// An empty root list with the flag set means the source could not be followed, and the assignment
// checks refuse it. An empty list without the flag means nothing is borrowed, or a name has no
// declaration, and the checks let it pass. Keep the two apart.
viewRoots Untraceable() { return {{}, true}; }

bool IsFunctionType(const TypeDescriptor* type) {
  return type != nullptr && (type->IsFunction() || type->IsProcedure());
}

// A variable or parameter whose type is a function or procedure counts as a call too, so its
// arguments are traced instead of the variable becoming a root.
bool IsCall(const ast::IdentifierUse* use, ast::Declaration* declaration) {
  return declaration != nullptr && (IsFunctionType(declaration->DataType()) ||
                                    declaration->Kind() == NodeKind::FunctionDeclaration ||
                                    declaration->Kind() == NodeKind::SignatureDeclaration);
}

// One source that cannot be followed makes the whole result untraceable. Duplicate roots are kept,
// which does no harm because the checks stop at the first offending root.
void Join(viewRoots& into, const viewRoots& from) {
  into.untraceable = into.untraceable || from.untraceable;
  into.roots.insert(into.roots.end(), from.roots.begin(), from.roots.end());
}

void MarkViewed(ast::Declaration* declaration) {
  declaration->MarkStringViewed();
  // Outside any function only the declaration is marked, since there is no function body to make a
  // region owner.
  if (ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(declaration)) {
    if (function->Block() != nullptr) function->Block()->MarkRegionOwner();
  }
}

}  // namespace

// The first root a view declared as the target would outlive. Scope depths count the compound
// statements too: a compound statement that assigns a string owns its bytes and releases them at
// its end.
static ast::Declaration* FirstRootDeeperThan(const viewRoots& roots, ast::Declaration* target) {
  // Equal depth is accepted: a target at depth 2 may view a root at depth 1 or 2, while a root at
  // depth 3 is returned as the offender.
  const std::int64_t depth = scopeDepthOf(target);
  for (ast::Declaration* root : roots.roots) {
    if (scopeDepthOf(root) > depth) return root;
  }
  return nullptr;
}

std::int64_t scopeDepthOf(const ast::Declaration* declaration) {
  if (declaration == nullptr) return -1;
  std::int64_t depth = declaration->Depth();
  // Adds one for each compound statement between the declaration and its nearest block. A
  // declaration whose Depth() is 1, sitting inside two nested compound statements, gets 3. A null
  // declaration gets -1.
  for (ast::Node* node = declaration->Parent(); node != nullptr && node->Kind() != NodeKind::Block;
       node = node->Parent()) {
    if (node->Kind() == NodeKind::CompoundStatement) ++depth;
  }
  return depth;
}

viewRoots staticAnalysis::spanSourceRoots(ast::Expression* source) {
  if (source == nullptr || source->Kind() != NodeKind::IdentifierUse) return Untraceable();
  auto* use = static_cast<ast::IdentifierUse*>(source);
  ast::Declaration* declaration = use->Declaration();
  // A name without a declaration yields no roots, so the span check adds no lifetime error for it.
  if (declaration == nullptr) return {};
  if (IsCall(use, declaration)) return spanCallResultRoots(use);
  return {{declaration}, false};
}

viewRoots staticAnalysis::spanCallResultRoots(ast::IdentifierUse* call) {
  const TypeDescriptor* result = call->DataType();
  // The callee's body is not examined. A call that returns a conformant array is taken to borrow
  // from every argument that could lend storage; a call with any other result cannot be traced.
  if (result == nullptr || result->Kind() != DataTypeKind::ConformantArray) return Untraceable();
  viewRoots roots;
  for (ast::Expression* argument : call->Arguments()) {
    const TypeDescriptor* type = argument != nullptr ? argument->DataType() : nullptr;
    if (type == nullptr) continue;
    const auto kind = type->Kind();
    // Arguments of other types lend no storage. In a call with an array a, the number 3 and a
    // pointer p, the roots are a and p; with no qualifying argument the list stays empty and the
    // assignment passes.
    if (kind != DataTypeKind::Array && kind != DataTypeKind::DynamicArray && kind != DataTypeKind::ConformantArray &&
        kind != DataTypeKind::Pointer) {
      continue;
    }
    Join(roots, spanSourcePlaceRoots(argument));
  }
  return roots;
}

viewRoots staticAnalysis::spanSourcePlaceRoots(ast::Expression* argument) {
  ast::Expression* place = argument;
  if (place->Kind() == NodeKind::SelectionOperation &&
      static_cast<ast::SelectionOperation*>(place)->Operator() == ast::SelectionOperator::Index) {
    // An element borrows from whatever it is selected from, so one index is peeled off before the
    // place is examined.
    place = static_cast<ast::SelectionOperation*>(place)->Operand();
  }
  if (place == nullptr) return Untraceable();
  if (place->Kind() == NodeKind::SelectionOperation) {
    auto [root, fields, found] = ast::FieldPlaceRoot(place);
    // A field path is reduced to the variable at its base. If no base is found, the place is still
    // a selection and falls through to the identifier test below, which makes it untraceable.
    if (found && root != nullptr) {
      ast::Declaration* declaration = root->Declaration();
      return declaration != nullptr ? viewRoots{{declaration}, false} : viewRoots{};
    }
  }
  if (place->Kind() == NodeKind::MemoryOperation) {
    auto* operation = static_cast<ast::MemoryOperation*>(place);
    // For both an address and a dereference the root is the operand's own declaration, so with a
    // dereferenced pointer it is the pointer variable's depth that is compared.
    if (operation->Operator() == ast::MemoryOperator::AddressOf ||
        operation->Operator() == ast::MemoryOperator::Dereference) {
      place = operation->Operand();
    }
  }
  if (place == nullptr || place->Kind() != NodeKind::IdentifierUse) return Untraceable();
  auto* use = static_cast<ast::IdentifierUse*>(place);
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return {};
  if (IsCall(use, declaration)) return spanCallResultRoots(use);
  return {{declaration}, false};
}

viewRoots staticAnalysis::stringPartSourceRoots(ast::Expression* source) {
  // A string literal lives in static storage: a view of it borrows nothing.
  if (source != nullptr && source->Kind() == NodeKind::LiteralUse) return {};
  if (source == nullptr || source->Kind() != NodeKind::IdentifierUse) return Untraceable();
  auto* use = static_cast<ast::IdentifierUse*>(source);
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return {};
  if (IsCall(use, declaration)) return stringPartCallResultRoots(use);
  // A string named directly becomes the root without being marked here; marking happens when a
  // string is passed to a call that yields a string part.
  return {{declaration}, false};
}

viewRoots staticAnalysis::stringPartCallResultRoots(ast::IdentifierUse* call) {
  const TypeDescriptor* result = call->DataType();
  if (result == nullptr || result->Kind() != DataTypeKind::StringPart) return Untraceable();
  viewRoots roots;
  for (ast::Expression* argument : call->Arguments()) {
    // Only owned strings add roots; null arguments and arguments of other types are skipped.
    if (argument == nullptr || !ostel::typesystem::IsOwnedStringType(argument->DataType())) continue;
    Join(roots, stringPartSourcePlaceRoots(argument));
  }
  return roots;
}

viewRoots staticAnalysis::stringPartSourcePlaceRoots(ast::Expression* argument) {
  if (argument->Kind() == NodeKind::LiteralUse) return {};
  if (argument->Kind() != NodeKind::IdentifierUse) return Untraceable();
  auto* use = static_cast<ast::IdentifierUse*>(argument);
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return {};
  // A nested call must itself return a string part to be traced. One that returns any other type
  // comes back untraceable, and the assignment is reported as a view of a temporary.
  if (IsCall(use, declaration)) return stringPartCallResultRoots(use);
  if (!ostel::typesystem::IsOwnedStringType(declaration->DataType())) return Untraceable();
  // Marking is a side effect of tracing, so the string stays marked even if the assignment is
  // refused afterwards.
  MarkViewed(declaration);
  return {{declaration}, false};
}

bool staticAnalysis::declarationHasSpanOrPointerType(ast::Declaration* declaration) {
  if (declaration == nullptr || !declaration->Symbol()) return false;
  const TypeDescriptor* type = declaration->Symbol()->DataType();
  return type != nullptr && (type->Kind() == DataTypeKind::ConformantArray || type->IsPointer());
}

// Looks for an assignment whose target is the bare name, wherever it stands in the body, before or
// after the return is set. A target reached through a selection or a pointer is not an identifier
// use and does not count.
bool staticAnalysis::declarationIsAssignedWithin(ast::FunctionDeclaration* function, ast::Declaration* declaration) {
  if (function == nullptr || function->Block() == nullptr) return false;
  bool assigned = false;
  for (ast::Node* child : function->Block()->Children()) {
    walkSubtree(child, [&](ast::Node* node) {
      if (assigned) return false;
      if (node->Kind() == NodeKind::AssignmentStatement) {
        ast::Expression* target = static_cast<ast::AssignmentStatement*>(node)->Identifier();
        if (target != nullptr && target->Kind() == NodeKind::IdentifierUse &&
            static_cast<ast::IdentifierUse*>(target)->Declaration() == declaration) {
          assigned = true;
          return false;
        }
      }
      return true;
    });
  }
  return assigned;
}

// True means the assignment is refused, false that no objection was found. An aggregate literal
// source also returns true, but without an error being added here.
bool staticAnalysis::checkSpanAssignment(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse,
                                         bool writtenThroughPointerOrSelection) {
  const std::int64_t at = statement->Index();
  if (writtenThroughPointerOrSelection) {
    appendError(kSpanPosition, at, {"a target assigned through a pointer or a selection"});
    return true;
  }
  ast::Declaration* target = baseUse->Declaration();
  if (target == nullptr) return false;
  ast::Expression* source = statement->Expression();
  viewRoots roots = spanSourceRoots(source);
  if (roots.untraceable) {
    if (source == nullptr || source->Kind() != NodeKind::AggregateLiteralExpression) appendError(kSpanOfTransient, at);
    return true;
  }
  if (!isReturnVariableUse(baseUse)) {
    ast::Declaration* root = FirstRootDeeperThan(roots, target);
    if (root != nullptr) appendError(kSpanOutlivesRoot, at, {target->IdentifierName(), root->IdentifierName()});
    return root != nullptr;
  }
  for (ast::Declaration* root : roots.roots) {
    // A returned span may borrow only from parameters that are themselves spans or pointers,
    // because their storage belongs to the caller. Locals and parameters of other types are
    // refused.
    if (root->Kind() != NodeKind::ParameterDeclaration || !declarationHasSpanOrPointerType(root)) {
      appendError(kReturnedSpanOfLocal, at, {root->IdentifierName()});
      return true;
    }
  }
  return false;
}

bool staticAnalysis::checkStringPartAssignment(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse,
                                               bool writtenThroughPointerOrSelection) {
  const std::int64_t at = statement->Index();
  if (writtenThroughPointerOrSelection) {
    appendError(kStringPartPosition, at, {"assigned through a pointer or a selection"});
    return true;
  }
  ast::Declaration* target = baseUse->Declaration();
  if (target == nullptr) return false;
  viewRoots roots = stringPartSourceRoots(statement->Expression());
  if (roots.untraceable) {
    appendError(kViewOfTemporary, at);
    return true;
  }
  if (!isReturnVariableUse(baseUse)) {
    ast::Declaration* root = FirstRootDeeperThan(roots, target);
    if (root != nullptr) appendError(kViewOutlivesRoot, at, {target->IdentifierName(), root->IdentifierName()});
    return root != nullptr;
  }
  ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(statement);
  for (ast::Declaration* root : roots.roots) {
    if (root->Kind() != NodeKind::ParameterDeclaration) {
      appendError(kReturnedViewOfLocal, at, {root->IdentifierName()});
      return true;
    }
    // Assigning the parameter can replace the caller's bytes with ones released when the routine's
    // scope ends, so a view of it could not be returned.
    if (declarationIsAssignedWithin(function, root)) {
      appendError(kReturnedViewOfReassignedParameter, at, {root->IdentifierName()});
      return true;
    }
  }
  return false;
}

ast::Declaration* staticAnalysis::stringDeclarationRootOf(ast::Node* node) {
  if (node == nullptr || node->Kind() != NodeKind::IdentifierUse) return nullptr;
  auto* use = static_cast<ast::IdentifierUse*>(node);
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return nullptr;
  if (declaration->Kind() == NodeKind::SignatureDeclaration || declaration->Kind() == NodeKind::FunctionDeclaration) {
    // Arguments nest as deep as the source does; each level is one step of this loop's stack.
    std::vector<ast::Expression*> pending(use->Arguments().rbegin(), use->Arguments().rend());
    // Arguments are pushed in reverse so that they pop in source order. For f(g(a), b), g(a) pops
    // first and pushes a above b; a is returned if it is an owned string, otherwise the search
    // goes on to b.
    while (!pending.empty()) {
      ast::Expression* argument = pending.back();
      pending.pop_back();
      if (argument == nullptr || argument->Kind() != NodeKind::IdentifierUse) continue;
      auto* inner = static_cast<ast::IdentifierUse*>(argument);
      ast::Declaration* named = inner->Declaration();
      if (named == nullptr) continue;
      if (named->Kind() == NodeKind::SignatureDeclaration || named->Kind() == NodeKind::FunctionDeclaration) {
        // The first argument that finds a declaration wins: the inner call's arguments come next.
        pending.insert(pending.end(), inner->Arguments().rbegin(), inner->Arguments().rend());
        continue;
      }
      if (ostel::typesystem::IsOwnedStringType(named->DataType())) return named;
    }
    return nullptr;
  }
  return ostel::typesystem::IsOwnedStringType(declaration->DataType()) ? declaration : nullptr;
}

void staticAnalysis::markStringViewedByConstruct(ast::Node* node) {
  if (ast::Declaration* declaration = stringDeclarationRootOf(node)) MarkViewed(declaration);
}

void staticAnalysis::markDeferredStringPlacesViewed(ast::DeferStatement* defer) {
  // Each node is tried as a starting point because one call yields only its first string. For f(a,
  // b) the call marks a, and b is marked when the walk reaches it.
  walkSubtree(defer, [](ast::Node* node) {
    markStringViewedByConstruct(node);
    return true;
  });
}

}  // namespace vorn::analyzer
