// What the generator tests share: parsed units, annotated the way the analyzer leaves them.
#pragma once

#include <string>
#include <string_view>

#include "ostel/typesystem/registry.h"
#include "vorn/ast/source_test.h"
#include "vorn/ast/walk.h"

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
    if (auto* signature = dynamic_cast<ast::SignatureDeclaration*>(node)) {
      attach(signature, dynamic_cast<ast::FunctionDeclaration*>(node) ? ostel::symbols::EntryKind::Function
                                                                       : ostel::symbols::EntryKind::Signature);
      for (auto* parameter : signature->Parameters()) attach(parameter, ostel::symbols::EntryKind::Parameter);
    }
    if (auto* type = dynamic_cast<ast::DataTypeDeclaration*>(node)) attach(type, ostel::symbols::EntryKind::DataType);
    if (auto* constant = dynamic_cast<ast::ConstantDeclaration*>(node)) attach(constant, ostel::symbols::EntryKind::Constant);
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
      default:
        break;
    }
    if (use->UsageMode() == ast::UsageMode::None) {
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

}  // namespace vorn::generator::testing
