#include "vorn/ast/symbol.h"

namespace vorn::ast {

SymbolRef NewSymbol(const std::string& name, EntryKind kind, const ostel::typesystem::TypeDescriptor* type,
                    ostel::errors::Component owner, AbstractSyntax content) {
  return ostel::symbols::NewSymbol<AbstractSyntax>(name, kind, type, owner, std::move(content));
}

SymbolRef NewSymbolFromSymbol(const SymbolRef& symbol) { return ostel::symbols::NewSymbolFromSymbol(symbol.get()); }

SymbolRef NewAliasSymbolFromSymbol(const std::string& key, const SymbolRef& symbol) {
  return ostel::symbols::NewAliasSymbolFromSymbol(key, symbol.get());
}

SymbolRef NewSignatureSymbolFromFunctionSymbol(const std::string& key, const SymbolRef& symbol) {
  return ostel::symbols::NewSignatureSymbolFromFunctionSymbol(key, symbol.get());
}

std::string IntermediateCodeName(const SymbolRef& symbol) {
  if (!symbol) return {};
  const AbstractSyntax& content = symbol->Content();
  return symbol->EntryKind() == EntryKind::Signature ? content.GlobalName : content.FlatName;
}

}  // namespace vorn::ast
