/*
 * Holds what the operations of compile-time evaluation share: the process-wide configuration, the
 * mapping from a std::any to its shape, and the building of results and diagnostics. The shape is
 * the key to the rest, as it selects the type name, the message text and the typed code that
 * visitNumeric runs. Diagnostics take their operator requirements from short-lived syntax nodes,
 * and UnsupportedShape later sorts them into real errors and expressions left to run time. The
 * public functions at the end forward to their lower-case counterparts. The configuration has to
 * be set before any of them runs.
 */
#include "vorn/evaluation/evaluation.h"

#include <typeinfo>

#include "ostel/support/format.h"
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

using ostel::errors::Component;
using ostel::typesystem::UnknownType;

// ---- Configuration -----------------------------------------------------------------------------

namespace {

// Written before evaluation starts and only read while it runs, so it takes no lock.
EvaluationConfiguration& packageSetting() {
  // These designated initializers must keep the order in which the fields are declared in the
  // struct.
  static EvaluationConfiguration setting{
      .CheckedArithmetic = true,
      .CheckedCasts = true,
      .TreatNaNAsWarning = true,
      .TreatInfAsWarning = true,
      .IntegerDivisionMode = DivisionMode::Truncating,
  };
  return setting;
}

}  // namespace

std::string String(DivisionMode mode) {
  switch (mode) {
    case DivisionMode::Truncating:
      return "truncating";
    case DivisionMode::Floored:
      return "floored";
  }
  // Reached by a number cast to the enum that names no mode: 7 gives "DivisionMode(7)".
  return ostel::support::Format("DivisionMode(%d)", static_cast<std::int32_t>(mode));
}

// SetEvaluationConfiguration stores a record without calling this, so a mode that comes from
// outside has to be validated before it is set.
Error EvaluationConfiguration::Validate() const {
  if (IntegerDivisionMode != DivisionMode::Truncating && IntegerDivisionMode != DivisionMode::Floored) {
    return ostel::support::MakeError("unsupported integer division mode %d: use 0 (truncating) or 1 (floored)",
                                     static_cast<std::int32_t>(IntegerDivisionMode));
  }
  return nullptr;
}

void SetEvaluationConfiguration(const EvaluationConfiguration& configuration) { packageSetting() = configuration; }

EvaluationConfiguration CurrentEvaluationConfiguration() { return packageSetting(); }

// Refers to the live setting, so a later SetEvaluationConfiguration shows through it, whereas
// CurrentEvaluationConfiguration hands out a copy.
const EvaluationConfiguration& currentConfiguration() { return packageSetting(); }
bool isArithmeticCheckEnabled() { return packageSetting().CheckedArithmetic; }
bool isCastCheckEnabled() { return packageSetting().CheckedCasts; }

// ---- Shapes ------------------------------------------------------------------------------------

namespace {

struct shapeRecord {
  const std::type_info* type;
  Shape shape;
};

// The value types of the shapes, the most frequent first.
const shapeRecord kShapeRecords[] = {
    {&typeid(std::int32_t), Shape::Int32},
    {&typeid(std::int64_t), Shape::Int64},
    {&typeid(bool), Shape::Bool},
    {&typeid(ComptimeIntegerValue), Shape::Comptime},
    {&typeid(std::uint32_t), Shape::Uint32},
    {&typeid(std::uint64_t), Shape::Uint64},
    {&typeid(std::int8_t), Shape::Int8},
    {&typeid(std::int16_t), Shape::Int16},
    {&typeid(std::uint8_t), Shape::Uint8},
    {&typeid(std::uint16_t), Shape::Uint16},
    {&typeid(float), Shape::Float32},
    {&typeid(double), Shape::Float64},
    {&typeid(std::string), Shape::String},
    {&typeid(BitsetValue), Shape::Bitset},
    {&typeid(PlainInteger), Shape::PlainInt},
    {&typeid(PlainUnsigned), Shape::PlainUint},
};

}  // namespace

// Goes by the stored type alone: a std::int64_t 5 is Int64, a long long 5 is PlainInt. A type
// without a record, such as char, gives Other.
Shape shapeOf(const std::any& value) {
  // An empty std::any reports the type void, which would run through both loops and end as Other
  // instead of None.
  if (!value.has_value()) return Shape::None;
  const std::type_info& t = value.type();
  // A type has one record within a program, so its address nearly always answers; a failing
  // comparison of records compares their names, which only the fallback pays.
  for (const shapeRecord& r : kShapeRecords) {
    if (&t == r.type) return r.shape;
  }
  for (const shapeRecord& r : kShapeRecords) {
    // Catches a value whose type record is a second copy, as can happen across shared libraries.
    if (t == *r.type) return r.shape;
  }
  return Shape::Other;
}

// The range tests rely on the order of the Shape enumerators: the signed widths first, the
// unsigned ones right after, and nothing else in between. A shape inserted there would pass as a
// fixed-width integer.
bool isFixedInteger(Shape s) { return s >= Shape::Int8 && s <= Shape::Uint64; }
bool isSignedFixedInteger(Shape s) { return s >= Shape::Int8 && s <= Shape::Int64; }
bool isFloat(Shape s) { return s == Shape::Float32 || s == Shape::Float64; }
// Compile-time integers, bools and bitsets are not included.
bool isIntegerRepresentation(Shape s) { return isFixedInteger(s) || s == Shape::PlainInt || s == Shape::PlainUint; }

// A missing registry or an unregistered name yields the unknown type, so callers need no null test
// of their own.
const TypeDescriptor* builtInType(const TypeRegistry* registry, const char* name) {
  if (!registry) return UnknownType();
  return ostel::typesystem::OrUnknown(registry->BuiltInDataType(name));
}

// Bool is answered first because the numeric test would turn it away. Plain and compile-time
// integers, strings and bitsets have no built-in type here and get the unknown type.
const TypeDescriptor* shapeType(Shape s, const TypeRegistry* registry) {
  if (s == Shape::Bool) return builtInType(registry, "bool");
  if (!isFixedInteger(s) && !isFloat(s)) return UnknownType();
  return visitNumeric(s, [&]<class T>(std::type_identity<T>) { return builtInType(registry, primitiveName<T>()); });
}

// ---- Results and message arguments -----------------------------------------------------------

EvaluationResult success(std::any value, const TypeDescriptor* type) { return {std::move(value), type, nullptr}; }

// Drops any value, so it does not suit warnings, whose result stays usable, nor typed failures
// that keep a zero of their shape, as divide returns them.
EvaluationResult failure(Error err) { return {std::any(), UnknownType(), std::move(err)}; }

// A compile-time integer may hold no number at all; it then prints as "<nil>" instead of being
// dereferenced.
Arg integerArg(const Integer& value) {
  if (!value) return Arg("<nil>");
  return Arg(value->get_str());
}

Arg typeArg(const TypeDescriptor* type) { return Arg(ostel::typesystem::OrUnknown(type)->String()); }

Arg valueArg(const std::any& value) {
  Shape s = shapeOf(value);
  if (isFixedInteger(s) || isFloat(s)) {
    // The cast cannot throw, since the shape was read from the same stored type that selects T.
    return visitNumeric(s, [&]<class T>(std::type_identity<T>) { return Arg(std::any_cast<T>(value)); });
  }
  switch (s) {
    case Shape::None:
      return Arg();
    case Shape::Bool:
      return Arg(std::any_cast<bool>(value));
    case Shape::String:
      return Arg(std::any_cast<const std::string&>(value));
    case Shape::Comptime:
      return integerArg(std::any_cast<const ComptimeIntegerValue&>(value).Value);
    case Shape::PlainInt:
      return Arg(std::any_cast<PlainInteger>(value));
    case Shape::PlainUint:
      return Arg(std::any_cast<PlainUnsigned>(value));
    // Prints the words in storage order, then the width: words 1 and 0 at width 100 give "{[1 0]
    // 100}".
    case Shape::Bitset: {
      const auto& bits = std::any_cast<const BitsetValue&>(value);
      std::string text = "{[";
      for (std::size_t i = 0; i < bits.Words.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(bits.Words[i]);
      }
      text += "] " + std::to_string(bits.Width) + "}";
      return Arg(text);
    }
    default:
      // A value of no known shape shows only its type name, as its content cannot be read.
      return Arg("<" + ostel::support::DemangleTypeName(value.type().name()) + ">");
  }
}

// ---- Requirements --------------------------------------------------------------------------------

// Each lookup builds a bare node in an arena of its own and drops both: the syntax tree is the one
// place that knows what each operator demands.

DataTypeCapability arithmeticRequirement(ast::ArithmeticOperator op) {
  // The operands are null, so this and the lookups below work only while Requirements depends on
  // the operator and not on the operands. The capability is returned by value and outlives the
  // arena.
  ast::NodeArena arena;
  return ast::newArithmeticOperation(arena, op, nullptr, nullptr, 0)->Requirements();
}

DataTypeCapability unaryArithmeticRequirement(ast::ArithmeticOperator op) {
  ast::NodeArena arena;
  return ast::newUnaryArithmeticOperation(arena, op, nullptr, 0)->Requirements();
}

DataTypeCapability comparisonRequirement(ast::ComparisonOperator op) {
  ast::NodeArena arena;
  return ast::newComparisonOperation(arena, op, nullptr, nullptr, 0)->Requirements();
}

DataTypeCapability logicalRequirement(ast::LogicalOperator op) {
  ast::NodeArena arena;
  return ast::newLogicalOperation(arena, op, nullptr, nullptr, 0)->Requirements();
}

DataTypeCapability unaryLogicalRequirement(ast::LogicalOperator op) {
  ast::NodeArena arena;
  return ast::newUnaryLogicalOperation(arena, op, nullptr, 0)->Requirements();
}

ast::ConversionOperation* conversionOperationForError(ast::NodeArena& arena) {
  auto* operand = ast::newPredefinedLiteralUse(arena, std::any(std::int64_t{0}), UnknownType(), 0);
  auto* target = ast::newIdentifierUse(arena, "unknown", ast::IdentifierKind::DataType,
                                       ast::UsageMode::Read | ast::UsageMode::Right, {}, ast::LiteralSign::NoSign, 0);
  return ast::newConversionOperation(arena, ast::ConversionOperator::Cast, operand, target, 0);
}

// For kConversionSourceType and the subject 5 the message ends in "cast [convertible]: 5".
Error conversionShapeError(Failure code, const Arg& subject) {
  ast::NodeArena arena;
  const auto* operation = conversionOperationForError(arena);
  return NewEvaluationError(Severity::Error, code, operation->String(), operation->Requirements(), subject);
}

// Separates two failures: a known binary operator with unsuitable operands is an Error that
// UnsupportedShape accepts, while anything else, Not included, is a Fatal unknown operation.
Error logicalShapeError(ast::LogicalOperator op, const Arg& operand) {
  switch (op) {
    case ast::LogicalOperator::And:
    case ast::LogicalOperator::Or:
    case ast::LogicalOperator::Xor:
    case ast::LogicalOperator::Shl:
    case ast::LogicalOperator::Shr:
      return NewEvaluationError(Severity::Error, kLogicalOperandType, op, logicalRequirement(op), operand);
    default:
      return NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op));
  }
}

// ---- Declines ------------------------------------------------------------------------------------

bool UnsupportedShape(const Error& err) {
  // Both tests are needed: the error must come from evaluation and carry a listed code. Overflow,
  // division by zero and range errors are left out on purpose of the list, because they concern
  // values and must be reported. A new operand-type code has to be added here, or its expressions
  // would be diagnosed instead of left to run time.
  return ostel::errors::FromComponent(err, Component::Evaluation) &&
         ostel::errors::HasFailure(
             err, {kArithmeticOperandType, kComparisonOperandType, kUnaryOperandType, kLogicalOperandType,
                   kUnaryLogicalOperandType, kConversionSourceType, kConversionTargetType, kInexactConversion});
}

// Does not compare the value with the target; the caller has already found that it does not fit.
Error DeclineInexact(const mpz_class& value, const TypeDescriptor* target) {
  return NewEvaluationError(Severity::Error, kInexactConversion, value.get_str(), typeArg(target));
}

// ---- Entry points --------------------------------------------------------------------------------

EvaluationResult PerformArithmeticOperation(ast::ArithmeticOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry) {
  return performArithmeticOperation(op, left, right, registry);
}

EvaluationResult PerformUnaryArithmeticOperation(ast::ArithmeticOperator op, const std::any& operand,
                                                 const TypeRegistry* registry) {
  return performUnaryArithmeticOperation(op, operand, registry);
}

EvaluationResult PerformComparisonOperation(ast::ComparisonOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry) {
  return performComparisonOperation(op, left, right, registry);
}

EvaluationResult PerformLogicalOperation(ast::LogicalOperator op, const std::any& left, const std::any& right,
                                         const TypeRegistry* registry) {
  return performLogicalOperation(op, left, right, registry);
}

EvaluationResult PerformUnaryLogicalOperation(ast::LogicalOperator op, const std::any& operand,
                                              const TypeRegistry* registry) {
  return performUnaryLogicalOperation(op, operand, registry);
}

// Takes no registry, because the target descriptor itself becomes the type of a successful result.
EvaluationResult PerformConversionOperation(ast::ConversionOperator op, const std::any& value,
                                            const TypeDescriptor* target) {
  return performConversionOperation(op, value, target);
}

}  // namespace vorn::evaluation
