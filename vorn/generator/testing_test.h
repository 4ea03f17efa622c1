// What the generator tests share: parsed units, annotated the way the analyzer leaves them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/source_test.h"
#include "vorn/ast/walk.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator::testing {

// Gives every declaration the analyzer would give a symbol a tree symbol with its type (a built-in
// type by its name; the unknown type otherwise) and the parameter's passing mode, and keeps any
// symbol already there.
inline void Annotate(ast::Block* root) {
  const auto* registry = root->TypeRegistry();
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    auto attach = [&](ast::Declaration* declaration, ostel::symbols::EntryKind kind) {
      if (declaration->Symbol()) return;
      ast::AbstractSyntax content;
      if (auto* parameter = dynamic_cast<ast::ParameterDeclaration*>(declaration)) {
        content.PassingMode = parameter->PassingMode();
      }
      const auto* type = registry->BuiltInDataType(kind == ostel::symbols::EntryKind::DataType
                                                       ? declaration->IdentifierName()
                                                       : declaration->DataTypeName());
      declaration->SetSymbol(ast::NewSymbol(declaration->IdentifierName(), kind, type, ostel::errors::Component::Ast,
                                            content));
    };
    if (auto* variable = dynamic_cast<ast::VariableDeclaration*>(node)) attach(variable, ostel::symbols::EntryKind::Variable);
    // A compound statement's own declarations are no children of it.
    if (auto* compound = dynamic_cast<ast::CompoundStatement*>(node); compound != nullptr && compound->DeclarationScope()) {
      for (auto* declaration : compound->DeclarationScope()->Declarations()) {
        if (auto* variable = dynamic_cast<ast::VariableDeclaration*>(declaration)) {
          attach(variable, ostel::symbols::EntryKind::Variable);
        }
      }
    }
    if (auto* signature = dynamic_cast<ast::SignatureDeclaration*>(node)) {
      for (auto* parameter : signature->Parameters()) attach(parameter, ostel::symbols::EntryKind::Parameter);
      if (!signature->Symbol()) {
        // The routine's type: its parameters' types and modes and its result type (none for a
        // procedure).
        ostel::typesystem::FunctionParameters parameters;
        for (auto* parameter : signature->Parameters()) {
          parameters.push_back(ostel::typesystem::NewFunctionParameter(
              registry->Arena(), parameter->Symbol()->DataType(), parameter->Symbol()->Content().PassingMode));
        }
        auto* function = dynamic_cast<ast::FunctionDeclaration*>(node);
        const std::string result = function != nullptr ? function->ReturnTypeName() : std::string();
        const auto* type = ostel::typesystem::NewFunctionTypeDescriptor(
            registry->Arena(), std::move(parameters), result.empty() ? nullptr : registry->BuiltInDataType(result),
            false, ostel::typesystem::DataTypeOrigin::Vorn | ostel::typesystem::DataTypeOrigin::UserDefined,
            registry->Abi());
        ast::AbstractSyntax content;
        if (function == nullptr) content.GlobalName = signature->IdentifierName();
        signature->SetSymbol(ast::NewSymbol(signature->IdentifierName(),
                                            function != nullptr ? ostel::symbols::EntryKind::Function
                                                                : ostel::symbols::EntryKind::Signature,
                                            type, ostel::errors::Component::Ast, content));
      }
    }
    if (auto* type = dynamic_cast<ast::DataTypeDeclaration*>(node)) attach(type, ostel::symbols::EntryKind::DataType);
    if (auto* constant = dynamic_cast<ast::ConstantDeclaration*>(node)) {
      // A literal constant carries the literal's value and type, as the analyzer's evaluation
      // leaves it.
      if (auto* literal = dynamic_cast<ast::LiteralUse*>(constant->Expression()); literal != nullptr && !constant->Symbol()) {
        ast::AbstractSyntax content;
        content.Value = literal->Value();
        constant->SetSymbol(ast::NewSymbol(constant->IdentifierName(), ostel::symbols::EntryKind::Constant,
                                           literal->DataType(), ostel::errors::Component::Ast, content));
      }
      attach(constant, ostel::symbols::EntryKind::Constant);
    }
  });
}

// Gives every identifier use the one kind of the declaration its name finds (the parser leaves the
// candidates) and, where the parser left
// none, a read usage (a write for the destination of an assignment).
inline void AnnotateUses(ast::Block* root) {
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    auto* use = dynamic_cast<ast::IdentifierUse*>(node);
    if (use == nullptr) return;
    ast::Declaration* declaration = use->Declaration();
    if (declaration == nullptr) return;
    switch (declaration->Kind()) {
      case ast::NodeKind::VariableDeclaration:
        use->SetIdentifierKind(ast::IdentifierKind::Variable);
        break;
      case ast::NodeKind::ParameterDeclaration:
        use->SetIdentifierKind(ast::IdentifierKind::Parameter);
        break;
      case ast::NodeKind::ConstantDeclaration:
        use->SetIdentifierKind(ast::IdentifierKind::Constant);
        break;
      case ast::NodeKind::DataTypeDeclaration:
        use->SetIdentifierKind(ast::IdentifierKind::DataType);
        break;
      case ast::NodeKind::FunctionDeclaration:
        use->SetIdentifierKind(static_cast<ast::FunctionDeclaration*>(declaration)->IsFunction()
                                   ? ast::IdentifierKind::Function
                                   : ast::IdentifierKind::Procedure);
        break;
      case ast::NodeKind::SignatureDeclaration:
        use->SetIdentifierKind(ast::IdentifierKind::Signature);
        break;
      default:
        break;
    }
    if (dynamic_cast<ast::CallStatement*>(use->Parent()) != nullptr) {
      use->SetUsageMode(ast::UsageMode::Execute);
    } else if (use->UsageMode() == ast::UsageMode::None) {
      auto* assignment = dynamic_cast<ast::AssignmentStatement*>(use->Parent());
      use->SetUsageMode(assignment != nullptr && assignment->Identifier() == use
                            ? ast::UsageMode::Write | ast::UsageMode::Left
                            : ast::UsageMode::Read | ast::UsageMode::Right);
    }
  });
}

struct Unit {
  ast::testing::Source source;
  explicit Unit(std::string_view text) : source(ast::testing::ParseUnit(text)) {
    Annotate(source.Root());
    AnnotateUses(source.Root());
  }
  ast::Block* Root() const { return source.Root(); }
};

// A unit generated from annotated source.
struct Generated {
  Unit unit;
  std::unique_ptr<Generator> made;
  Error err;

  Generated(std::string_view text, GeneratorOptions options) : unit(text) {
    made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, std::move(options));
    err = made->Generate();
  }
  generator& G() { return static_cast<generator&>(*made); }
  quarvel::intermediate::IntermediateCodeUnit& Code() { return *made->GetIntermediateCodeUnit(); }
  // The listing of the stream, one line an instruction.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    Code().ForEachInstruction(
        [&](quarvel::intermediate::Instruction* i) { lines.push_back(quarvel::intermediate::FormatQuarvelInstruction(i)); });
    return lines;
  }
  // The operation names of the stream.
  std::vector<std::string> Operations() {
    std::vector<std::string> names;
    Code().ForEachInstruction([&](quarvel::intermediate::Instruction* i) {
      names.push_back(quarvel::intermediate::String(i->Quadruple.Operation));
    });
    return names;
  }
  std::vector<const quarvel::intermediate::Instruction*> Instructions() {
    std::vector<const quarvel::intermediate::Instruction*> stream;
    Code().ForEachInstruction([&](quarvel::intermediate::Instruction* i) { stream.push_back(i); });
    return stream;
  }
  // Every instruction has an admitted operand shape, and nothing is left on the stack.
  void ExpectContract() {
    Code().ForEachInstruction([&](quarvel::intermediate::Instruction* i) {
      EXPECT_FALSE(i->Quadruple.ValidateAddressesContract().Err()) << quarvel::intermediate::FormatQuarvelInstruction(i);
    });
    EXPECT_EQ(G().expressionDepth(), 0u);
  }
};

inline GeneratorOptions ProgramOptions() {
  GeneratorOptions options;
  options.CompilationKind = ostel::platform::OutputKind::Program;
  options.BinaryKind = ostel::platform::OutputKind::Program;
  options.BinaryName = "p";
  return options;
}

}  // namespace vorn::generator::testing
