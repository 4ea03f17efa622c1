// Regex literals: the literal tier of the regex library builds a pattern's automaton at compile
// time, so its calls are checked here against the automaton ceiling; elsewhere a regex literal
// stands where a string is wanted as its pattern text.
#include <array>
#include <string_view>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/regex/regex.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;

namespace {

constexpr Failure kLiteralTierVerb = 5398;
constexpr Failure kLiteralTierCeiling = 5399;

// The verbs whose automaton the literal tier builds at compile time.
constexpr std::array<std::string_view, 3> kRegexLiteralVerbs = {"Matches", "Find", "Count"};

bool isRegexLiteral(const ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == ast::NodeKind::LiteralUse &&
         IsKind(expression->DataType(), ts::DataTypeKind::Regex);
}

// The name the regex library publishes the callee under: an import alias renames the call, not
// the verb it calls.
std::string publishedName(const ast::SignatureDeclaration* signature) {
  const ast::Declaration* origin = signature->Origin();
  return origin != nullptr ? origin->IdentifierName() : signature->IdentifierName();
}

}  // namespace

bool adoptRegexLiteral(ast::Expression* expression, const TypeDescriptor* type, const TypeDescriptor* wanted) {
  if (IsUnknown(type) || type->Kind() != ts::DataTypeKind::Regex) return false;
  if (IsUnknown(wanted) || !wanted->IsBuiltInString()) return false;
  if (expression == nullptr || expression->Kind() != ast::NodeKind::LiteralUse) return false;
  auto* literal = static_cast<ast::LiteralUse*>(expression);
  literal->SetValue(literal->Value(), wanted);
  return true;
}

bool staticAnalysis::checkRegexLiteralRealization(ast::IdentifierUse* call) {
  ast::Declaration* callee = call->Declaration();
  if (callee == nullptr || callee->Kind() != ast::NodeKind::SignatureDeclaration) return false;
  auto* signature = static_cast<ast::SignatureDeclaration*>(callee);
  if (signature->Provenance() != "regex") return false;
  const auto& arguments = call->Arguments();
  if (arguments.empty() || !isRegexLiteral(arguments.front())) return false;
  const ts::FunctionTypeDescriptor* function = calleeFunctionType(signature);
  if (function == nullptr) return false;
  const auto& parameters = function->Parameters();
  // A string parameter takes the literal as its pattern text, through the ordinary checks.
  if (!parameters.empty() && parameters.front() != nullptr && !IsUnknown(parameters.front()->Type) &&
      parameters.front()->Type->IsBuiltInString()) {
    return false;
  }
  const std::string& name = call->IdentifierName();
  const std::string verb = publishedName(signature);
  bool served = false;
  for (std::string_view candidate : kRegexLiteralVerbs) served = served || candidate == verb;
  if (!served) {
    appendError(kLiteralTierVerb, call->Index(), {name});
    return true;
  }
  auto* literal = static_cast<ast::LiteralUse*>(arguments.front());
  const std::string* text = std::any_cast<std::string>(&literal->Value());
  // The scanner refused malformed patterns, so a failure here is the state ceiling.
  if (!regex::Compile(text != nullptr ? *text : std::string()).Ok()) {
    appendError(kLiteralTierCeiling, literal->Index(), {regex::kStateLimit});
    return true;
  }
  const auto parameterCount = static_cast<std::int64_t>(parameters.size());
  const auto argumentCount = static_cast<std::int64_t>(arguments.size());
  if (parameterCount != argumentCount) {
    appendError(kArgumentCount, call->Index(), {name, parameterCount, argumentCount});
    return true;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    ast::Expression* argument = arguments[i];
    const ts::FunctionParameter* parameter = parameters[i];
    if (argument == nullptr || parameter == nullptr) continue;
    const TypeDescriptor* argumentType = argument->DataType();
    const TypeDescriptor* parameterType = parameter->Type;
    if (IsUnknown(argumentType) || IsUnknown(parameterType)) continue;
    if (sameOrEqualType(argumentType, parameterType) || ts::CanAssignWithImplicitPromotion(argumentType, parameterType) ||
        adoptRegexLiteral(argument, argumentType, parameterType)) {
      continue;
    }
    appendError(kArgumentTypeMismatch, argument->Index(),
                {static_cast<std::int64_t>(i + 1), name, parameterType, argumentType});
  }
  return true;
}

}  // namespace vorn::analyzer
