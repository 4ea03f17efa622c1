// What the synthesis, clone and generics tests share: trees parsed from source text, lookups by
// name, and a compact picture of statements and expressions.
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

namespace vorn::ast::testing {

inline const ostel::typesystem::TypeRegistry* SharedRegistry() {
  static auto registry = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf32);
  return registry.get();
}

struct Source {
  std::unique_ptr<NodeArena> arena = std::make_unique<NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  parser::ParseResult result;

  Block* Root() const { return result.Root; }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& d : handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
      codes.push_back(d->Code());
    }
    return codes;
  }
  // The last declaration of that name in the block (the root block when none is given).
  Declaration* Find(const std::string& name, Block* in = nullptr) const {
    Declaration* found = nullptr;
    for (auto* d : (in ? in : Root())->DeclarationScope()->Declarations()) {
      if (d->IdentifierName() == name) found = d;
    }
    return found;
  }
  FunctionDeclaration* Function(const std::string& name, Block* in = nullptr) const {
    return dynamic_cast<FunctionDeclaration*>(Find(name, in));
  }
  DataTypeDeclaration* Type(const std::string& name, Block* in = nullptr) const {
    return dynamic_cast<DataTypeDeclaration*>(Find(name, in));
  }
  // The names of the root's declarations that the source or the synthesis made: neither built in
  // nor the result variable.
  std::vector<std::string> Names(Block* in = nullptr) const {
    Block* block = in ? in : Root();
    std::vector<std::string> out;
    for (auto* d : block->DeclarationScope()->Declarations()) {
      if (d == block->ReturnVariable()) continue;
      if (auto* type = dynamic_cast<DataTypeDeclaration*>(d);
          type && Any(type->DataTypeKind() & DataTypeKind::BuiltIn)) {
        continue;
      }
      if (auto* constant = dynamic_cast<ConstantDeclaration*>(d);
          constant && Any(constant->ConstantKind() & ConstantKind::BuiltIn)) {
        continue;
      }
      out.push_back(d->IdentifierName());
    }
    return out;
  }
};

inline Source ParseUnit(std::string_view text) {
  Source source;
  source.result = parser::ParseSource(text, source.handler, SharedRegistry(), *source.arena, 0);
  return source;
}

// A name or literal as written, a call with its arguments, a field as ".name", any other node as
// its print form with its children in brackets; an initializer-born assignment is "init".
inline std::string Picture(const Node* node) {
  if (!node) return "-";
  switch (node->Kind()) {
    case NodeKind::IdentifierUse: {
      const auto* use = static_cast<const IdentifierUse*>(node);
      std::string text = use->IdentifierName();
      if (Any(use->UsageMode() & UsageMode::Execute) || !use->Arguments().empty()) {
        text += "(";
        for (std::size_t i = 0; i < use->Arguments().size(); ++i) text += (i ? " " : "") + Picture(use->Arguments()[i]);
        text += ")";
      }
      return text;
    }
    case NodeKind::LiteralUse:
      return static_cast<const LiteralUse*>(node)->Plain();
    case NodeKind::FieldPayload:
      return "." + static_cast<const FieldPayload*>(node)->FieldName();
    default:
      break;
  }
  std::string text = node->String();
  if (node->Kind() == NodeKind::AssignmentStatement &&
      static_cast<const AssignmentStatement*>(node)->InitializerBorn()) {
    text = "init";
  }
  text += "[";
  bool first = true;
  for (const Node* child : node->Children()) {
    text += (first ? "" : " ") + Picture(child);
    first = false;
  }
  return text + "]";
}

}  // namespace vorn::ast::testing
