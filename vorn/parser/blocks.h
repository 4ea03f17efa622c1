// How the parser opens and closes blocks. The parser reaches the blocks only through this
// interface; the default is the tree services' own (scopes, the result variable, the built-in
// declarations of a root block), and a caller that builds blocks of its own passes others.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/ast/ast.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::parser {

class BlockServices {
 public:
  virtual ~BlockServices() = default;
  // A new open block inside `outer` (none for a root block).
  virtual ast::Block* PrepareBlock(ast::NodeArena& arena, ast::Block* outer, std::int64_t depth,
                                   std::int64_t id) = 0;
  // Installs the declarations and the statement (an empty compound statement when absent). A root
  // block keeps the registry.
  virtual void FinishBlock(ast::NodeArena& arena, ast::Block* block, const std::vector<ast::Declaration*>& declarations,
                           ast::Statement* statement, const ostel::typesystem::TypeRegistry* registry) = 0;
};

// The services the parser uses unless it is given others.
BlockServices& DefaultBlockServices();

}  // namespace vorn::parser
