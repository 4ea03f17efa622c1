#include "vorn/ast/symbol.h"

#include <memory>

namespace vorn::ast {

SymbolRef NewSymbol(const std::string& name, EntryKind kind, const ostel::typesystem::TypeDescriptor* type,
                    ostel::errors::Component owner, AbstractSyntax content) {
  // Made in place: the generic maker takes the name and the content by value, and a unit makes
  // tens of thousands of symbols, each of whose content would move once more.
  return std::make_shared<ostel::symbols::symbol<AbstractSyntax>>(std::string(name), kind,
                                                                  ostel::typesystem::OrUnknown(type), owner,
                                                                  std::move(content));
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
