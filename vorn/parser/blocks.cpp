#include "vorn/parser/blocks.h"

#include "vorn/ast/block.h"

namespace vorn::parser {

namespace {

// The tree services' own blocks: scopes, the result variable, and the built-in declarations of
// the root block.
class TreeBlockServices final : public BlockServices {
 public:
  ast::Block* PrepareBlock(ast::NodeArena& arena, ast::Block* outer, std::int64_t depth, std::int64_t id) override {
    return ast::prepareBlock(arena, outer, depth, id);
  }
  void FinishBlock(ast::NodeArena& arena, ast::Block* block, const std::vector<ast::Declaration*>& declarations,
                   ast::Statement* statement, const ostel::typesystem::TypeRegistry* registry) override {
    ast::finishBlock(arena, block, declarations, statement, registry);
  }
};

}  // namespace

BlockServices& DefaultBlockServices() {
  static TreeBlockServices services;
  return services;
}

}  // namespace vorn::parser
