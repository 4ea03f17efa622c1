// The symbols of a unit: every name the code uses, with its entry kind, data type and the
// intermediate code record that the generator and the back end fill per kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostel/errors/errors.h"
#include "quarvel/intermediate/code.h"

namespace quarvel::intermediate {

enum class EntryKind : std::int32_t {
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
// "temporary", "constant", ..., "data type", "variadic call"; the empty text outside the table.
std::string String(EntryKind kind);

class Symbol;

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
  std::vector<Symbol*> DynamicParameters;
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

// A name of the unit: key and name (both the name's code name), entry kind, data type, the owning
// component (intermediate) and the content record.
class Symbol {
 public:
  Symbol(std::string name, intermediate::EntryKind kind, const TypeDescriptor* dataType, ostel::errors::Component owner,
         IntermediateCode* content)
      : key_(name), name_(std::move(name)), kind_(kind), dataType_(dataType), owner_(owner), content_(content) {}

  IntermediateCode* Content() const { return content_; }
  const TypeDescriptor* DataType() const { return dataType_; }
  intermediate::EntryKind EntryKind() const { return kind_; }
  const std::string& Key() const { return key_; }
  const std::string& Name() const { return name_; }
  ostel::errors::Component Owner() const { return owner_; }
  void SetContent(IntermediateCode* content) { content_ = content; }
  // A missing type is taken as the unknown type.
  void SetDataType(const TypeDescriptor* dataType);
  void SetKey(std::string key) { key_ = std::move(key); }

 private:
  std::string key_;
  std::string name_;
  intermediate::EntryKind kind_;
  const TypeDescriptor* dataType_;
  ostel::errors::Component owner_;
  IntermediateCode* content_;
};

// A symbol of the intermediate component with the content its kind carries, made in the arena; a
// missing data type becomes the unknown type. A kind outside the table raises 10008.
Symbol* NewSymbol(Arena& arena, const std::string& name, EntryKind kind, const TypeDescriptor* dataType);

// The empty parts, one by one.
intermediate::AbstractSyntax NewEmptyAbstractSyntax();
ConstantSymbol NewEmptyConstantSymbol();
FunctionSymbol NewEmptyFunctionSymbol();
ParameterSymbol NewEmptyParameterSymbol();
VariableSymbol NewEmptyVariableSymbol();
VariadicCallSymbol NewEmptyVariadicCallSymbol();

}  // namespace quarvel::intermediate
