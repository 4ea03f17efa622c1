/*
 * Evaluates an intermediate-code operation whose operands are all literals, and refuses whenever
 * the result might differ from what the generated code would compute. Fold widens each operand to
 * a 64-bit integer, a double or a bool, hands the values to the language's evaluation functions,
 * and converts the answer back to a literal of the result type. Arithmetic results must also pass
 * fitsResultType, because the widened computation does not show an overflow of a narrower type. A
 * refusal is not an error: it comes back as a default value paired with false, and the operation
 * is left to run time.
 */
#include "vorn/compiler/constant_folder.h"

#include <any>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/records.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::compiler {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using qi::Operation;
using ts::PrimitiveDataType;

namespace {

// The primitive that stores a value of the type (through enums, error domains and subranges).
const ts::PrimitiveTypeDescriptor* StoragePrimitive(const ts::TypeDescriptor* type) {
  // A missing type has no storage, which StorageOf turns into None, so operands and results
  // without a type are refused rather than dereferenced.
  if (!type) return nullptr;
  if (type->IsPrimitive()) return ts::PrimitiveView(type);
  auto [primitive, ok] = ts::ordinalPrimitiveType(type);
  return ok ? primitive : nullptr;
}

// The kinds of value the folder can represent. Width is left out on purpose of the fold: it
// matters again only in the float32 rounding and in the fit test.
enum class storage : std::uint8_t { Signed, Unsigned, Float, Bool, None };

storage StorageOf(const ts::PrimitiveTypeDescriptor* primitive) {
  if (!primitive) return storage::None;
  switch (primitive->PrimitiveType()) {
    case PrimitiveDataType::Int64:
    case PrimitiveDataType::Int32:
    case PrimitiveDataType::Int16:
    case PrimitiveDataType::Int8:
      return storage::Signed;
    case PrimitiveDataType::Uint64:
    case PrimitiveDataType::Uint32:
    case PrimitiveDataType::Uint16:
    case PrimitiveDataType::Uint8:
      return storage::Unsigned;
    case PrimitiveDataType::Float64:
    case PrimitiveDataType::Float32:
      return storage::Float;
    case PrimitiveDataType::Bool:
      return storage::Bool;
    default:
      // Code points and anything else are left to run time.
      return storage::None;
  }
}

// A literal operand as the evaluation sees it: its storage type widened to 64 bits, a double for
// floats, a bool for booleans; none for any other value.
std::optional<std::any> OperandValue(const qi::Address* operand) {
  // Variables and temporaries have no value known here, and one such operand is enough to make
  // Fold refuse.
  if (!operand || operand->Variant != qi::Variant::Literal) return std::nullopt;
  const qi::Value& value = operand->Value.get();
  switch (StorageOf(StoragePrimitive(operand->DataType))) {
    case storage::Signed:
      if (const auto* v = std::get_if<std::int64_t>(&value.data)) return std::any(*v);
      // The literal may be held with the other signedness than its type. It is accepted only if
      // the value survives the change: 7 held unsigned becomes signed 7, while 9223372036854775808
      // is one past INT64_MAX and gives none.
      if (const auto* v = std::get_if<std::uint64_t>(&value.data); v && *v <= INT64_MAX) {
        return std::any(static_cast<std::int64_t>(*v));
      }
      return std::nullopt;
    case storage::Unsigned:
      if (const auto* v = std::get_if<std::uint64_t>(&value.data)) return std::any(*v);
      // The mirror case: a signed 7 becomes unsigned 7, but -1 is rejected, since the cast would
      // turn it into 18446744073709551615.
      if (const auto* v = std::get_if<std::int64_t>(&value.data); v && *v >= 0) {
        return std::any(static_cast<std::uint64_t>(*v));
      }
      return std::nullopt;
    case storage::Float:
      if (const auto* v = std::get_if<double>(&value.data)) return std::any(*v);
      return std::nullopt;
    case storage::Bool:
      if (const auto* v = std::get_if<bool>(&value.data)) return std::any(*v);
      return std::nullopt;
    case storage::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// An evaluated value as a literal of the result type holds it: a signed or unsigned 64-bit integer
// by the type's signedness, a double rounded to float32 for a float32 type, a bool; none when the
// value's kind is not the type's.
std::optional<qi::Value> ResultValue(const std::any& value, const ts::TypeDescriptor* type) {
  const ts::PrimitiveTypeDescriptor* primitive = StoragePrimitive(type);
  std::optional<std::int64_t> asSigned;
  std::optional<std::uint64_t> asUnsigned;
  std::optional<double> asFloat;
  std::optional<bool> asBool;
  // any_cast by value throws when the held type differs, so each cast is guarded by an exact type
  // test. At most one of the four optionals gets set; an empty or unexpected value sets none and
  // ends in a refusal below.
  const std::type_info& shape = value.type();
  if (shape == typeid(std::int64_t)) asSigned = std::any_cast<std::int64_t>(value);
  if (shape == typeid(std::int32_t)) asSigned = std::any_cast<std::int32_t>(value);
  if (shape == typeid(std::int16_t)) asSigned = std::any_cast<std::int16_t>(value);
  if (shape == typeid(std::int8_t)) asSigned = std::any_cast<std::int8_t>(value);
  if (shape == typeid(std::uint64_t)) asUnsigned = std::any_cast<std::uint64_t>(value);
  if (shape == typeid(std::uint32_t)) asUnsigned = std::any_cast<std::uint32_t>(value);
  if (shape == typeid(std::uint16_t)) asUnsigned = std::any_cast<std::uint16_t>(value);
  if (shape == typeid(std::uint8_t)) asUnsigned = std::any_cast<std::uint8_t>(value);
  if (shape == typeid(double)) asFloat = std::any_cast<double>(value);
  if (shape == typeid(float)) asFloat = std::any_cast<float>(value);
  if (shape == typeid(bool)) asBool = std::any_cast<bool>(value);
  switch (StorageOf(primitive)) {
    case storage::Signed:
      if (asSigned) return qi::Value(*asSigned);
      // An unsigned answer for a signed type is taken only up to INT64_MAX, so that the cast keeps
      // the number.
      if (asUnsigned && *asUnsigned <= INT64_MAX) return qi::Value(static_cast<std::int64_t>(*asUnsigned));
      return std::nullopt;
    case storage::Unsigned:
      if (asUnsigned) return qi::Value(*asUnsigned);
      if (asSigned && *asSigned >= 0) return qi::Value(static_cast<std::uint64_t>(*asSigned));
      return std::nullopt;
    case storage::Float:
      if (!asFloat) return std::nullopt;
      if (primitive->PrimitiveType() == PrimitiveDataType::Float32) {
        // Rounding here makes the literal hold what a float32 can hold: 0.1 becomes about
        // 0.100000001490116 before it is widened to a double again. A finite 1e39 is beyond the
        // float32 range and rounds to infinity, which the test below refuses under checked
        // arithmetic and lets through otherwise.
        const auto rounded = static_cast<float>(*asFloat);
        // A float32 result that overflows only when rounded would fail a checked build's test.
        if (std::isinf(rounded) && !std::isinf(*asFloat) && evaluation::CurrentEvaluationConfiguration().CheckedArithmetic) {
          return std::nullopt;
        }
        return qi::Value(static_cast<double>(rounded));
      }
      return qi::Value(*asFloat);
    case storage::Bool:
      if (asBool) return qi::Value(*asBool);
      return std::nullopt;
    case storage::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// The bounds the fit test allows a type: int64's full range where the type system knows none.
std::optional<std::pair<std::int64_t, std::int64_t>> FitBounds(const ts::TypeDescriptor* type) {
  auto [low, high, known] = ts::OrdinalDomainBounds(type);
  if (known) return std::pair{low, high};
  const ts::PrimitiveTypeDescriptor* primitive = StoragePrimitive(type);
  // The fallback is for the int64 primitive itself. An enum or subrange stored in an int64 without
  // known bounds must not be given the full range.
  if (type->IsPrimitive() && primitive && primitive->PrimitiveType() == PrimitiveDataType::Int64) {
    return std::pair{INT64_MIN, INT64_MAX};
  }
  return std::nullopt;
}

// The fit test handles these types apart, because the upper half of their range cannot be
// expressed in the signed bounds of FitBounds.
bool UnsignedEightBytes(const ts::TypeDescriptor* type) { return type->IsUnsigned() && type->Size() == 8; }

// None tells Fold to try the next group of operations. The operations listed here and in
// ComparisonOf do not overlap, so the order of those tests does not change the outcome.
std::optional<ast::ArithmeticOperator> ArithmeticOf(Operation operation) {
  switch (operation) {
    case Operation::Add:
      return ast::ArithmeticOperator::Addition;
    case Operation::Subtract:
      return ast::ArithmeticOperator::Subtraction;
    case Operation::Multiply:
      return ast::ArithmeticOperator::Multiplication;
    case Operation::Divide:
      return ast::ArithmeticOperator::Division;
    case Operation::Modulo:
      return ast::ArithmeticOperator::Modulo;
    case Operation::Odd:
      return ast::ArithmeticOperator::Odd;
    case Operation::Negate:
      return ast::ArithmeticOperator::Negate;
    default:
      return std::nullopt;
  }
}

std::optional<ast::ComparisonOperator> ComparisonOf(Operation operation) {
  switch (operation) {
    case Operation::Equal:
      return ast::ComparisonOperator::Equal;
    case Operation::NotEqual:
      return ast::ComparisonOperator::NotEqual;
    case Operation::Less:
      return ast::ComparisonOperator::Less;
    case Operation::LessEqual:
      return ast::ComparisonOperator::LessEqual;
    case Operation::Greater:
      return ast::ComparisonOperator::Greater;
    case Operation::GreaterEqual:
      return ast::ComparisonOperator::GreaterEqual;
    default:
      return std::nullopt;
  }
}

// Operands are already widened, so this separates signed, unsigned, float and bool but not widths:
// an int8 and an int32 literal match, an int64 and a uint64 literal do not.
bool SameShape(const std::any& a, const std::any& b) { return a.type() == b.type(); }

// A cast the generated code computes as the evaluation does: between the integer and float
// primitives only (booleans, code points, enums and subranges are left to run time).
bool FoldableCast(const qi::Address* operand, const ts::TypeDescriptor* target) {
  // Both types must be primitives themselves; looking through an enum with StoragePrimitive would
  // let in the casts meant for run time.
  if (!operand || !operand->DataType || !target || !operand->DataType->IsPrimitive() || !target->IsPrimitive()) {
    return false;
  }
  const storage from = StorageOf(ts::PrimitiveView(operand->DataType));
  const storage to = StorageOf(ts::PrimitiveView(target));
  auto numeric = [](storage s) { return s == storage::Signed || s == storage::Unsigned || s == storage::Float; };
  return numeric(from) && numeric(to);
}

}  // namespace

// Tells whether an integer value lies in the range of an integral result type. Unknown, missing
// and non-integral types, nil, and values that are not integers pass, as there is no range to hold
// them against.
bool fitsResultType(const qi::Value& value, const ts::TypeDescriptor* resultType) {
  if (!resultType || resultType->IsUnknown() || !resultType->IsIntegral()) return true;
  if (value.IsNil()) return true;
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    if (UnsignedEightBytes(resultType)) return *v >= 0;
    auto bounds = FitBounds(resultType);
    return bounds && *v >= bounds->first && *v <= bounds->second;
  }
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) {
    if (UnsignedEightBytes(resultType)) return true;
    // The bounds are signed, so anything above INT64_MAX is turned down before the cast below
    // could make it negative.
    if (*v > static_cast<std::uint64_t>(INT64_MAX)) return false;
    auto bounds = FitBounds(resultType);
    const auto signedValue = static_cast<std::int64_t>(*v);
    return bounds && signedValue >= bounds->first && signedValue <= bounds->second;
  }
  return true;
}

// Refuses on the first operand that is not a usable literal, then picks the evaluation by
// operation. Each branch checks its own operand count, so an empty or oversized operand list is
// refused as well.
std::pair<qi::Value, bool> ConstantFolder::Fold(Operation operation, std::span<const qi::Address* const> operands,
                                                const ts::TypeDescriptor* resultType) const {
  const std::pair<qi::Value, bool> refused{qi::Value(), false};
  std::vector<std::any> values;
  for (const qi::Address* operand : operands) {
    std::optional<std::any> value = OperandValue(operand);
    if (!value) return refused;
    values.push_back(std::move(*value));
  }
  const evaluation::EvaluationConfiguration configuration = evaluation::CurrentEvaluationConfiguration();
  evaluation::EvaluationResult result;
  bool fitTest = false;
  const std::size_t count = values.size();
  if (auto arithmetic = ArithmeticOf(operation)) {
    if (operation == Operation::Odd || operation == Operation::Negate) {
      if (count != 1) return refused;
      result = evaluation::PerformUnaryArithmeticOperation(*arithmetic, values[0], registry_);
    } else {
      // Mixed kinds are refused instead of converted, since the folder has no rule for which side
      // should give way.
      if (count != 2 || !SameShape(values[0], values[1])) return refused;
      // The generated code divides truncating, the remainder taking the dividend's sign.
      if ((operation == Operation::Divide || operation == Operation::Modulo) &&
          configuration.IntegerDivisionMode != evaluation::DivisionMode::Truncating) {
        return refused;
      }
      result = evaluation::PerformArithmeticOperation(*arithmetic, values[0], values[1], registry_);
    }
    // Two int8 literals of 100 add up to 200 in 64 bits; this flag sends the sum through the fit
    // test, which refuses it because int8 ends at 127.
    fitTest = true;
  } else if (auto comparison = ComparisonOf(operation)) {
    if (count != 2 || !SameShape(values[0], values[1])) return refused;
    result = evaluation::PerformComparisonOperation(*comparison, values[0], values[1], registry_);
  } else if (operation == Operation::And || operation == Operation::Or) {
    // Only booleans are folded: And or Or on integer operands is refused here. The first type test
    // is enough for both operands, because SameShape ties the second to it.
    if (count != 2 || values[0].type() != typeid(bool) || !SameShape(values[0], values[1])) return refused;
    result = evaluation::PerformLogicalOperation(
        operation == Operation::And ? ast::LogicalOperator::And : ast::LogicalOperator::Or, values[0], values[1],
        registry_);
  } else if (operation == Operation::Not) {
    if (count != 1 || values[0].type() != typeid(bool)) return refused;
    result = evaluation::PerformUnaryLogicalOperation(ast::LogicalOperator::Not, values[0], registry_);
  } else if (operation == Operation::Cast) {
    // The operand's declared type decides, not the widened value, which no longer shows whether it
    // came from an enum or a subrange.
    if (count != 1 || !FoldableCast(operands[0], resultType)) return refused;
    result = evaluation::PerformConversionOperation(ast::ConversionOperator::Cast, values[0], resultType);
  } else {
    return refused;
  }
  // A warning keeps a value too, but one the checks would have refused at run time: never folded.
  if (result.Err || !result.Value.has_value()) return refused;
  // The conversion comes before the fit test, so the test sees the value in the signedness of the
  // result type. A missing result type is refused at this point.
  std::optional<qi::Value> value = ResultValue(result.Value, resultType);
  if (!value) return refused;
  if (fitTest && !fitsResultType(*value, resultType)) return refused;
  return {std::move(*value), true};
}

}  // namespace vorn::compiler
