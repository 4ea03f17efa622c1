#include "quarvel/intermediate/symbol.h"

#include "quarvel/intermediate/failures.h"

namespace quarvel::intermediate {

intermediate::AbstractSyntax NewEmptyAbstractSyntax() { return {}; }
ConstantSymbol NewEmptyConstantSymbol() { return {}; }
FunctionSymbol NewEmptyFunctionSymbol() { return {}; }
ParameterSymbol NewEmptyParameterSymbol() { return {}; }
VariableSymbol NewEmptyVariableSymbol() { return {}; }
VariadicCallSymbol NewEmptyVariadicCallSymbol() { return {}; }

SymbolPtr NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType) {
  auto content = std::make_shared<IntermediateCode>();
  switch (kind) {
    case EntryKind::Temporary:
      content->Temporary = TemporarySymbol{};
      break;
    case EntryKind::Constant:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Constant = NewEmptyConstantSymbol();
      break;
    case EntryKind::Variable:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Variable = NewEmptyVariableSymbol();
      break;
    case EntryKind::Signature:
    case EntryKind::Function:
    case EntryKind::Procedure:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Function = NewEmptyFunctionSymbol();
      break;
    case EntryKind::Parameter:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Parameter = NewEmptyParameterSymbol();
      break;
    case EntryKind::DataType:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      break;
    case EntryKind::VariadicCall:
      content->VariadicCall = NewEmptyVariadicCallSymbol();
      break;
    default: {
      // A kind without a name is shown by its number so that the message still says which.
      std::string shown = String(kind);
      if (shown.empty()) shown = std::to_string(static_cast<std::int32_t>(kind));
      RaiseIntermediateFailure(kUnrecognizedEntryKind, shown);
    }
  }
  return ostel::symbols::NewSymbol(name, kind, dataType, ostel::errors::Component::Intermediate, std::move(content));
}

}  // namespace quarvel::intermediate
