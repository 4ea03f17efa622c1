// The tree gate: one visit operation per node kind, each restating what declaration, resolution,
// typing and the tree services are meant to leave behind, and the checks several kinds share.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostel/support/identity_table.h"
#include "vorn/ast/ast.h"
#include "vorn/quality/quality.h"

namespace vorn::quality {

class abstractSyntaxQualityGate final : public ast::Visitor {
 public:
  abstractSyntaxQualityGate(ast::Block* abstractSyntax, ostel::token::TokenHandler* tokenHandler,
                            const analyzer::DeclarationResolution* declarationResolution);

  // Checks the whole tree: a pre-order walk that passes over generic templates and dispatches
  // every node it reaches.
  void Accept();

  // Whether a node's visit operation runs again each time a walk or an enclosing visit operation
  // dispatches it. Off, each runs once per gate run: the checks are deterministic and a repeated
  // finding would be dropped as a copy, so the report is the same either way, but the repeats
  // cost work that grows as the square of the nesting depth.
  bool RepeatVisits = false;

#define VORN_QUALITY_VISIT_1(name, iface) void Visit##name(ast::iface* node) override;
#define VORN_QUALITY_VISIT_0(name, iface)
#define VORN_QUALITY_VISIT(value, name, display, iface, category, visited) VORN_QUALITY_VISIT_##visited(name, iface)
  VORN_AST_NODE_KINDS(VORN_QUALITY_VISIT)
#undef VORN_QUALITY_VISIT
#undef VORN_QUALITY_VISIT_0
#undef VORN_QUALITY_VISIT_1

 private:
  // What the walk does at each node.
  void visitNode(ast::Node* node);
  // Runs the node's visit operation; an absent node is passed over.
  void dispatch(ast::Node* node);

  template <class... A>
  void report(TreeFailure code, std::int64_t tokenIndex, A&&... args) {
    const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
    appendQualityGateError(*tokenHandler_, Component::Analyzer, TreeFailures(), static_cast<Failure>(code), tokenIndex,
                           std::span<const Arg>(list).subspan(1));
  }

  void validateDeclarationResolutionState(ast::Declaration* declaration, std::int64_t tokenIndex);
  void assertViewIsolation(ast::Declaration* declaration);
  void validateTypeIsConcrete(const char* role, const std::string& name, const ostel::typesystem::TypeDescriptor* type,
                              const ast::Node* node, std::int64_t tokenIndex);
  void validateSharedLockChain(ast::Statement* statement);
  void validateConformantArgumentPlace(ast::IdentifierUse* use, std::size_t position, ast::Expression* argument);
  bool containsGenericParameter(const ostel::typesystem::TypeDescriptor* type);
  // The node has no block above it (its CurrentBlock() is absent), asked without climbing the
  // same parent links once per node below them.
  bool missingCurrentBlock(const ast::Node* node);

  // The shapes several kinds share.
  struct routineFailures {
    TreeFailure missingSymbol, symbolUnknown, declarationUnknown, nonFunction, emptyReturnTypeName, invalidTypeName;
    const char* returnRole;
    bool intrinsicExempt;
  };
  bool routineChecks(ast::SignatureDeclaration* node, const routineFailures& codes);
  void parameterChecks(ast::SignatureDeclaration* node, TreeFailure nilParameter);
  // Under a data type declaration and with a width: what the width-given type expressions share.
  void widthTypeChecks(ast::TypeExpression* node, ast::Expression* width, TreeFailure invalidParent,
                       TreeFailure missingWidth);
  void binaryOperation(ast::Node* node, const std::string& op, ast::Expression* left, ast::Expression* right,
                       ast::Expression* self, bool conversion, TreeFailure leftAbsent, TreeFailure rightAbsent,
                       TreeFailure operandUnknown, TreeFailure resultUnknown, TreeFailure noBlock);
  void unaryOperation(ast::Node* node, const std::string& op, ast::Expression* operand, ast::Expression* self,
                      TreeFailure operandAbsent, TreeFailure operandUnknown, TreeFailure resultUnknown,
                      TreeFailure noBlock);
  void loopJump(ast::LoopJumpStatement* statement, bool next);
  void checkedCondition(ast::Expression* condition, ast::Node* node, TreeFailure unknown);
  void failureHandler(ast::IdentifierUse* binding, ast::Statement* handler);

  ast::Block* abstractSyntax_;
  ostel::token::TokenHandler* tokenHandler_;
  const analyzer::DeclarationResolution* declarationResolution_;
  ostel::support::IdentitySet<ast::Node> visited_;
  std::unordered_map<const ostel::typesystem::TypeDescriptor*, bool> generic_;
  // The nearest block above each deeply nested node asked about, and the path climbed to find it.
  ostel::support::IdentityMap<ast::Node, ast::Block*> currentBlocks_;
  std::vector<const ast::Node*> climbed_;
};

}  // namespace vorn::quality
