#include "vorn/ast/symbol.h"

#include "ostel/typesystem/descriptor.h"

namespace vorn::ast {

using ostel::typesystem::OrUnknown;

TreeSymbol::TreeSymbol(std::string key, std::string name, ast::EntryKind kind,
                       const ostel::typesystem::TypeDescriptor* type, ostel::errors::Component owner,
                       AbstractSyntax content)
    : Key_(std::move(key)),
      Name_(std::move(name)),
      EntryKind_(kind),
      DataType_(OrUnknown(type)),
      Owner_(owner),
      Content_(std::move(content)) {}

void TreeSymbol::SetDataType(const ostel::typesystem::TypeDescriptor* type) { DataType_ = OrUnknown(type); }

SymbolRef NewSymbol(const std::string& name, EntryKind kind, const ostel::typesystem::TypeDescriptor* type,
                    ostel::errors::Component owner, AbstractSyntax content) {
  return std::make_shared<TreeSymbol>(name, name, kind, type, owner, std::move(content));
}

SymbolRef NewSymbolFromSymbol(const SymbolRef& symbol) {
  if (!symbol) return nullptr;
  return std::make_shared<TreeSymbol>(*symbol);
}

SymbolRef NewAliasSymbolFromSymbol(const std::string& key, const SymbolRef& symbol) {
  if (!symbol) return nullptr;
  return std::make_shared<TreeSymbol>(key, symbol->Name(), symbol->EntryKind(), symbol->DataType(), symbol->Owner(),
                                      symbol->Content());
}

SymbolRef NewSignatureSymbolFromFunctionSymbol(const std::string& key, const SymbolRef& symbol) {
  if (!symbol) return nullptr;
  if (symbol->EntryKind() != EntryKind::Function && symbol->EntryKind() != EntryKind::Procedure) {
    return NewAliasSymbolFromSymbol(key, symbol);
  }
  return std::make_shared<TreeSymbol>(key, symbol->Name(), EntryKind::Signature, symbol->DataType(), symbol->Owner(),
                                      symbol->Content());
}

std::string IntermediateCodeName(const SymbolRef& symbol) {
  if (!symbol) return {};
  auto content = symbol->Content();
  return symbol->EntryKind() == EntryKind::Signature ? content.GlobalName : content.FlatName;
}

}  // namespace vorn::ast
