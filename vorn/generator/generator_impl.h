// The generator record: the tree visitor that appends the unit's instructions, with the
// expression stack by which each expression visit hands its value to the visit that asked for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quarvel/intermediate/code.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/visitor.h"
#include "vorn/generator/generator.h"

namespace vorn::generator {

namespace qi = quarvel::intermediate;

// Thrown inside a generation to end it at a construct that is not lowered yet; Generate turns it
// into its returned error.
struct UnsupportedConstruct {
  Error Diagnostic;
};

class generator final : public Generator, public ast::Visitor {
 public:
  generator(ast::Block* root, std::shared_ptr<ostel::token::TokenHandler> tokenHandler, GeneratorOptions options);

  CodeGenerationResult CodeGeneration() const override { return codeGeneration; }
  Error Generate() override;
  std::shared_ptr<qi::IntermediateCodeUnit> GetIntermediateCodeUnit() const override { return intermediateCode; }

  // The expression stack. Every entry is a temporary; anything else, and a pop from the empty
  // stack, raises 11011.
  void storeExpressionResult(ast::Block* block, const qi::Address* address);
  const qi::Address* loadExpressionResult();
  void restoreExpressionResult(const qi::Address* address);
  std::size_t expressionDepth() const { return expressionStack.size(); }

  // Ends generation at the node's token with the 11016 stop naming the construct.
  [[noreturn]] void stop(const ast::Node* node, const std::string& construct) const;
  [[noreturn]] void stop(std::int64_t tokenIndex, const std::string& construct) const;

  // A construct without a lowering of its own yet stops by the display name of its kind.
#define VORN_GENERATOR_VISIT_1(name, iface) \
  void Visit##name(ast::iface* node) override { stop(node, ast::String(node->Kind())); }
#define VORN_GENERATOR_VISIT_0(name, iface)
#define VORN_GENERATOR_VISIT(value, name, display, iface, category, visited) \
  VORN_GENERATOR_VISIT_##visited(name, iface)
  VORN_AST_NODE_KINDS(VORN_GENERATOR_VISIT)
#undef VORN_GENERATOR_VISIT
#undef VORN_GENERATOR_VISIT_0
#undef VORN_GENERATOR_VISIT_1

  ast::Block* abstractSyntax;
  std::shared_ptr<ostel::token::TokenHandler> tokenHandler;
  std::shared_ptr<qi::IntermediateCodeUnit> intermediateCode;
  GeneratorOptions options;
  std::vector<const qi::Address*> expressionStack;
  CodeGenerationResult codeGeneration;
};

// The emitter of one intrinsic kind: the generator, the block, the call's identifier use, the
// intrinsic's function type and the evaluated arguments.
using IntrinsicEmitter = void (*)(generator&, ast::Block*, ast::IdentifierUse*, const ostel::typesystem::FunctionTypeDescriptor*,
                                  const std::vector<const qi::Address*>&);

// Looks the kind up in the intrinsic emitter table and calls its emitter; 11038 for a kind without one.
void emitIntrinsic(ostel::typesystem::IntrinsicKind kind, generator& g, ast::Block* block, ast::IdentifierUse* use,
                   const ostel::typesystem::FunctionTypeDescriptor* functionType,
                   const std::vector<const qi::Address*>& arguments);

}  // namespace vorn::generator
