// The tree symbol: a symbol whose content is the record that later phases attach to a
// declaration (its flat and global names, its constant value, passing mode and effect marks).
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/vocabulary.h"

namespace ostel::typesystem {
class TypeDescriptor;
}

namespace vorn::ast {

// What a symbol stands for.
enum class EntryKind : std::int64_t {
  Temporary = 0,
  Constant = 1,
  Variable = 2,
  Signature = 3,
  Function = 4,
  Procedure = 5,
  Parameter = 6,
  DataType = 7,
  VariadicCall = 8,
};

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

class TreeSymbol {
 public:
  TreeSymbol(std::string key, std::string name, ast::EntryKind kind, const ostel::typesystem::TypeDescriptor* type,
             ostel::errors::Component owner, AbstractSyntax content);

  const std::string& Name() const { return Name_; }
  const std::string& Key() const { return Key_; }
  void SetKey(std::string key) { Key_ = std::move(key); }
  ast::EntryKind EntryKind() const { return EntryKind_; }
  // Never absent: the unknown type when none was given.
  const ostel::typesystem::TypeDescriptor* DataType() const { return DataType_; }
  void SetDataType(const ostel::typesystem::TypeDescriptor* type);
  ostel::errors::Component Owner() const { return Owner_; }
  // A copy of the content record.
  AbstractSyntax Content() const { return Content_; }
  // Replaces the whole record.
  void SetContent(AbstractSyntax content) { Content_ = std::move(content); }

 private:
  std::string Key_;
  std::string Name_;
  ast::EntryKind EntryKind_;
  const ostel::typesystem::TypeDescriptor* DataType_;
  ostel::errors::Component Owner_;
  AbstractSyntax Content_;
};

// Symbols are shared by the declarations and the scope tables that list them.
using SymbolRef = std::shared_ptr<TreeSymbol>;

// A symbol whose key and name are both the name; the unknown type when none is given.
SymbolRef NewSymbol(const std::string& name, EntryKind kind, const ostel::typesystem::TypeDescriptor* type,
                    ostel::errors::Component owner, AbstractSyntax content = {});
// A copy with the same name, key, entry kind, data type, owner and content; none for none.
SymbolRef NewSymbolFromSymbol(const SymbolRef& symbol);
// A copy of the symbol stored under the given key; none for none.
SymbolRef NewAliasSymbolFromSymbol(const std::string& key, const SymbolRef& symbol);
// A function or procedure symbol seen as a signature (entry kind 3) under the key; any other
// symbol copied as by NewAliasSymbolFromSymbol; none for none.
SymbolRef NewSignatureSymbolFromFunctionSymbol(const std::string& key, const SymbolRef& symbol);

// The name a symbol has in the intermediate code: the global name of a signature, the flat name
// of anything else.
std::string IntermediateCodeName(const SymbolRef& symbol);

}  // namespace vorn::ast
