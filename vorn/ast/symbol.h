// The tree symbol: a symbol whose content is the record that later phases attach to a
// declaration (its flat and global names, its constant value, passing mode and effect marks).
#pragma once

#include <any>
#include <string>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/symbols/symbols.h"
#include "ostel/typesystem/arrayconstant.h"
#include "ostel/typesystem/vocabulary.h"

namespace vorn::ast {

using ostel::symbols::EntryKind;

// The element values of an array constant, in order: the type system's value form.
using ArrayConstantValue = ostel::typesystem::ArrayConstantValue;

// The content of a tree symbol. Every writer reads the whole record, changes its own fields and
// stores it back.
struct AbstractSyntax {
  std::string FlatName;
  std::string GlobalName;
  // A scalar constant value, a text, a compile-time integer, or a typed array constant; empty for
  // none.
  std::any Value;
  ostel::typesystem::ParameterPassingMode PassingMode = ostel::typesystem::ParameterPassingMode::ByValue;
  bool TouchesShared = false;
  bool MaySuspend = false;
};

using TreeSymbol = ostel::symbols::Symbol<AbstractSyntax>;
// Symbols are shared by the declarations and the scope tables that list them.
using SymbolRef = ostel::symbols::SymbolPtr<AbstractSyntax>;

// A symbol whose key and name are both the name; the unknown type when none is given.
SymbolRef NewSymbol(const std::string& name, EntryKind kind, const ostel::typesystem::TypeDescriptor* type,
                    ostel::errors::Component owner, AbstractSyntax content = {});
// A copy with the same name, key, entry kind, data type, owner and content; none for none.
SymbolRef NewSymbolFromSymbol(const SymbolRef& symbol);
// A copy of the symbol stored under the given key; none for none.
SymbolRef NewAliasSymbolFromSymbol(const std::string& key, const SymbolRef& symbol);
// A function or procedure symbol seen as a signature under the key; any other symbol copied as
// by NewAliasSymbolFromSymbol; none for none.
SymbolRef NewSignatureSymbolFromFunctionSymbol(const std::string& key, const SymbolRef& symbol);

// The name a symbol has in the intermediate code: the global name of a signature, the flat name
// of anything else.
std::string IntermediateCodeName(const SymbolRef& symbol);

}  // namespace vorn::ast
