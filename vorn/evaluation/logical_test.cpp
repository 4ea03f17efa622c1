/*
 * Table-driven tests of comparison, arithmetic and logical operations, pairing each call with the
 * value, error code, severity, message and type name expected of it. The comparison table stores
 * operands and calls in its loop, because the configuration changes between cases. The other
 * tables hold finished results: their calls run while the list is built, so a configuration has to
 * be set before it. The fixture's registry is passed to the calls for the types of their results.
 */
#include <vector>

#include "vorn/evaluation/testing_test.h"

namespace vorn::evaluation::testing {
namespace {

using ast::ArithmeticOperator;
using ast::ComparisonOperator;
using ast::LogicalOperator;

// Both sides need the same shape and no width is promoted, so int16 3 against int32 4 is refused
// rather than true. Two equal bitsets or two empty values are refused as well, even for equality.
TEST_F(EvaluationTest, Comparisons) {
  struct Case {
    bool nanAsWarning;
    ComparisonOperator op;
    std::any left, right;
    Expect want;
  };
  const auto yes = Expect{true, 0, {}, "", "bool"};
  const auto no = Expect{false, 0, {}, "", "bool"};
  // Strings compare by unsigned bytes, then length: "\xff" is 255 and beats "a" at 97, where a
  // signed char would make it -1, and a trailing zero byte counts as content. The brackets in a
  // refusal name what the operator requires, such as ordered for less, but comptime integer once
  // the left side is a compile-time integer.
  const std::vector<Case> cases = {
      {false, ComparisonOperator::Equal, true, true, yes},
      {false, ComparisonOperator::NotEqual, true, false, yes},
      {false, ComparisonOperator::Less, true, false,
       {{}, kComparisonOperandType, Severity::Error,
        "operand data type cannot be used in comparison operation less [ordered]: true"}},
      {false, ComparisonOperator::Less, i8(-1), i8(1), yes},
      {false, ComparisonOperator::Greater, u8(255), u8(1), yes},
      {false, ComparisonOperator::GreaterEqual, u64(kUint64Max), u64(0), yes},
      {false, ComparisonOperator::Less, i16(3), i32(4),
       {{}, kComparisonOperandType, Severity::Error,
        "operand data type cannot be used in comparison operation less [ordered]: 3"}},
      {false, ComparisonOperator::In, i64(1), i64(2),
       {{}, kComparisonOperandType, Severity::Error,
        "operand data type cannot be used in comparison operation in [ordinal]: 1"}},
      {false, ComparisonOperator::Equal, f64(kNaN), f64(kNaN), no},
      {false, ComparisonOperator::NotEqual, f64(kNaN), f64(1), yes},
      {false, ComparisonOperator::Equal, f64(-0.0), f64(0.0), yes},
      {false, ComparisonOperator::LessEqual, f32(1.5f), f32(1.5f), yes},
      // With the NaN warning on, the IEEE 754 result stays, beside the warning.
      {true, ComparisonOperator::NotEqual, f64(kNaN), f64(1),
       {true, kNaNResult, Severity::Warning,
        "invalid floating point operation resulting in NaN for not equal: NaN 1 NaN", "bool"}},
      {true, ComparisonOperator::Less, f32(1), f32(NAN), {false, kNaNResult, Severity::Warning}},
      {false, ComparisonOperator::Less, str("ab"), str("b"), yes},
      {false, ComparisonOperator::Less, str(""), str("a"), yes},
      {false, ComparisonOperator::LessEqual, str("a"), str("a"), yes},
      {false, ComparisonOperator::Greater, str("\xff"), str("a"), yes},
      {false, ComparisonOperator::Less, str("ab"), str("a"), no},
      {false, ComparisonOperator::NotEqual, str("a"), std::any(std::string("a\0", 2)), yes},
      {false, ComparisonOperator::Less, big("-100000000000000000000"), big("1"), yes},
      {false, ComparisonOperator::Equal, big("7"), big("7"), yes},
      {false, ComparisonOperator::In, big("7"), big("7"),
       {{}, kComparisonOperandType, Severity::Error,
        "operand data type cannot be used in comparison operation in [comptime integer]: 7"}},
      {false, ComparisonOperator::Equal, big("7"), i64(7),
       {{}, kComparisonOperandType, Severity::Error,
        "operand data type cannot be used in comparison operation equal [comptime integer]: 7"}},
      {false, ComparisonOperator::Equal, bits({1}, 8), bits({1}, 8), {{}, kComparisonOperandType}},
      {false, ComparisonOperator::Equal, std::any(), std::any(), {{}, kComparisonOperandType}},
  };
  for (const auto& c : cases) {
    // Set anew in each round, or a case would run under the NaN switch of the one before it.
    SetEvaluationConfiguration(Config(true, true, c.nanAsWarning));
    ExpectResult(PerformComparisonOperation(c.op, c.left, c.right, registry_.get()), c.want,
                 Show(c.left) + " " + ast::String(c.op) + " " + Show(c.right));
  }
  EXPECT_TRUE(UnsupportedShape(
      PerformComparisonOperation(ComparisonOperator::Less, i16(3), i32(4), registry_.get()).Err));
}

// Checks that compile-time integers never wrap to a width. The operator and wants another
// compile-time integer on the right, while a shift count may also be a fixed-width or plain
// integer.
TEST_F(EvaluationTest, CompileTimeIntegerArithmeticAndLogic) {
  auto* reg = registry_.get();
  // The left operand is decimal text, since a value such as 2^64 fits no 64-bit integer.
  auto arith = [&](ArithmeticOperator op, const char* a, std::any b) {
    return PerformArithmeticOperation(op, big(a), b, reg);
  };
  // Not has no binary form, so passing it through here is fatal, while the unary not at the end of
  // the table is an ordinary operand error.
  auto logic = [&](LogicalOperator op, const char* a, std::any b) { return PerformLogicalOperation(op, big(a), b, reg); };
  // The division mode and the checks do not apply to compile-time integers.
  SetEvaluationConfiguration(Config(false, false, false, false, DivisionMode::Floored));
  // Division truncates although Floored is set: 7 / -2 is -3 with remainder 1, since -3 × -2 + 1 =
  // 7, where flooring would give -4 and -1. Negatives act as if they had endless leading ones: -6
  // is ...11010 and 3 is ...00011, so and gives ...00010 = 2, or gives ...11011 = -5 and xor gives
  // ...11001 = -7. A right shift rounds down, so -5 becomes -3, not -2. A shift count too big for
  // 64 bits must be refused, not cut down.
  const std::vector<std::pair<EvaluationResult, Expect>> cases = {
      {arith(ArithmeticOperator::Division, "7", big("-2")), {big("-3"), 0, {}, "", "comptime integer"}},
      {arith(ArithmeticOperator::Modulo, "7", big("-2")), {big("1")}},
      {arith(ArithmeticOperator::Division, "-7", big("2")), {big("-3")}},
      {arith(ArithmeticOperator::Modulo, "-7", big("2")), {big("-1")}},
      {arith(ArithmeticOperator::Multiplication, "18446744073709551616", big("18446744073709551616")),
       {big("340282366920938463463374607431768211456")}},
      {arith(ArithmeticOperator::Subtraction, "-9223372036854775808", big("1")), {big("-9223372036854775809")}},
      {arith(ArithmeticOperator::Division, "7", big("0")),
       {{}, kDivisionByZero, Severity::Error, "division by zero in constant expression evaluation for division: 7 0"}},
      {arith(ArithmeticOperator::Modulo, "7", big("0")), {{}, kDivisionByZero}},
      {arith(ArithmeticOperator::DotProduct, "3", big("3")),
       {{}, kArithmeticOperandType, Severity::Error,
        "operand data type cannot be used in arithmetic operation dot product [comptime integer]: 3"}},
      {PerformArithmeticOperation(ArithmeticOperator::Addition, std::any(ComptimeIntegerValue{}), big("1"), reg),
       {{}, kArithmeticOperandType}},
      // Bitwise operations on the infinite two's-complement form.
      {logic(LogicalOperator::And, "-6", big("3")), {big("2"), 0, {}, "", "comptime integer"}},
      {logic(LogicalOperator::Or, "-6", big("3")), {big("-5")}},
      {logic(LogicalOperator::Xor, "-6", big("3")), {big("-7")}},
      {logic(LogicalOperator::Shr, "-5", big("1")), {big("-3")}},
      {logic(LogicalOperator::Shr, "5", big("1")), {big("2")}},
      {logic(LogicalOperator::Shl, "-3", big("70")), {big("-3541774862152233910272")}},
      {logic(LogicalOperator::Shl, "1", i8(3)), {big("8")}},
      {logic(LogicalOperator::Shr, "64", std::any(PlainUnsigned{2})), {big("16")}},
      {logic(LogicalOperator::And, "1", i8(3)),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation and [comptime integer]: 3"}},
      {logic(LogicalOperator::Shl, "1", big("16777217")),
       {{}, kShiftCountOutOfRange, Severity::Error,
        "the shift count 16777217 of a compile-time integer expression must lie in 0..16777216: no storable width "
        "could hold a value shifted further"}},
      {logic(LogicalOperator::Shl, "1", big("-1")), {{}, kShiftCountOutOfRange}},
      {logic(LogicalOperator::Shr, "1", big("100000000000000000000000")), {{}, kShiftCountOutOfRange}},
      {logic(LogicalOperator::Not, "1", big("1")),
       {{}, kUnknownLogicalOperation, Severity::Fatal, "unknown logical operation: not"}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, big("1"), reg),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation not [logical]: 1"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) ExpectResult(cases[i].first, cases[i].second, "case " + std::to_string(i));

  // The largest shift is accepted; the operands are never changed.
  auto one = big("1");
  // Shifting by the limit itself shows that the bound is inclusive; 16777217 in the table is the
  // first count refused.
  auto shifted = PerformLogicalOperation(LogicalOperator::Shl, one, big("16777216"), reg);
  // A failure carries no value and the cast below would throw on an empty std::any, so an error
  // stops the test here.
  ASSERT_EQ(shifted.Err, nullptr);
  const auto& value = *std::any_cast<const ComptimeIntegerValue&>(shifted.Value).Value;
  // 1 shifted left by n has n + 1 binary digits, here 16777216 + 1.
  EXPECT_EQ(mpz_sizeinbase(value.get_mpz_t(), 2), 16777217u);
  // The number sits behind a shared pointer, so a shift done in place would show up here as a
  // value other than 1.
  EXPECT_EQ(*std::any_cast<const ComptimeIntegerValue&>(one).Value, 1);
}

// Separates two kinds of refusal: a bool beside an int8 is an operand error, whereas shl on two
// bools is fatal, because the operands fit and the operator does not.
TEST_F(EvaluationTest, BoolAndBitPatternLogic) {
  auto* reg = registry_.get();
  // At width 8, -128 >> 7 is -1 and a count of 8 goes on filling with the sign, again -1, while
  // the unsigned 200 >> 9 is 0. A negative count is out of range too, so 64 >> -1 and -1 << -1 are
  // both 0. Losing the sign is no overflow: 64 << 1 is the pattern 10000000, which int8 reads as
  // -128. The binary not on two int8 values returns a typed zero beside its fatal error, unlike
  // the refusals with an empty value.
  const std::vector<std::pair<EvaluationResult, Expect>> cases = {
      {PerformLogicalOperation(LogicalOperator::And, true, false, reg), {false, 0, {}, "", "bool"}},
      {PerformLogicalOperation(LogicalOperator::Or, true, false, reg), {true}},
      {PerformLogicalOperation(LogicalOperator::Xor, true, true, reg), {false}},
      {PerformLogicalOperation(LogicalOperator::Shl, true, true, reg),
       {{}, kUnknownLogicalOperation, Severity::Fatal, "unknown logical operation: shl"}},
      {PerformLogicalOperation(LogicalOperator::And, true, i8(1), reg),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation and [logical]: true"}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, true, reg), {false, 0, {}, "", "bool"}},
      {PerformUnaryLogicalOperation(LogicalOperator::And, true, reg),
       {{}, kUnknownUnaryLogicalOperation, Severity::Fatal, "unknown unary logical operation: and"}},
      // Fixed-width integers: shift counts outside 0..width-1 saturate.
      {PerformLogicalOperation(LogicalOperator::Shl, u8(1), u8(7), reg), {u8(128), 0, {}, "", "uint8"}},
      {PerformLogicalOperation(LogicalOperator::Shl, u8(1), u8(8), reg), {u8(0)}},
      {PerformLogicalOperation(LogicalOperator::Shr, u8(200), u8(9), reg), {u8(0)}},
      {PerformLogicalOperation(LogicalOperator::Shr, i8(-128), i8(7), reg), {i8(-1), 0, {}, "", "int8"}},
      {PerformLogicalOperation(LogicalOperator::Shr, i8(-128), i8(8), reg), {i8(-1)}},
      {PerformLogicalOperation(LogicalOperator::Shr, i8(64), i8(-1), reg), {i8(0)}},
      {PerformLogicalOperation(LogicalOperator::Shl, i8(-1), i8(-1), reg), {i8(0)}},
      {PerformLogicalOperation(LogicalOperator::Shl, i8(64), i8(1), reg), {i8(-128)}},
      {PerformLogicalOperation(LogicalOperator::Shl, u64(1), u64(63), reg), {u64(9223372036854775808u)}},
      {PerformLogicalOperation(LogicalOperator::Shr, i64(kInt64Min), i64(63), reg), {i64(-1)}},
      {PerformLogicalOperation(LogicalOperator::Xor, u16(0xF0F0), u16(0xFFFF), reg), {u16(0x0F0F)}},
      {PerformLogicalOperation(LogicalOperator::And, i32(5), u32(3), reg),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation and [logical]: 5"}},
      {PerformLogicalOperation(LogicalOperator::Xor, f64(1), f64(1), reg),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation xor [integral]: 1"}},
      // An operator code outside the enumeration is the caller's fault, never a requirement lookup.
      {PerformLogicalOperation(static_cast<LogicalOperator>(42), f64(1), f64(1), reg),
       {{}, kUnknownLogicalOperation, Severity::Fatal}},
      {PerformLogicalOperation(LogicalOperator::Not, i8(1), i8(1), reg),
       {i8(0), kUnknownLogicalOperation, Severity::Fatal, "unknown logical operation: not", "int8"}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, i16(0), reg), {i16(-1), 0, {}, "", "int16"}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, u8(0), reg), {u8(255), 0, {}, "", "uint8"}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, f64(2), reg),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation not [logical]: 2"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) ExpectResult(cases[i].first, cases[i].second, "case " + std::to_string(i));
}

// Both operands must be bitsets of one width: {5} of width 8 is refused beside {5} of width 16 and
// beside a uint8 5.
TEST_F(EvaluationTest, BitsetOperations) {
  auto* reg = registry_.get();
  // 70 bits need two 64-bit words, and the second holds 70 - 64 = 6 of them, so its full mask is
  // 0x3F.
  const std::uint64_t low6 = 0x3F;
  // A complement must leave the bits above the width at zero: not of 0 at width 3 is 111 = 7, and
  // at width 70 the second word becomes 0x3F, not all ones.
  const std::vector<std::pair<EvaluationResult, Expect>> cases = {
      {PerformLogicalOperation(LogicalOperator::And, bits({~0ull, low6}, 70), bits({0xF0, 0x21}, 70), reg),
       {bits({0xF0, 0x21}, 70), 0, {}, "", "bitset[70]"}},
      {PerformLogicalOperation(LogicalOperator::Or, bits({1, 0x20}, 70), bits({2, 0x01}, 70), reg),
       {bits({3, 0x21}, 70)}},
      {PerformLogicalOperation(LogicalOperator::Xor, bits({3, low6}, 70), bits({1, 0x01}, 70), reg),
       {bits({2, 0x3E}, 70)}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, bits({0}, 3), reg), {bits({7}, 3), 0, {}, "", "bitset[3]"}},
      {PerformUnaryLogicalOperation(LogicalOperator::Not, bits({0, 0}, 70), reg), {bits({~0ull, low6}, 70)}},
      {PerformLogicalOperation(LogicalOperator::And, bits({5}, 8), bits({5}, 16), reg),
       {{}, kLogicalOperandType, Severity::Error,
        "operand data type cannot be used in logical operation and [logical]: {[5] 8}"}},
      {PerformLogicalOperation(LogicalOperator::And, bits({5}, 8), u8(5), reg), {{}, kLogicalOperandType}},
      {PerformLogicalOperation(LogicalOperator::Shl, bits({5}, 8), bits({1}, 8), reg),
       {{}, kUnknownLogicalOperation, Severity::Fatal, "unknown logical operation: shl"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) ExpectResult(cases[i].first, cases[i].second, "case " + std::to_string(i));

  // The result type takes its width from the operands and has no name. Storage comes in whole
  // 64-bit words: 9 bits would fit in 2 bytes, yet the size is 8.
  auto result = PerformLogicalOperation(LogicalOperator::And, bits({1}, 9), bits({1}, 9), reg);
  const auto* type = ostel::typesystem::AsInterface<ostel::typesystem::BitsetTypeDescriptor>(result.Type);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Width(), 9);
  EXPECT_EQ(type->BitsetName(), "");
  EXPECT_EQ(type->Size(), 8);
}

}  // namespace
}  // namespace vorn::evaluation::testing
