// Debug-information collection: fills a unit's debug-information registry from its analyzed
// syntax tree with every function, its constants, parameters and variables, and every
// user-defined data type. Refusals of the registry are silent; only the walk's error returns.
#pragma once

#include <cstdint>
#include <string>

#include "holvet/debugging/registry.h"
#include "ostel/platform/platform.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"

namespace vorn::collector {

using ostel::platform::OutputKind;
using ostel::support::Error;

// What a block registers as: empty linkage name for a block that registers nothing.
struct FunctionBinding {
  std::string LinkageName;
  std::string SourceName;
  const ostel::typesystem::TypeDescriptor* DataType = nullptr;
  bool GlobalSymbol = false;
  bool EntryPoint = false;
  std::int64_t TokenStreamIndex = 0;
  std::int64_t FileIdentifier = 0;
};

FunctionBinding newFunctionBinding(ast::Block* block, const quarvel::intermediate::SymbolTable& symbols,
                                   OutputKind compilationKind, OutputKind binaryKind);

// The prune of a walk that acts on blocks only. Only a function declaration holds a block. A
// statement's children are statements and expressions, an expression's are expressions, payloads
// and set elements, so no block lies below either; generic templates stand for no code of their own.
bool SkipBlocklessSubtree(ast::Node* node);

// Hears of every block the walk reaches and of the parameters and variables of its scope, each
// with its intermediate-code name, so that a reader of the same blocks needs no walk of its own
// and no second making of the names.
class DeclarationListener {
 public:
  // Before the block's declarations, whether or not it registers anything.
  virtual void Block(ast::Block* block) = 0;
  // In scope order.
  virtual void Declared(ast::Declaration* declaration, std::string name) = 0;

 protected:
  ~DeclarationListener() = default;
};

// Walks the tree in pre-order. With registerBuiltIns the string type and the array bound index
// type of the root block's type registry are registered first.
Error collectDebugInformationFromAbstractSyntax(holvet::debugging::Registry& registry, ast::Block* root,
                                                const quarvel::intermediate::SymbolTable& symbols,
                                                OutputKind compilationKind, OutputKind binaryKind,
                                                bool registerBuiltIns, DeclarationListener* listener = nullptr);

}  // namespace vorn::collector
