#include "quarvel/intermediate/symbol.h"

#include "quarvel/intermediate/failures.h"

namespace quarvel::intermediate {

namespace {

constexpr std::string_view kEntryKindNames[] = {
    "temporary", "constant",  "variable",  "signature",     "function",
    "procedure", "parameter", "data type", "variadic call",
};

}  // namespace

std::string String(EntryKind kind) {
  auto v = static_cast<std::int32_t>(kind);
  if (v < 0 || v >= static_cast<std::int32_t>(std::size(kEntryKindNames))) return {};
  return std::string(kEntryKindNames[v]);
}

void Symbol::SetDataType(const TypeDescriptor* dataType) {
  dataType_ = dataType ? dataType : ostel::typesystem::UnknownType();
}

intermediate::AbstractSyntax NewEmptyAbstractSyntax() { return {}; }
ConstantSymbol NewEmptyConstantSymbol() { return {}; }
FunctionSymbol NewEmptyFunctionSymbol() { return {}; }
ParameterSymbol NewEmptyParameterSymbol() { return {}; }
VariableSymbol NewEmptyVariableSymbol() { return {}; }
VariadicCallSymbol NewEmptyVariadicCallSymbol() { return {}; }

Symbol* NewSymbol(Arena& arena, const std::string& name, EntryKind kind, const TypeDescriptor* dataType) {
  IntermediateCode content;
  switch (kind) {
    case EntryKind::Temporary:
      content.Temporary = TemporarySymbol{};
      break;
    case EntryKind::Constant:
      content.AbstractSyntax = NewEmptyAbstractSyntax();
      content.Constant = NewEmptyConstantSymbol();
      break;
    case EntryKind::Variable:
      content.AbstractSyntax = NewEmptyAbstractSyntax();
      content.Variable = NewEmptyVariableSymbol();
      break;
    case EntryKind::Signature:
    case EntryKind::Function:
    case EntryKind::Procedure:
      content.AbstractSyntax = NewEmptyAbstractSyntax();
      content.Function = NewEmptyFunctionSymbol();
      break;
    case EntryKind::Parameter:
      content.AbstractSyntax = NewEmptyAbstractSyntax();
      content.Parameter = NewEmptyParameterSymbol();
      break;
    case EntryKind::DataType:
      content.AbstractSyntax = NewEmptyAbstractSyntax();
      break;
    case EntryKind::VariadicCall:
      content.VariadicCall = NewEmptyVariadicCallSymbol();
      break;
    default: {
      // A kind without a name is shown by its number so that the message still says which.
      std::string shown = String(kind);
      if (shown.empty()) shown = std::to_string(static_cast<std::int32_t>(kind));
      RaiseIntermediateFailure(kUnrecognizedEntryKind, shown);
    }
  }
  IntermediateCode* stored = arena.Make<IntermediateCode>(std::move(content));
  return arena.Make<Symbol>(name, kind, dataType ? dataType : ostel::typesystem::UnknownType(),
                            ostel::errors::Component::Intermediate, stored);
}

}  // namespace quarvel::intermediate
