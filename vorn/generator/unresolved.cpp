// A declaration the analysis could not settle keeps no tree symbol, and nothing can be lowered for
// it: a variable of a library's generic type whose private parts never resolved is one. The
// generator stops there with its "not lowered" diagnostic rather than failing on the missing
// symbol later.
#include <vector>

#include "vorn/ast/declarations.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/scope.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

std::vector<ast::Node*> generator::refuseUnsettledDeclarations() {
  std::vector<ast::Node*> order;
  if (abstractSyntax == nullptr) return order;
  // The first unsettled declaration in pre-order, skipping generic templates as the symbol walk
  // does. An explicit stack keeps deep trees off the machine stack and spares the walk's calls
  // through std::function at every node.
  // Symbols are made for declarations and compound statements only, and an expression holds nothing
  // but expressions, payloads and set elements, so expressions are neither listed nor entered.
  // The walk meets every statement that lowering visits, so it keeps, block by block, what the
  // statements declare in scopes of their own (see visitBlockDeclarations). It meets every function the
  // safepoint test looks for too, but for those below the generic templates it skips and in the
  // statements' scopes, whose declarations are no children: those roots are kept for that test
  // to walk should no function here answer it.
  statementScopeDeclarations = {};
  declarationCount = 0;
  std::vector<ast::Node*> pending{abstractSyntax};
  std::vector<ast::Node*> children;  // one list for the children of every node
  std::vector<ast::Node*> unwalked;
  bool coroutine = false;
  bool scopesOfVariablesOnly = true;
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr || node->Family() == ast::NodeCategory::Expression) continue;
    // Only function and type declarations can be templates; the kind spares the question for the rest.
    const bool mayBeTemplate =
        node->Kind() == ast::NodeKind::FunctionDeclaration || node->Kind() == ast::NodeKind::DataTypeDeclaration;
    if (mayBeTemplate && ast::IsGenericTemplate(node)) {
      unwalked.push_back(node);
      continue;
    }
    if ((node->Kind() == ast::NodeKind::VariableDeclaration || node->Kind() == ast::NodeKind::ParameterDeclaration) &&
        !static_cast<ast::Declaration*>(node)->Symbol()) {
      stop(node, "declarations whose type the analysis left unresolved");
    }
    if (auto* function = ast::AsFunctionDeclaration(node)) {
      coroutine = coroutine || function->IsTaskDeclaration() || function->IsGeneratorDeclaration();
    } else if (node->Kind() != ast::NodeKind::Block) {
      if (auto* owner = ast::AsScopeOwner(node); owner != nullptr && owner->DeclarationScope() != nullptr) {
        const std::vector<ast::Declaration*>& declarations = owner->DeclarationScope()->DeclarationList();
        if (!declarations.empty()) {
          std::vector<ast::Declaration*>& held = statementScopeDeclarations[node->CurrentBlock()];
          held.insert(held.end(), declarations.begin(), declarations.end());
        }
        for (ast::Declaration* declaration : declarations) {
          // A routine declared there would bring blocks this walk does not enter.
          if (declaration->Kind() != ast::NodeKind::VariableDeclaration) scopesOfVariablesOnly = false;
          unwalked.push_back(declaration);
        }
        declarationCount += declarations.size();
      }
    }
    if (node->Family() == ast::NodeCategory::Declaration) ++declarationCount;
    order.push_back(node);
    children.clear();
    node->AppendChildren(children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  statementScopesNoted = scopesOfVariablesOnly;
  if (safepointSubject == 0) {
    safepointSubject = coroutine ? 1 : 0;
    safepointRoots = std::move(unwalked);
    safepointRootsKnown = !coroutine;
  }
  return order;
}

}  // namespace vorn::generator
