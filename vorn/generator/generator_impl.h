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

// A visitor whose every operation reaches a construct without a lowering of its own yet; the
// generator overrides the ones it lowers.
class stoppingVisitor : public ast::Visitor {
 public:
  [[noreturn]] virtual void stopVisit(ast::Node* node) const = 0;

#define VORN_GENERATOR_VISIT_1(name, iface) \
  void Visit##name(ast::iface* node) override { stopVisit(node); }
#define VORN_GENERATOR_VISIT_0(name, iface)
#define VORN_GENERATOR_VISIT(value, name, display, iface, category, visited) \
  VORN_GENERATOR_VISIT_##visited(name, iface)
  VORN_AST_NODE_KINDS(VORN_GENERATOR_VISIT)
#undef VORN_GENERATOR_VISIT
#undef VORN_GENERATOR_VISIT_0
#undef VORN_GENERATOR_VISIT_1
};

class generator final : public Generator, public stoppingVisitor {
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
  [[noreturn]] void stopVisit(ast::Node* node) const override { stop(node, ast::String(node->Kind())); }

  // Routines: the program's entry and one routine per function body.
  void VisitBlock(ast::Block* block) override;
  void visitRootBlock(ast::Block* block);
  void visitNestedBlock(ast::Block* block);
  // The declarations of the block other than its functions, then those of the scopes inside its
  // statement; its functions come after the routine is complete.
  void visitBlockDeclarations(ast::Block* block);
  void visitBlockFunctions(ast::Block* block);
  // The set-up steps of a routine that this generator does not lower yet stop when they apply.
  void checkRoutineSetUp(ast::Block* block);
  std::string blockLeaveLabel(ast::Block* block) const;
  // The block's return variable as a local variable operand.
  const qi::Address* returnVariableAddress(ast::Block* block);

  // Declarations: variables get their addresses; constants, types, imports and generic
  // templates emit nothing; a function lowers its body.
  void VisitVariableDeclaration(ast::VariableDeclaration* node) override;
  void VisitFunctionDeclaration(ast::FunctionDeclaration* node) override;
  void VisitSignatureDeclaration(ast::SignatureDeclaration*) override {}
  void VisitConstantDeclaration(ast::ConstantDeclaration*) override {}
  void VisitDataTypeDeclaration(ast::DataTypeDeclaration*) override {}
  void VisitImportDeclaration(ast::ImportDeclaration*) override {}
  void VisitGenericDeclaration(ast::GenericDeclaration*) override {}
  void VisitRecordFieldDeclaration(ast::RecordFieldDeclaration*) override {}
  void VisitBitrecordFieldDeclaration(ast::BitrecordFieldDeclaration*) override {}
  void VisitRecordTypeExpression(ast::RecordTypeExpression*) override {}
  void VisitArrayTypeExpression(ast::ArrayTypeExpression*) override {}
  void VisitSetTypeExpression(ast::SetTypeExpression*) override {}
  void VisitBitsetTypeExpression(ast::BitsetTypeExpression*) override {}
  void VisitWideIntegerTypeExpression(ast::WideIntegerTypeExpression*) override {}
  void VisitBitrecordTypeExpression(ast::BitrecordTypeExpression*) override {}
  void VisitSubrangeTypeExpression(ast::SubrangeTypeExpression*) override {}
  void VisitEnumTypeExpression(ast::EnumTypeExpression*) override {}
  void VisitErrorDomainTypeExpression(ast::ErrorDomainTypeExpression*) override {}
  void VisitFileTypeExpression(ast::FileTypeExpression*) override {}

  // Statements.
  void VisitCompoundStatement(ast::CompoundStatement* node) override;

  // Uses and stores of names.
  void VisitIdentifierUse(ast::IdentifierUse* use) override;
  void VisitAssignmentStatement(ast::AssignmentStatement* node) override;
  qi::SymbolPtr symbolOf(ast::Declaration* declaration);
  const qi::Address* identifierPlace(ast::IdentifierUse* use, const qi::SymbolPtr& symbol, ast::Declaration* declaration,
                                     qi::MemoryModifier modifier);
  const ostel::typesystem::TypeDescriptor* pointerTo(const ostel::typesystem::TypeDescriptor* type) const;

  // Literals.
  void VisitLiteralUse(ast::LiteralUse* use) override;
  void lowerBitsetConstantLiteral(ast::Block* block, ast::LiteralUse* use);
  const qi::Address* materializeOrdinalLiteral(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                               std::int64_t value, std::int64_t tokenIndex);

  // Held temporaries and ordinal loop steps. A held temporary is registered through the stack
  // (pushed before its instruction is appended, popped after) and returned off the stack.
  const qi::Address* heldInstruction(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                     const qi::Address* arg2, const qi::Address* temporary,
                                     std::vector<std::string> labels, std::int64_t tokenIndex);
  const qi::Address* heldCastTemporary(ast::Block* block, const qi::Address* source,
                                       const ostel::typesystem::TypeDescriptor* target, std::int64_t tokenIndex);
  const qi::Address* heldArithmeticTemporary(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                             const qi::Address* right, const ostel::typesystem::TypeDescriptor* type,
                                             std::int64_t tokenIndex);
  // The built-in type in which the ordinal type steps; 11035 for a type without one.
  const ostel::typesystem::TypeDescriptor* ordinalLoopArithmeticType(ast::Block* block,
                                                                     const ostel::typesystem::TypeDescriptor* type) const;
  const qi::Address* castUnlessOfType(ast::Block* block, const qi::Address* value,
                                      const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  const qi::Address* ordinalLoopCompare(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                        const qi::Address* right, const ostel::typesystem::TypeDescriptor* type,
                                        std::int64_t tokenIndex);
  // lessEqual upward, greaterEqual downward (direction 1), into a bool left on the stack.
  const qi::Address* ordinalLoopComparison(ast::Block* block, int direction, const qi::Address* left,
                                           const qi::Address* right, const ostel::typesystem::TypeDescriptor* type,
                                           std::int64_t tokenIndex);
  const qi::Address* ordinalLoopEquality(ast::Block* block, const qi::Address* left, const qi::Address* right,
                                         const ostel::typesystem::TypeDescriptor* type, std::int64_t tokenIndex);
  // The value one step up (or down, direction 1), in the ordinal type.
  const qi::Address* ordinalLoopStep(ast::Block* block, const qi::Address* value,
                                     const ostel::typesystem::TypeDescriptor* type, int direction,
                                     std::int64_t tokenIndex);

  // Small emitters.
  const qi::Address* labelLiteral(const std::string& label);
  const qi::Address* integerLiteral(const char* type, std::int64_t value);
  // A fresh temporary of the block holding the literal value (copyLiteral with a fresh label,
  // both in the block's literal list), registered through the stack.
  const qi::Address* heldLiteralTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                          qi::Value value, std::int64_t tokenIndex);
  // One argument per argument, then callRuntime of the function's number into the result (none
  // for a routine without result).
  void emitRuntimeCall(ast::Block* block, std::int64_t function, const std::vector<const qi::Address*>& arguments,
                       const qi::Address* result, std::int64_t tokenIndex);
  // A registered pointer temporary holding the place's address; not pushed.
  const qi::Address* emitTemporaryAddress(ast::Block* block, const qi::Address* place, std::int64_t tokenIndex);
  // A registered int64 temporary holding the value; not pushed.
  const qi::Address* emitMaterializedIntegerLiteral(ast::Block* block, std::int64_t value, std::int64_t tokenIndex);
  const qi::Address* newTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type);
  const ostel::typesystem::TypeDescriptor* builtIn(const char* name) const;


  ast::Block* abstractSyntax;
  std::shared_ptr<ostel::token::TokenHandler> tokenHandler;
  std::shared_ptr<qi::IntermediateCodeUnit> intermediateCode;
  GeneratorOptions options;
  std::vector<const qi::Address*> expressionStack;
  CodeGenerationResult codeGeneration;
  // The routine being generated: its body block (the root block for "main").
  ast::Block* currentRoutine = nullptr;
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
