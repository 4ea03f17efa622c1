// What the parser's tests share: parsing a source text, the diagnostics it made, and a compact
// picture of expressions and statements.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/ast.h"
#include "vorn/parser/parser.h"

namespace vorn::parser::testing {

inline const ostel::typesystem::TypeRegistry* Registry() {
  static auto registry = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf32);
  return registry.get();
}

struct Parsed {
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  ParseResult result;

  std::vector<std::shared_ptr<ostel::errors::ComponentError>> Diagnostics() const {
    return handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& d : Diagnostics()) codes.push_back(d->Code());
    return codes;
  }
  // The message of each diagnostic, without its position.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& d : Diagnostics()) out.push_back(d->Message());
    return out;
  }
  // The token index of each token diagnostic.
  std::vector<std::int64_t> Positions() const {
    std::vector<std::int64_t> out;
    for (const auto& d : Diagnostics()) {
      auto token = std::dynamic_pointer_cast<ostel::token::TokenError>(d);
      out.push_back(token ? token->TokenStreamIndex() : -1);
    }
    return out;
  }
  // The root block's declarations that the source wrote (the built-ins and "exit" left out).
  std::vector<ast::Declaration*> Declarations() const { return Written(result.Root); }
  static std::vector<ast::Declaration*> Written(ast::Block* block) {
    std::vector<ast::Declaration*> out;
    if (!block) return out;
    for (auto* d : block->DeclarationScope()->Declarations()) {
      if (d->Kind() == ast::NodeKind::DataTypeDeclaration &&
          static_cast<ast::DataTypeDeclaration*>(d)->DataTypeKind() != ast::DataTypeKind::UserDefined) {
        continue;
      }
      if (d->Kind() == ast::NodeKind::ConstantDeclaration &&
          static_cast<ast::ConstantDeclaration*>(d)->ConstantKind() != ast::ConstantKind::Local) {
        continue;
      }
      if (block->IsRootBlock() && d == block->ReturnVariable()) continue;
      out.push_back(d);
    }
    return out;
  }
  std::vector<std::string> DeclarationNames() const {
    std::vector<std::string> out;
    for (auto* d : Declarations()) out.push_back(d->IdentifierName());
    return out;
  }
  ast::Declaration* Find(const std::string& name) const {
    for (auto* d : Declarations()) {
      if (d->IdentifierName() == name) return d;
    }
    return nullptr;
  }
  ast::Statement* Body() const { return result.Root ? result.Root->Statement() : nullptr; }
};

inline Parsed ParseText(std::string_view source) {
  Parsed p;
  p.result = ParseSource(source, p.handler, Registry(), *p.arena, 0);
  return p;
}

// A program whose statement part is the given statements.
inline Parsed ParseStatements(std::string_view statements) {
  return ParseText("program p;\nbegin\n" + std::string(statements) + "\nend.");
}

// The one statement of a program's body, or none.
inline ast::Statement* OnlyStatement(const Parsed& p) {
  auto* body = p.Body();
  if (!body || body->Kind() != ast::NodeKind::CompoundStatement) return nullptr;
  auto& statements = static_cast<ast::CompoundStatement*>(body)->Statements();
  return statements.size() == 1 ? statements.front() : nullptr;
}

// A compact picture: a name or literal as written (with its sign), a call with its arguments,
// any other node as its print form with its children in brackets.
inline std::string Show(const ast::Node* node) {
  if (!node) return "-";
  if (node->Kind() == ast::NodeKind::IdentifierUse) {
    const auto* use = static_cast<const ast::IdentifierUse*>(node);
    std::string text = use->IdentifierName();
    if (use->Sign() == ast::LiteralSign::NegativeSign) text = "-" + text;
    if (!use->Arguments().empty() || use->IdentifierKind() == (ast::IdentifierKind::Signature | ast::IdentifierKind::Function) ||
        Any(use->UsageMode() & ast::UsageMode::Execute)) {
      text += "(";
      for (std::size_t i = 0; i < use->Arguments().size(); ++i) text += (i ? " " : "") + Show(use->Arguments()[i]);
      text += ")";
    }
    return text;
  }
  if (node->Kind() == ast::NodeKind::LiteralUse) return static_cast<const ast::LiteralUse*>(node)->Plain();
  if (node->Kind() == ast::NodeKind::FieldPayload) return "." + static_cast<const ast::FieldPayload*>(node)->FieldName();
  const bool payload = node->Kind() == ast::NodeKind::IndexPayload || node->Kind() == ast::NodeKind::RangePayload;
  std::string text = (payload ? ast::String(node->Kind()) : node->String()) + "[";
  bool first = true;
  for (const auto* child : node->Children()) {
    text += (first ? "" : " ") + Show(child);
    first = false;
  }
  return text + "]";
}

}  // namespace vorn::parser::testing
