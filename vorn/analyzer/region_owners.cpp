// Region owners and 'until' owners. A scope that owns a region keeps a cleanup list of its own,
// drained when the scope is left: an allocation without 'until' binds its cell to the scope
// that declares its destination. 'until F' binds the cell to the activation of an enclosing
// function F instead, which then owns a region; F must enclose the site lexically, must not be
// the site's own function (a bare allocation binds there already), and no task or generator may
// stand between, since those bodies run beside their owner's activation.
#include <string>

#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;

namespace {

constexpr Failure kIdentifierNotFound = 5018;
constexpr Failure kUntilNotEnclosing = 5195;
constexpr Failure kUntilCurrentFunction = 5196;
constexpr Failure kUntilAcrossConcurrentBody = 5537;

const ts::FunctionTypeDescriptor* RoutineType(ast::FunctionDeclaration* function) {
  const TypeDescriptor* type = function->DataType();
  if (IsUnknown(type) || (type->Kind() != ts::DataTypeKind::Function && type->Kind() != ts::DataTypeKind::Procedure)) {
    return nullptr;
  }
  return static_cast<const ts::FunctionTypeDescriptor*>(type);
}

}  // namespace

void staticAnalysis::resolveUntilOwner(ast::Node* site, ast::IdentifierUse* owner) {
  if (site == nullptr || owner == nullptr) return;
  const std::string name = owner->IdentifierName();
  const std::int64_t at = owner->Index();
  ast::Block* block = site->CurrentBlock();
  bool first = true;
  std::string crossedKind;
  std::string crossedName;
  // The walk climbs one lexical level per step, so it ends at the root block.
  while (true) {
    ast::FunctionDeclaration* function = block != nullptr && !block->IsRootBlock() ? block->Function() : nullptr;
    if (function == nullptr) {
      ast::ScopeOwner* scope = ast::searchScopeOwner(site);
      const bool declared = scope != nullptr && scope->SearchDeclarationByName(name) != nullptr;
      appendError(declared ? kUntilNotEnclosing : kIdentifierNotFound, at, {name});
      return;
    }
    if (function->IdentifierName() == name) {
      if (first) {
        appendError(kUntilCurrentFunction, at, {name});
      } else if (!crossedKind.empty()) {
        appendError(kUntilAcrossConcurrentBody, at, {name, crossedKind, crossedName});
      } else {
        function->AddExpressionUsage(owner);
        if (function->Block() != nullptr) function->Block()->MarkRegionOwner();
      }
      return;
    }
    if (crossedKind.empty()) {
      const ts::FunctionTypeDescriptor* type = RoutineType(function);
      const bool task = type != nullptr ? type->IsTask() : function->IsTaskDeclaration();
      const bool generator = type != nullptr ? type->IsGenerator() : function->IsGeneratorDeclaration();
      if (task || generator) {
        crossedKind = task ? "task" : "generator";
        crossedName = function->IdentifierName();
      }
    }
    block = function->CurrentBlock();
    first = false;
  }
}

void markEnclosingScopeAsRegionOwner(ast::Node* node) {
  ast::Block* block = node != nullptr ? node->CurrentBlock() : nullptr;
  // The root block never owns a region: its cells live as long as the program.
  if (block != nullptr && !block->IsRootBlock()) block->MarkRegionOwner();
}

void markDestinationScopeAsRegionOwner(ast::Node* node, ast::Expression* destination) {
  if (ast::ScopeOwner* owner = destination != nullptr ? ast::DeclaringScopeOfDestination(destination) : nullptr) {
    owner->MarkRegionOwner();
    return;
  }
  markEnclosingScopeAsRegionOwner(node);
}

void markDeclaringScopeAsRegionOwner(ast::IdentifierUse* use) {
  if (ast::ScopeOwner* owner = use != nullptr ? ast::DeclaringScopeOfDestinationAtAnyDepth(use) : nullptr) {
    owner->MarkRegionOwner();
  }
}

}  // namespace vorn::analyzer
