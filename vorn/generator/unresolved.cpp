// A declaration the analysis could not settle keeps no tree symbol, and nothing can be lowered for
// it: a variable of a library's generic type whose private parts never resolved is one. The
// generator stops there with its "not lowered" diagnostic rather than failing on the missing
// symbol later.
#include "vorn/ast/walk.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

void generator::refuseUnsettledDeclarations() {
  if (abstractSyntax == nullptr) return;
  ast::Node* unsettled = nullptr;
  // The walk's own refusals (an absent tree) are met again, and reported, by the symbol walk.
  (void)ast::Walk(
      abstractSyntax, ast::TraversalOrder::PreOrder, nullptr,
      [&unsettled](ast::Node* node, const ast::WalkArgument&) {
        if (unsettled != nullptr) return;
        if (node->Kind() != ast::NodeKind::VariableDeclaration && node->Kind() != ast::NodeKind::ParameterDeclaration) {
          return;
        }
        if (!static_cast<ast::Declaration*>(node)->Symbol()) unsettled = node;
      },
      [](ast::Node* node) { return ast::IsGenericTemplate(node); });
  if (unsettled != nullptr) stop(unsettled, "declarations whose type the analysis left unresolved");
}

}  // namespace vorn::generator
