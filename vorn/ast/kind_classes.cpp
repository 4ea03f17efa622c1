// What the classes the node kinds name derive from, told from the kind alone.
#include <iterator>
#include <type_traits>

#include "vorn/ast/ast.h"

namespace vorn::ast {

namespace {

constexpr bool kExpressionKinds[] = {
#define VORN_AST_KIND_IS_EXPRESSION(value, name, display, iface, category, visited) std::is_base_of_v<Expression, iface>,
    VORN_AST_NODE_KINDS(VORN_AST_KIND_IS_EXPRESSION)
#undef VORN_AST_KIND_IS_EXPRESSION
};
static_assert(std::size(kExpressionKinds) == kNodeKindCount);

}  // namespace

bool IsExpressionKind(NodeKind kind) {
  const auto index = static_cast<std::int64_t>(kind);
  return index >= 0 && index < kNodeKindCount && kExpressionKinds[index];
}

}  // namespace vorn::ast
