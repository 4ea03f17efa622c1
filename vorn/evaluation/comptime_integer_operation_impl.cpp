/*
 * Evaluates operators on compile-time integers with GMP, so results grow as needed and do not
 * overflow. An Integer is a shared pointer that may be null, and each operation checks its
 * operands before dereferencing them. Arithmetic and comparison want compile-time integers on both
 * sides; a shift count may have another integer form. Integer results pass through comptimeResult,
 * which wraps them as new shared constants, while odd and the comparisons yield the registry's
 * bool. The last function turns other integer values into compile-time ones.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

namespace {

using ast::ArithmeticOperator;
using ast::ComparisonOperator;
using ast::LogicalOperator;
using ostel::typesystem::ComptimeIntegerType;

// The integer of a right compile-time integer; none for any other value or an absent integer.
Integer comptimeOperand(const std::any& value) {
  if (shapeOf(value) != Shape::Comptime) return nullptr;
  return std::any_cast<const ComptimeIntegerValue&>(value).Value;
}

// The number is moved into a const object, so values that share the pointer cannot change it for
// each other.
EvaluationResult comptimeResult(mpz_class value) {
  return success(ComptimeIntegerValue{std::make_shared<const mpz_class>(std::move(value))}, ComptimeIntegerType());
}

}  // namespace

EvaluationResult performComptimeArithmeticOperation(ArithmeticOperator op, const Integer& left, const std::any& right) {
  Integer r = comptimeOperand(right);
  // The left side may be null as well: its shape was settled by the caller, but not the presence
  // of its integer.
  if (!left || !r) {
    return failure(
        NewEvaluationError(Severity::Error, kArithmeticOperandType, op, kComptimeRequirement, valueArg(right)));
  }
  mpz_class out;
  switch (op) {
    case ArithmeticOperator::Addition:
      out = *left + *r;
      break;
    case ArithmeticOperator::Subtraction:
      out = *left - *r;
      break;
    case ArithmeticOperator::Multiplication:
      out = *left * *r;
      break;
    case ArithmeticOperator::Division:
    case ArithmeticOperator::Modulo:
      // GMP traps on a zero divisor, so this has to come before both calls.
      if (*r == 0) {
        return failure(NewEvaluationError(Severity::Error, kDivisionByZero, op, integerArg(left), integerArg(r)));
      }
      // Rounded toward zero; the remainder has the sign of the dividend.
      if (op == ArithmeticOperator::Division) {
        mpz_tdiv_q(out.get_mpz_t(), left->get_mpz_t(), r->get_mpz_t());
      } else {
        // For -7 and 2 the quotient is -3 and the remainder -1, which adds up again: -3 * 2 - 1 =
        // -7.
        mpz_tdiv_r(out.get_mpz_t(), left->get_mpz_t(), r->get_mpz_t());
      }
      break;
    default:
      // An operator not handled above counts as an operand error here, while the unary function
      // calls it Fatal.
      return failure(
          NewEvaluationError(Severity::Error, kArithmeticOperandType, op, kComptimeRequirement, integerArg(left)));
  }
  return comptimeResult(std::move(out));
}

EvaluationResult performComptimeUnaryArithmeticOperation(ArithmeticOperator op, const Integer& value,
                                                         const TypeRegistry* registry) {
  if (!value) {
    return failure(NewEvaluationError(Severity::Error, kUnaryOperandType, op, kComptimeRequirement, integerArg(value)));
  }
  switch (op) {
    case ArithmeticOperator::Odd:
      // The magnitude's lowest bit is that of the two's-complement form too.
      return success(mpz_odd_p(value->get_mpz_t()) != 0, builtInType(registry, "bool"));
    case ArithmeticOperator::Negate:
      // There is no most negative value to overflow from, so negation succeeds for every integer.
      return comptimeResult(-*value);
    default:
      return failure(NewEvaluationError(Severity::Fatal, kUnknownUnaryArithmeticOperation, operatorArg(op)));
  }
}

EvaluationResult performComptimeComparisonOperation(ComparisonOperator op, const Integer& left, const std::any& right,
                                                    const TypeRegistry* registry) {
  Integer r = comptimeOperand(right);
  if (!left || !r) {
    return failure(
        NewEvaluationError(Severity::Error, kComparisonOperandType, op, kComptimeRequirement, valueArg(right)));
  }
  // Only the sign of cmp has a meaning; its size must not be relied on.
  int order = cmp(*left, *r);
  bool value;
  switch (op) {
    case ComparisonOperator::Equal:
      value = order == 0;
      break;
    case ComparisonOperator::NotEqual:
      value = order != 0;
      break;
    case ComparisonOperator::Less:
      value = order < 0;
      break;
    case ComparisonOperator::LessEqual:
      value = order <= 0;
      break;
    case ComparisonOperator::Greater:
      value = order > 0;
      break;
    case ComparisonOperator::GreaterEqual:
      value = order >= 0;
      break;
    default:
      return failure(
          NewEvaluationError(Severity::Error, kComparisonOperandType, op, kComptimeRequirement, integerArg(left)));
  }
  return success(value, builtInType(registry, "bool"));
}

EvaluationResult performComptimeLogicalOperation(LogicalOperator op, const Integer& left, const std::any& right) {
  Integer r = comptimeOperand(right);
  // The shifts are singled out because their right side is a count, not a second operand of the
  // same kind: and with a uint8 fails, but shl by a uint8 is accepted.
  bool shift = op == LogicalOperator::Shl || op == LogicalOperator::Shr;
  // A shift count may be given in any integer representation.
  if (!r && shift && isIntegerRepresentation(shapeOf(right))) r = ostel::typesystem::LiteralIntegerValue(right).first;
  if (!left || !r) {
    return failure(NewEvaluationError(Severity::Error, kLogicalOperandType, op, kComptimeRequirement, valueArg(right)));
  }
  mpz_class out;
  switch (op) {
    // GMP's bitwise operations act on the infinite two's-complement form.
    case LogicalOperator::And:
      // A negative number has endless leading ones, so -6 and 3 is 2.
      mpz_and(out.get_mpz_t(), left->get_mpz_t(), r->get_mpz_t());
      break;
    case LogicalOperator::Or:
      mpz_ior(out.get_mpz_t(), left->get_mpz_t(), r->get_mpz_t());
      break;
    case LogicalOperator::Xor:
      mpz_xor(out.get_mpz_t(), left->get_mpz_t(), r->get_mpz_t());
      break;
    case LogicalOperator::Shl:
    case LogicalOperator::Shr: {
      // The test comes before get_ui, which ignores the sign and keeps just the low bits. It also
      // bounds the memory that a left shift can take. Unlike the fixed-width shifts, a count
      // outside the range fails instead of saturating.
      if (*r < 0 || *r > kComptimeShiftLimit) {
        return failure(NewEvaluationError(Severity::Error, kShiftCountOutOfRange, integerArg(r), kComptimeShiftLimit));
      }
      auto count = static_cast<mp_bitcnt_t>(r->get_ui());
      if (op == LogicalOperator::Shl) {
        // A left shift multiplies by a power of two and keeps the sign: -3 shl 4 is -48.
        mpz_mul_2exp(out.get_mpz_t(), left->get_mpz_t(), count);
      } else {
        // Rounded toward negative infinity: -5 shr 1 is -3.
        mpz_fdiv_q_2exp(out.get_mpz_t(), left->get_mpz_t(), count);
      }
      break;
    }
    default:
      return failure(NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op)));
  }
  return comptimeResult(std::move(out));
}

EvaluationResult performConversionToComptimeInteger(const std::any& value) {
  Shape shape = shapeOf(value);
  // Values of other shapes, and integers that cannot be read, fall through to the error below.
  if (shape == Shape::Comptime || isIntegerRepresentation(shape)) {
    auto [integer, ok] = ostel::typesystem::LiteralIntegerValue(value);
    // A compile-time integer passes its own integer on.
    if (ok) return success(ComptimeIntegerValue{integer}, ComptimeIntegerType());
  }
  // The arena lives just for this call, so the error is given the operation's text and not the
  // node.
  ast::NodeArena arena;
  const auto* operation = conversionOperationForError(arena);
  return failure(NewEvaluationError(Severity::Error, kConversionSourceType, operation->String(), kComptimeRequirement,
                                    valueArg(value)));
}

}  // namespace vorn::evaluation
