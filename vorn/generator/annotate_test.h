// The test-only annotator: gives a parsed unit what the analyzer leaves on the tree for the
// generator, so the generator can be tested (and measured) before the analyzer is complete.
#pragma once

#include <map>
#include <string>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"

namespace vorn::generator::testing {

// Types the annotator finds by their spelling besides the built-in ones.
using TypeNames = std::map<std::string, const ostel::typesystem::TypeDescriptor*>;

// Gives every declaration the analyzer would give a symbol a tree symbol with its type (a built-in
// type or one of the given types by its name; the unknown type otherwise) and the parameter's
// passing mode, and keeps any symbol already there.
inline void Annotate(ast::Block* root, const TypeNames& types = {}) {
  const auto* registry = root->TypeRegistry();
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    auto attach = [&](ast::Declaration* declaration, ostel::symbols::EntryKind kind) {
      if (declaration->Symbol()) return;
      ast::AbstractSyntax content;
      if (auto* parameter = dynamic_cast<ast::ParameterDeclaration*>(declaration)) {
        content.PassingMode = parameter->PassingMode();
      }
      const std::string spelling = kind == ostel::symbols::EntryKind::DataType ? declaration->IdentifierName()
                                                                                : declaration->DataTypeName();
      auto named = types.find(spelling);
      const auto* type = named != types.end() ? named->second : registry->BuiltInDataType(spelling);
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
        const auto origin = ostel::typesystem::DataTypeOrigin::Vorn | ostel::typesystem::DataTypeOrigin::UserDefined;
        auto namedResult = types.find(result);
        const auto* returnType = result.empty()                ? nullptr
                                 : namedResult != types.end() ? namedResult->second
                                                              : registry->BuiltInDataType(result);
        // A function that fails names its error domain among the given types.
        auto domain = function != nullptr ? types.find(function->FailsDomainName()) : types.end();
        const auto* type =
            domain != types.end()
                ? ostel::typesystem::NewFailingFunctionTypeDescriptor(registry->Arena(), std::move(parameters),
                                                                      returnType, false, domain->second, origin,
                                                                      registry->Abi())
                : ostel::typesystem::NewFunctionTypeDescriptor(registry->Arena(), std::move(parameters), returnType,
                                                               false, origin, registry->Abi());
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

}  // namespace vorn::generator::testing
