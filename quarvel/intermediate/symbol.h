// The symbols of a unit: every name the code uses, with its entry kind, data type and the
// intermediate code record that the generator and the back end fill per kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/symbols/symbols.h"
#include "quarvel/intermediate/code.h"

namespace quarvel::intermediate {

using ostel::symbols::EntryKind;

struct IntermediateCode;

// A symbol of the unit. Its content is shared: copies of a symbol (an alias, a signature made
// from a function) see the same record.
using Symbol = ostel::symbols::Symbol<std::shared_ptr<IntermediateCode>>;
using SymbolPtr = ostel::symbols::SymbolPtr<std::shared_ptr<IntermediateCode>>;

// What the syntax tree knows of a declared name.
struct AbstractSyntax {
  // How often the declaration is used.
  std::int64_t TotalUsageCount = 0;
  // The block the name belongs to; for a function or procedure its own body block.
  std::int64_t BlockIdentifier = 0;
};

struct ConstantSymbol {
  intermediate::Value Value;
};

struct ParameterSymbol {
  ParameterPassingMode PassingMode = ParameterPassingMode::ByValue;
  bool Signature = false;
  bool Dynamic = false;
};

struct VariableSymbol {
  // The fixed address of a variable placed at an absolute address.
  std::uint64_t AbsoluteAddress = 0;
  bool Absolute = false;
  // The label of static storage.
  std::string StaticLabel;
  bool Static = false;
  bool ChannelSlot = false;
  // The number its operands carry (Address::TemporaryNumber), 0 for none.
  std::uint32_t Number = 0;
};

struct TemporarySymbol {};

struct FunctionSymbol {
  // The branch target that begins the function's code.
  Instruction* Definition = nullptr;
  std::vector<std::string> VariadicCalls;
  // The parameters' names in order.
  std::vector<std::string> ParameterNames;
};

struct VariadicCallSymbol {
  std::vector<SymbolPtr> DynamicParameters;
};

// The per-kind parts of a symbol; each is present only for the kinds that carry it.
struct IntermediateCode {
  std::optional<intermediate::AbstractSyntax> AbstractSyntax;
  std::optional<ConstantSymbol> Constant;
  std::optional<ParameterSymbol> Parameter;
  std::optional<VariableSymbol> Variable;
  std::optional<TemporarySymbol> Temporary;
  std::optional<FunctionSymbol> Function;
  std::optional<VariadicCallSymbol> VariadicCall;
};

// A symbol of the intermediate component, key and name both the name, with the content its kind
// carries; a missing data type becomes the unknown type. A kind outside the table raises 10008.
SymbolPtr NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType);

// A temporary a pass adds: its name (read only during the call that adds it) and its type. A pass
// adds a plain local variable of its own (an inlined copy's) the same way, with the kind Variable.
struct AddedTemporary {
  std::string_view Name;
  const TypeDescriptor* DataType = nullptr;
  // Temporary, or Variable for a plain local variable.
  EntryKind Kind = EntryKind::Temporary;
};

// Storage for many symbols: symbols and contents are made in place in shared slabs rather than by
// allocations of their own, and a slab lives as long as any symbol or content made in it (one that
// goes earlier is destroyed, and its memory kept, until then). A unit gains hundreds of thousands
// of names when calls are inlined. Variadic-call symbols, whose contents hold symbols, are made on
// their own. Copies share the slabs; one thread makes symbols from it at a time.
class SymbolMemory {
 public:
  SymbolMemory();
  // As NewSymbol, except that the temporaries made here share one content: a temporary's content
  // carries nothing but its kind, and it is not to be changed through any of them.
  SymbolPtr NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType);
  // A temporary as NewSymbol makes it, with its operand: the plain temporary address of the name
  // and the type given. The operand is made in the symbol's own record rather than in the unit's
  // arena, since a pass that adds a temporary adds both, and the two then share one copy of the
  // name. It lives as long as this memory or the symbol, whichever goes last.
  struct Temporary {
    SymbolPtr Symbol;
    const Address* Operand = nullptr;
  };
  Temporary NewTemporary(std::string_view name, const TypeDescriptor* dataType);
  // As that many calls of NewTemporary, in order: each symbol is stored into symbols and each
  // operand into operands (one place per temporary in each). A pass that adds temporaries by the
  // hundred thousand makes them in runs, laid out one after the other. A variable of the run is
  // made the same way: its symbol is a variable as NewSymbol makes one, except that the variables
  // made here share one content as the temporaries share theirs (a plain local carries nothing in
  // it but its empty parts), and its operand is the plain variable address of the name and type.
  // Nothing may be written into that shared content: a variable that comes to carry something of
  // its own is given a content of its own.
  void NewTemporaries(std::span<const AddedTemporary> temporaries, SymbolPtr* symbols, const Address** operands);
  // The same for a table that keeps such temporaries by their operands: only the operands are
  // given, and SymbolOf gives the symbol of each.
  void NewTemporaryOperands(std::span<const AddedTemporary> temporaries, const Address** operands);
  // The symbol of an operand that NewTemporary, NewTemporaries or NewTemporaryOperands made, while
  // the memory that made it lives.
  static SymbolPtr SymbolOf(const Address* operand);
  // Makes room for that many more symbols in one slab, up to the largest a slab grows to, for a pass
  // that knows how many it adds.
  void Reserve(std::size_t symbols);

  struct blocks;

 private:
  std::shared_ptr<blocks> blocks_;
};

// The number a variable's operands carry, from its part; 0 for none or another kind.
inline std::uint32_t OperandNumber(const Symbol& symbol) {
  const auto& content = symbol.Content();
  return content && content->Variable ? content->Variable->Number : 0;
}

// The empty parts, one by one.
intermediate::AbstractSyntax NewEmptyAbstractSyntax();
ConstantSymbol NewEmptyConstantSymbol();
FunctionSymbol NewEmptyFunctionSymbol();
ParameterSymbol NewEmptyParameterSymbol();
VariableSymbol NewEmptyVariableSymbol();
VariadicCallSymbol NewEmptyVariadicCallSymbol();

}  // namespace quarvel::intermediate
