// Compile-time integers: integer literals too large for every machine integer, held in
// arbitrary precision. An integer literal beside a wide-integer operand takes the wide type when
// its value fits; an operation over constant integers with a compile-time operand is folded at
// once into a literal of the narrowest machine type that holds the result (or stays a
// compile-time integer); a compile-time operand that nothing admits is refused with 5368.
#include <gmpxx.h>

#include <string>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;

namespace {

constexpr Failure kMissingParent = 5006;
constexpr Failure kReplacementRefused = 5007;
constexpr Failure kConstantEvaluationFailed = 5080;
constexpr Failure kComptimeLiteralNotAdmitted = 5368;

// Narrowing reads values through fits_slong_p, get_si and get_ui, which work on long. With a
// 32-bit long, 2^31 would fail fits_slong_p and come out as a uint64 instead of an int64, so the
// build stops on such a platform.
static_assert(sizeof(long) == 8, "GMP's long readings stand for 64-bit integers here");

bool IsComptime(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == ts::DataTypeKind::ComptimeInteger;
}

ast::LiteralUse* AsLiteral(ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == ast::NodeKind::LiteralUse
             ? static_cast<ast::LiteralUse*>(expression)
             : nullptr;
}

}  // namespace

// Returns true only after the literal has been retyped in place; its stored value stays as it was.
// On false nothing has changed, whether the partner isn't wide, the expression isn't a bare
// literal or the value doesn't fit. Beside an int[100], 2^99 - 1 is adopted and 2^99 is not.
bool adoptWideIntegerLiteral(ast::Expression* expression, const TypeDescriptor* type, const TypeDescriptor* partner) {
  if (IsUnknown(partner) || !partner->IsWideInteger() || IsUnknown(type)) return false;
  if (!type->HasCapability(ts::DataTypeCapability::Integral) && !IsComptime(type)) return false;
  ast::LiteralUse* literal = AsLiteral(expression);
  if (literal == nullptr || !literalValueRepresentableForDataType(literal->Value(), partner)) return false;
  literal->SetValue(literal->Value(), partner);
  return true;
}

// The flag tells whether a compile-time operand exists. The left one wins when both qualify, so
// the partner returned for 2^99 > 2^99 - 1 is itself the compile-time type.
std::tuple<ast::Expression*, const TypeDescriptor*, bool> comptimeOperandAndPartner(ast::Expression* left,
                                                                                     const TypeDescriptor* leftType,
                                                                                     ast::Expression* right,
                                                                                     const TypeDescriptor* rightType) {
  if (IsComptime(leftType)) return {left, rightType, true};
  if (IsComptime(rightType)) return {right, leftType, true};
  return {nullptr, nullptr, false};
}

std::string expressionValueForDiagnostic(ast::Expression* expression) {
  if (ast::LiteralUse* literal = AsLiteral(expression)) {
    // The pointer form of any_cast yields null for a value of another type instead of throwing, so
    // such literals fall through to the display text.
    if (const auto* number = std::any_cast<ts::ComptimeIntegerValue>(&literal->Value()); number && number->Value) {
      return number->Value->get_str();
    }
  }
  return expressionDisplayText(expression);
}

// Both sides must be constant and integral. One variable is enough to rule out folding: in f +
// 2^99 the literal passes but f does not.
bool comptimeFoldAdmitsOperands(ast::Expression* left, const TypeDescriptor* leftType, ast::Expression* right,
                                const TypeDescriptor* rightType) {
  auto admits = [](ast::Expression* operand, const TypeDescriptor* type) {
    return operand != nullptr && operand->IsConstant() && !IsUnknown(type) && (type->IsIntegral() || IsComptime(type));
  };
  return admits(left, leftType) && admits(right, rightType);
}

// The signed range is tried before the unsigned one, so a value that fits both becomes signed:
// 2^31 gives int64, 2^63 gives uint64 and 2^64 stays a compile-time integer. A negative value
// never fits the unsigned test, which leaves -2^63 - 1 in arbitrary precision as well.
std::pair<std::any, const TypeDescriptor*> narrowComptimeFoldResult(const mpz_class& value,
                                                                    const ts::TypeRegistry* registry) {
  if (value.fits_slong_p()) {
    const long number = value.get_si();
    if (number >= INT32_MIN && number <= INT32_MAX) {
      return {static_cast<std::int32_t>(number), registry->BuiltInDataType("int32")};
    }
    return {static_cast<std::int64_t>(number), registry->BuiltInDataType("int64")};
  }
  if (value.fits_ulong_p()) return {static_cast<std::uint64_t>(value.get_ui()), registry->BuiltInDataType("uint64")};
  return {ts::ComptimeIntegerValue{std::make_shared<const mpz_class>(value)}, ts::ComptimeIntegerType()};
}

// Evaluates the subtree and puts a literal in its place under the parent. After success the
// expression is no longer the parent's child, so a caller must fetch the operand from the parent
// again. A failed evaluation leaves the tree alone and reports 5080.
void staticAnalysis::foldComptimeExpression(ast::Expression* expression) {
  const auto* registry = abstractSyntax->TypeRegistry();
  calculationResult result(tokenHandler, registry);
  evaluateSubtree(expression, result);
  Error cause = result.err;
  if (!cause && result.stack.size() == 1 && result.stack.front().value.has_value() &&
      result.stack.front().dataType != nullptr) {
    std::any value = result.stack.front().value;
    const TypeDescriptor* type = result.stack.front().dataType;
    // Only compile-time results are narrowed; others keep the type the evaluation gave them. The
    // pointer looks into the local value that the next assignment overwrites, which works because
    // narrowing finishes building its result before anything is assigned.
    if (const auto* number = std::any_cast<ts::ComptimeIntegerValue>(&value); number && number->Value) {
      std::tie(value, type) = narrowComptimeFoldResult(*number->Value, registry);
    }
    // The literal takes over the expression's index, so later reports on it point to the same
    // source position.
    ast::LiteralUse* literal = ast::newPredefinedLiteralUse(*arena, std::move(value), type, expression->Index());
    ast::Node* parent = expression->Parent();
    if (parent == nullptr) RaiseInternalError(kMissingParent, nullptr, ast::String(expression->Kind()));
    if (Error refused = parent->ReplaceChild(expression, literal)) {
      RaiseInternalError(kReplacementRefused, refused, ast::String(parent->Kind()), ast::String(expression->Kind()),
                         ast::String(literal->Kind()));
    }
    return;
  }
  // The evaluation raised no error but didn't leave exactly one typed value. The stack size
  // becomes the cause, so that the report below has one in either case.
  if (!cause) {
    cause = ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(), ostel::errors::Severity::Error,
                                           kInvalidEvaluationResult, nullptr,
                                           static_cast<std::int64_t>(result.stack.size()));
  }
  appendError(kConstantEvaluationFailed, expression->Index(), {ast::String(expression->Kind()), cause});
}

// True means a compile-time operand was present and has been dealt with, by a fold or by a report;
// false leaves the operation to the caller's ordinary checks. Adoption by a wide partner has to be
// tried first: w + 5000 digits or w + 2^99 - 1 with a variable w can't fold, so an unadopted
// compile-time literal ends in 5368 here.
bool staticAnalysis::settleComptimeOperands(ast::Expression* operation, ast::Expression* left,
                                            const TypeDescriptor* leftType, ast::Expression* right,
                                            const TypeDescriptor* rightType) {
  auto [operand, partner, found] = comptimeOperandAndPartner(left, leftType, right, rightType);
  if (!found) return false;
  if (comptimeFoldAdmitsOperands(left, leftType, right, rightType)) {
    foldComptimeExpression(operation);
  } else {
    // The report sits on the whole operation but names the compile-time operand's value and the
    // type beside it.
    appendError(kComptimeLiteralNotAdmitted, operation->Index(), {expressionValueForDiagnostic(operand), partner});
  }
  return true;
}

}  // namespace vorn::analyzer
