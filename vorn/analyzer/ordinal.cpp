// Ordinal verdicts: whether an expression of one ordinal type fits a place of another, and the
// constant evaluation of ordinal expressions.
#include <typeinfo>

#include "ostel/typesystem/ordinal.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace {

// A null type counts as unknown, which lets callers ask further questions of a type once this
// holds.
bool Known(const TypeDescriptor* type) { return type != nullptr && !type->IsUnknown(); }

template <class T>
const T* As(const std::any& value) {
  // The pointer form gives null on a mismatch instead of throwing, and it matches the held type
  // exactly: an int32 is not found as an int64.
  return std::any_cast<T>(&value);
}

}  // namespace

// A bounded or non-integral target is judged by its domain. For an integral target without bounds
// only the sign matters: a signed one takes any int64, an unsigned one refuses -1 and accepts 0. A
// null target fits nothing.
bool constantValueFitsOrdinalTarget(std::int64_t value, const TypeDescriptor* target) {
  if (target == nullptr) return false;
  auto [low, high, bounded] = ostel::typesystem::OrdinalDomainBounds(target);
  if (bounded || !target->IsIntegral()) return ostel::typesystem::IsValueInOrdinalDomain(value, target);
  return target->IsSigned() || value >= 0;
}

namespace {

bool KnownOrdinals(const TypeDescriptor* source, const TypeDescriptor* target) {
  return Known(source) && Known(target) && source->IsOrdinal() && target->IsOrdinal();
}

// Looks at the value alone, so it answers with one of the two constant verdicts even where the
// types are equal.
ordinalVerdict ConstantVerdict(std::int64_t constant, const TypeDescriptor* target) {
  return constantValueFitsOrdinalTarget(constant, target) ? ordinalVerdict::ConstantInside
                                                          : ordinalVerdict::ConstantOutside;
}

}  // namespace

// Lets the types decide first and uses the constant only if they are neither equal nor assignable.
// Without a constant such a pair is Incompatible.
ordinalVerdict classifyOrdinalExpressionTargetCompatibility(const TypeDescriptor* source, const TypeDescriptor* target,
                                                            std::optional<std::int64_t> constant) {
  if (!KnownOrdinals(source, target)) return ordinalVerdict::Incompatible;
  if (source->Equal(target)) return ordinalVerdict::SameType;
  if (ostel::typesystem::CanAssignOrdinal(source, target)) return ordinalVerdict::Assignable;
  return constant ? ConstantVerdict(*constant, target) : ordinalVerdict::Incompatible;
}

// Here the constant decides even between equal types: a value outside the target's domain gives
// ConstantOutside, where the function above would answer SameType.
ordinalVerdict classifyOrdinalConstantTargetCompatibility(const TypeDescriptor* source, const TypeDescriptor* target,
                                                          std::int64_t constant) {
  return KnownOrdinals(source, target) ? ConstantVerdict(constant, target) : ordinalVerdict::Incompatible;
}

// Tells a caller whether evaluating the expression can affect the verdict: it must be constant,
// and its type neither the target's nor assignable to it. The cheap pointer comparison comes
// before the full one.
bool ordinalVerdictNeedsValue(const ast::Expression* expression, const TypeDescriptor* source,
                              const TypeDescriptor* target) {
  return expression->IsConstant() && source != target && !(source != nullptr && source->Equal(target)) &&
         !ostel::typesystem::CanAssignOrdinal(source, target);
}

// A supplied value overrides the comparison of types, so callers should ask
// ordinalVerdictNeedsValue first and pass nothing when it says no.
ordinalVerdict classifyOrdinalOperandTargetCompatibility(const TypeDescriptor* source, const TypeDescriptor* target,
                                                         std::optional<std::int64_t> value) {
  return value ? classifyOrdinalConstantTargetCompatibility(source, target, *value)
               : classifyOrdinalExpressionTargetCompatibility(source, target, std::nullopt);
}

// Turns a held integer or bool into an int64, with true and false as 1 and 0. The flag must be
// tested, since failure also returns 0, a valid value.
std::pair<std::int64_t, bool> toOrdinalInteger64(const std::any& value) {
  // Values made in this program carry the very type record of their type: the common integers are
  // read at once, where each failed cast below would compare the type names.
  const std::type_info& held = value.type();
  if (&held == &typeid(std::int64_t)) return {*std::any_cast<std::int64_t>(&value), true};
  if (&held == &typeid(std::int32_t)) return {*std::any_cast<std::int32_t>(&value), true};
  if (auto* v = As<bool>(value)) return {*v ? 1 : 0, true};
  if (auto* v = As<std::int8_t>(value)) return {*v, true};
  if (auto* v = As<std::int16_t>(value)) return {*v, true};
  // The two common integers are tried again for values whose type record has another address than
  // the one compared above.
  if (auto* v = As<std::int32_t>(value)) return {*v, true};
  if (auto* v = As<std::int64_t>(value)) return {*v, true};
  if (auto* v = As<SignedWordInteger>(value)) return {static_cast<std::int64_t>(*v), true};
  if (auto* v = As<std::uint8_t>(value)) return {*v, true};
  if (auto* v = As<std::uint16_t>(value)) return {*v, true};
  if (auto* v = As<std::uint32_t>(value)) return {*v, true};
  // Unsigned values from 2^63 up have no int64 counterpart. They fail the test and reach the final
  // return instead of turning negative.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (auto* v = As<std::uint64_t>(value); v && *v < kLimit) return {static_cast<std::int64_t>(*v), true};
  if (auto* v = As<UnsignedWordInteger>(value); v && *v < kLimit) return {static_cast<std::int64_t>(*v), true};
  return {0, false};
}

// Reads an integer or bool straight from a literal node. The type in the pair may be null, so both
// callers test it before they take the shortcut.
std::optional<std::pair<std::int64_t, const TypeDescriptor*>> literalOrdinal(ast::Expression* expression) {
  if (expression == nullptr || expression->Kind() != ast::NodeKind::LiteralUse) return std::nullopt;
  auto* literal = static_cast<ast::LiteralUse*>(expression);
  auto [value, ordinal] = toOrdinalInteger64(literal->Value());
  if (!ordinal) return std::nullopt;
  return std::pair{value, literal->DataType()};
}

// A typed literal is read directly and anything else is evaluated. A failed evaluation, a result
// that is no int64 and a null argument all give {0, false}, with no report made here.
std::pair<std::int64_t, bool> tryEvaluateConstantOrdinalExpressionInContext(ast::Expression* expression,
                                                                            ast::Block* block,
                                                                            ostel::token::TokenHandler* handler) {
  if (expression == nullptr || block == nullptr || handler == nullptr) return {0, false};
  if (auto literal = literalOrdinal(expression); literal && literal->second != nullptr) return {literal->first, true};
  calculationResult result(handler, evaluationRegistry(expression, block));
  evaluateSubtree(expression, result);
  if (!result.Valid()) return {0, false};
  return toOrdinalInteger64(result.Value());
}

// Gives the verdict and, for the two constant verdicts, the value behind it; with the others the
// number is 0 and means nothing. The expression is evaluated last, only if it is constant and the
// types have not settled the verdict.
std::pair<ordinalVerdict, std::int64_t> ordinalDoctrineVerdictInContext(ast::Expression* expression,
                                                                         const TypeDescriptor* source,
                                                                         const TypeDescriptor* target, ast::Block* block,
                                                                         ostel::token::TokenHandler* handler) {
  if (!KnownOrdinals(source, target)) return {ordinalVerdict::Incompatible, 0};
  // Two integral types may always go on to the value test. Any other pair needs a common ordinal
  // type first; otherwise a constant whose number happens to lie in the target's domain would
  // pass.
  if (!(source->IsIntegral() && target->IsIntegral()) &&
      !ostel::typesystem::ResolveCommonOrdinalType(source, target).second) {
    return {ordinalVerdict::Incompatible, 0};
  }
  // The verdict's own steps, each type comparison made once: the same type, an assignable one, or
  // where a constant lies.
  if (source->Equal(target)) return {ordinalVerdict::SameType, 0};
  if (ostel::typesystem::CanAssignOrdinal(source, target)) return {ordinalVerdict::Assignable, 0};
  if (expression != nullptr && expression->IsConstant()) {
    auto [value, found] = tryEvaluateConstantOrdinalExpressionInContext(expression, block, handler);
    if (found) return {ConstantVerdict(value, target), value};
  }
  return {ordinalVerdict::Incompatible, 0};
}

// Supplies the analysis's own block and token handler to the free function, which the qualified
// name selects over this member.
std::pair<std::int64_t, bool> staticAnalysis::tryEvaluateConstantOrdinalExpressionInContext(
    ast::Expression* expression) {
  return analyzer::tryEvaluateConstantOrdinalExpressionInContext(expression, abstractSyntax, tokenHandler);
}

bool staticAnalysis::isOrdinalExpressionCompatibleWithTarget(ast::Expression* expression, const TypeDescriptor* source,
                                                             const TypeDescriptor* target) {
  return IsCompatible(ordinalDoctrineVerdictInContext(expression, source, target, abstractSyntax, tokenHandler).first);
}

// Unlike the function above, this one reports its failures at `at`: `nonOrdinalCode` when a value
// came out that is no int64, `failureCode` when the evaluation itself failed. A null expression
// fails without a report.
std::pair<std::int64_t, bool> staticAnalysis::evaluateConstantOrdinalExpression(ast::Expression* expression,
                                                                                std::int64_t at, Failure failureCode,
                                                                                Failure nonOrdinalCode) {
  if (expression == nullptr) return {0, false};
  if (auto literal = literalOrdinal(expression); literal && literal->second != nullptr) return {literal->first, true};
  calculationResult result(tokenHandler, evaluationRegistry(expression, abstractSyntax));
  evaluateSubtree(expression, result);
  if (result.Valid()) {
    auto reading = toOrdinalInteger64(result.Value());
    if (reading.second) return reading;
    appendError(nonOrdinalCode, at, {expression->String(), result.DataType()});
    return {0, false};
  }
  Error cause = result.err;
  // An evaluation can be invalid without an error of its own; one is made here so that the report
  // has a cause to show.
  if (!cause) {
    cause = ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(), ostel::errors::Severity::Fatal,
                                           kInvalidEvaluationResult, nullptr, expression->String());
  }
  appendError(failureCode, at, {expression->String(), cause});
  return {0, false};
}

// Only a constant outside the target's domain is reported here, with its value and the permitted
// range. Any other verdict, a compatible one included, is left to `fallback`, which may be empty.
void staticAnalysis::reportOrdinalIncompatibility(ast::Expression* expression, const TypeDescriptor* source,
                                                  const TypeDescriptor* target, std::int64_t at,
                                                  const std::function<void()>& fallback) {
  auto [verdict, constant] = ordinalDoctrineVerdictInContext(expression, source, target, abstractSyntax, tokenHandler);
  if (verdict != ordinalVerdict::ConstantOutside) {
    if (fallback) fallback();
    return;
  }
  auto [low, high, bounded] = ostel::typesystem::OrdinalDomainBounds(target);
  if (bounded) {
    appendError(kOrdinalConstantOutsideDomain, at, {constant, low, high, target});
  } else {
    // An integral target without bounds refuses a constant only if it is unsigned and the value
    // negative, so for -1 the range shown is 0 to UINT64_MAX.
    appendError(kOrdinalConstantOutsideDomain, at, {constant, std::uint64_t{0}, UINT64_MAX, target});
  }
}

}  // namespace vorn::analyzer
