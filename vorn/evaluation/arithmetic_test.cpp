/*
 * Checks what constant arithmetic yields for binary and unary operators: the value, the error
 * code, its severity and text, and the result's type. Binary tests fill tables that RunBinary
 * plays row by row, while unary tests loop over tables of their own. The evaluation configuration
 * is shared state rather than an argument, so it has to be set before the evaluation it is meant
 * for. The first test sets none and therefore relies on the defaults still being in force when it
 * starts.
 */
#include <cmath>
#include <vector>

#include "vorn/evaluation/testing_test.h"

namespace vorn::evaluation::testing {
namespace {

using ast::ArithmeticOperator;
constexpr auto kAdd = ArithmeticOperator::Addition;
constexpr auto kSub = ArithmeticOperator::Subtraction;
constexpr auto kMul = ArithmeticOperator::Multiplication;
constexpr auto kDiv = ArithmeticOperator::Division;
constexpr auto kMod = ArithmeticOperator::Modulo;
constexpr auto kWarning = Severity::Warning;

// One row of a binary table. The configuration sits in the row, so checked and unchecked cases can
// share a table. Rows are filled by position, and the nested braces give the wanted value, error
// code, severity, message and type name in that order, with trailing parts left out where a row
// does not state them.
struct BinaryCase {
  EvaluationConfiguration config;
  ArithmeticOperator op;
  std::any left, right;
  Expect want;
};

// Plays the rows in order. The label starts with the zero-based index because operands and
// operator do not identify a row: -7 / 2 appears under three configurations in the division test.
void RunBinary(const std::vector<BinaryCase>& cases, const ostel::typesystem::TypeRegistry* registry) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Set anew for each row, as the previous row may have used other switches. The last row's
    // configuration stays in force after the loop, and code that follows a table runs under it.
    SetEvaluationConfiguration(c.config);
    ExpectResult(PerformArithmeticOperation(c.op, c.left, c.right, registry), c.want,
                 "case " + std::to_string(i) + ": " + Show(c.left) + " " + ast::String(c.op) + " " + Show(c.right));
  }
}

// Pins the defaults twice, first as fields and then through results that depend on them. Setting a
// configuration anywhere in this test would defeat its purpose.
TEST_F(EvaluationTest, StartsWithEveryCheckOnAndTruncatingDivision) {
  auto config = CurrentEvaluationConfiguration();
  EXPECT_TRUE(config.CheckedArithmetic);
  EXPECT_TRUE(config.CheckedCasts);
  EXPECT_TRUE(config.TreatNaNAsWarning);
  EXPECT_TRUE(config.TreatInfAsWarning);
  EXPECT_EQ(config.IntegerDivisionMode, DivisionMode::Truncating);
  // So an infinite result is a warning that carries it, and integer division truncates.
  ExpectResult(PerformArithmeticOperation(kAdd, f64(kF64Max), f64(kF64Max), registry_.get()),
               {f64(kInf), kArithmeticOverflow, kWarning}, "default MAX + MAX");
  // The exact quotient is -3.5: truncation gives -3, where flooring would give -4.
  ExpectResult(PerformArithmeticOperation(kDiv, i8(-7), i8(2), registry_.get()), {i8(-3)}, "default -7 / 2");
  // Addition refuses this because 127 is greater than 127 - 1, and it returns zero, not the
  // wrapped -128.
  ExpectResult(PerformArithmeticOperation(kAdd, i8(127), i8(1), registry_.get()), {i8(0), kArithmeticOverflow},
               "default 127 + 1");
  EXPECT_EQ(EvaluationConfiguration{}.Validate(), nullptr);
  // The value 2 is no valid division mode, so validation must return an error. The division test
  // covers what evaluation does when such a mode is set all the same.
  EXPECT_NE(Config(true, true, false, false, static_cast<DivisionMode>(2)).Validate(), nullptr);
}

// Covers the choice of operation, not the arithmetic itself. Operands must share one numeric
// shape: int32 with int64 is declined although both are integers, and two booleans are declined
// although their types agree. The message shows the left operand and what the operator requires,
// so modulo on floats asks for an integral operand while addition asks for a numeric one.
// Compile-time integers are not symmetric: on the right of an int64 they are declined by the
// ordinary route, on the left they reach exact arithmetic, which names its own requirement.
TEST_F(EvaluationTest, ArithmeticDispatchesByShapeAndDeclinesTheRest) {
  auto on = Config(true);
  RunBinary(
      {
          {on, kAdd, i32(5), i64(5),
           {{}, kArithmeticOperandType, Severity::Error,
            "operand data type cannot be used in arithmetic operation addition [numeric]: 5"}},
          {on, kMod, f64(7.5), f64(2),
           {{}, kArithmeticOperandType, Severity::Error,
            "operand data type cannot be used in arithmetic operation modulo [integral]: 7.5"}},
          {on, ArithmeticOperator::DotProduct, i64(2), i64(3),
           {{}, kArithmeticOperandType, Severity::Error,
            "operand data type cannot be used in arithmetic operation dot product [numeric]: 2"}},
          {on, kAdd, i64(1), big("1"), {{}, kArithmeticOperandType}},
          {on, kAdd, true, true, {{}, kArithmeticOperandType}},
          {on, kAdd, std::any(), i8(1), {{}, kArithmeticOperandType}},
          {on, kAdd, bits({1}, 8), bits({1}, 8), {{}, kArithmeticOperandType}},
          // A compile-time integer on the left goes to exact arithmetic whatever the right is.
          {on, kAdd, big("9223372036854775807"), big("1"), {big("9223372036854775808"), 0, {}, "", "comptime integer"}},
          {on, kAdd, big("1"), i64(1),
           {{}, kArithmeticOperandType, Severity::Error,
            "operand data type cannot be used in arithmetic operation addition [comptime integer]: 1"}},
          // A failed typed operation keeps the shape's zero and type.
          {on, kDiv, i16(3), i16(0),
           {i16(0), kDivisionByZero, Severity::Error, "division by zero in constant expression evaluation for division: 3 0",
            "int16"}},
          {on, kAdd, u16(1), u16(2), {u16(3), 0, {}, "", "uint16"}},
      },
      registry_.get());

  // UnsupportedShape separates operands that have no such operation from an operation that ran and
  // failed. Division of 3 by 0 has a supported shape, so its error does not count, and neither do
  // a null error or a plain one.
  auto declined = PerformArithmeticOperation(kAdd, i32(5), i64(5), registry_.get());
  EXPECT_TRUE(UnsupportedShape(declined.Err));
  EXPECT_FALSE(UnsupportedShape(PerformArithmeticOperation(kDiv, i16(3), i16(0), registry_.get()).Err));
  EXPECT_FALSE(UnsupportedShape(nullptr));
  EXPECT_FALSE(UnsupportedShape(ostel::support::NewError("plain")));
  // Wrapping hides the mark: a caller has to ask about the error as it was returned, before adding
  // context to it.
  EXPECT_FALSE(UnsupportedShape(ostel::support::WrapError("wrapped", declined.Err)));
}

// Covers the choice of unary operation and its three kinds of outcome: a result, an operand the
// operator cannot take, and an operator that is not unary at all. The last is fatal, while an
// unsuitable operand is an ordinary error. Odd must hold for -3, whose remainder by 2 is -1 in
// C++, so comparing that remainder with 1 would miss it. Negate declines unsigned operands, and
// also a compile-time integer that holds no number, which the message shows as nil.
TEST_F(EvaluationTest, UnaryArithmeticDispatch) {
  struct Case {
    ArithmeticOperator op;
    std::any operand;
    Expect want;
  };
  const std::vector<Case> cases = {
      {ArithmeticOperator::Odd, i8(-3), {true, 0, {}, "", "bool"}},
      {ArithmeticOperator::Odd, u64(0), {false, 0, {}, "", "bool"}},
      {ArithmeticOperator::Odd, big("-3"), {true, 0, {}, "", "bool"}},
      {ArithmeticOperator::Odd, f64(3),
       {{}, kUnaryOperandType, Severity::Error, "operand data type cannot be used in unary operation odd [integral]: 3"}},
      {ArithmeticOperator::Negate, u8(1),
       {{}, kUnaryOperandType, Severity::Error,
        "operand data type cannot be used in unary operation negate [negatable]: 1"}},
      {ArithmeticOperator::Negate, big("0"), {big("0"), 0, {}, "", "comptime integer"}},
      {ArithmeticOperator::Negate, big("-12345678901234567890"), {big("12345678901234567890")}},
      {ArithmeticOperator::Negate, std::any(ComptimeIntegerValue{}),
       {{}, kUnaryOperandType, Severity::Error,
        "operand data type cannot be used in unary operation negate [comptime integer]: <nil>"}},
      {ArithmeticOperator::Addition, i8(1),
       {{}, kUnknownUnaryArithmeticOperation, Severity::Fatal, "unknown unary arithmetic operation: addition"}},
      {ArithmeticOperator::DotProduct, big("1"), {{}, kUnknownUnaryArithmeticOperation, Severity::Fatal}},
  };
  // One configuration serves the whole table, so these rows need no field for it.
  SetEvaluationConfiguration(Config(true));
  for (const auto& c : cases) {
    ExpectResult(PerformUnaryArithmeticOperation(c.op, c.operand, registry_.get()), c.want,
                 ast::String(c.op) + " " + Show(c.operand));
  }
  // An unknown operator is not a question of shape, even though nothing was computed.
  EXPECT_FALSE(UnsupportedShape(PerformUnaryArithmeticOperation(kAdd, i8(1), registry_.get()).Err));
}

// Negation of integers can fail for one value per type, the minimum, since the negative range is
// one longer than the positive: -(-128) is 128, beyond the int8 maximum of 127. Checked, that
// gives zero and an overflow; unchecked, it wraps back to -128. The message holds the true
// magnitude, and for int64 that is 9223372036854775808, which int64 itself cannot hold. Floats
// just change sign: 0.0 must become -0.0, which the subtraction 0.0 - 0.0 would not give, and an
// infinite operand is accepted, unlike in addition.
TEST_F(EvaluationTest, Negation) {
  struct Case {
    // Stands in for a whole configuration, as this is the one switch that changes the outcome
    // here.
    bool checked;
    std::any operand;
    Expect want;
  };
  const std::vector<Case> cases = {
      {true, i8(-128),
       {i8(0), kArithmeticOverflow, Severity::Error,
        "arithmetic overflow on constant expression evaluation for negate: -128 128", "int8"}},
      {true, i8(-127), {i8(127)}},
      {true, i8(0), {i8(0)}},
      {true, i16(-32768), {i16(0), kArithmeticOverflow, Severity::Error,
                           "arithmetic overflow on constant expression evaluation for negate: -32768 32768"}},
      {true, i32(-2147483648LL), {i32(0), kArithmeticOverflow, Severity::Error,
                                  "arithmetic overflow on constant expression evaluation for negate: -2147483648 2147483648"}},
      {true, i64(kInt64Min),
       {i64(0), kArithmeticOverflow, Severity::Error,
        "arithmetic overflow on constant expression evaluation for negate: -9223372036854775808 9223372036854775808"}},
      {true, i64(kInt64Max), {i64(-kInt64Max)}},
      {false, i8(-128), {i8(-128)}},
      {false, i64(kInt64Min), {i64(kInt64Min)}},
      {true, f64(0.0), {f64(-0.0), 0, {}, "", "float64"}},
      {true, f64(kInf), {f64(-kInf)}},
      {false, f32(std::numeric_limits<float>::quiet_NaN()), {f32(std::numeric_limits<float>::quiet_NaN())}},
      {true, f32(-kF32Max), {f32(kF32Max), 0, {}, "", "float32"}},
  };
  for (const auto& c : cases) {
    // The NaN and infinity switches play no part.
    SetEvaluationConfiguration(Config(c.checked, true, true, true));
    ExpectResult(PerformUnaryArithmeticOperation(ArithmeticOperator::Negate, c.operand, registry_.get()), c.want,
                 "negate " + Show(c.operand));
  }
}

// Exercises both ends of each integer range. Addition reports overflow on either side, whereas
// subtraction tells them apart: -128 - 1 falls below the int8 range and is an underflow, 0 -
// (-128) is 128 and an overflow. Neighbouring rows that just fit, such as -1 - (-128) = 127, keep
// the test from passing with bounds that are too strict. Operands of opposite sign cannot leave
// the range when added, so 127 + (-128) must give -1.
TEST_F(EvaluationTest, CheckedAdditionAndSubtraction) {
  auto on = Config(true);
  // The infinity switch is on here to show that it has no effect by itself: with checking off, MAX
  // + MAX gives infinity and no report.
  auto off = Config(false, true, false, true);
  // With this switch an infinite result is kept and reported as a warning; under the plain checked
  // configuration the same sum is an error whose value is zero.
  auto infWarning = Config(true, true, false, true);
  // The float rows turn on the result alone. MAX + 1 rounds back to MAX and passes, as does the
  // float32 row with 1e31, which is just under half the spacing of values near the maximum, about
  // 2.03e31. Infinity plus 1 is refused although the operand was infinite already, while infinity
  // minus infinity is NaN, not infinite, and passes without a report.
  RunBinary(
      {
          {on, kAdd, i8(127), i8(1),
           {i8(0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for addition: 127 1", "int8"}},
          {on, kAdd, i8(-128), i8(-1),
           {i8(0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for addition: -128 -1"}},
          {on, kAdd, i8(127), i8(-128), {i8(-1)}},
          {on, kAdd, i8(-128), i8(127), {i8(-1)}},
          {on, kSub, i8(-128), i8(1),
           {i8(0), kArithmeticUnderflow, Severity::Error,
            "arithmetic underflow on constant expression evaluation for subtraction: -128 1"}},
          {on, kSub, i8(0), i8(-128),
           {i8(0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for subtraction: 0 -128"}},
          {on, kSub, i8(-1), i8(-128), {i8(127)}},
          {on, kAdd, u8(255), u8(1), {u8(0), kArithmeticOverflow}},
          {on, kAdd, u8(255), u8(0), {u8(255)}},
          {on, kSub, u8(0), u8(1),
           {u8(0), kArithmeticUnderflow, Severity::Error,
            "arithmetic underflow on constant expression evaluation for subtraction: 0 1"}},
          {on, kSub, u8(5), u8(5), {u8(0)}},
          {on, kAdd, i16(32767), i16(1), {i16(0), kArithmeticOverflow}},
          {on, kSub, i16(-32768), i16(1), {i16(0), kArithmeticUnderflow}},
          {on, kAdd, i32(2147483647), i32(1), {i32(0), kArithmeticOverflow}},
          {on, kSub, i32(-2147483648LL), i32(1), {i32(0), kArithmeticUnderflow}},
          {on, kAdd, i64(kInt64Max), i64(1), {i64(0), kArithmeticOverflow}},
          {on, kSub, i64(kInt64Min), i64(1), {i64(0), kArithmeticUnderflow}},
          {on, kSub, i64(0), i64(kInt64Min), {i64(0), kArithmeticOverflow}},
          {on, kAdd, u64(kUint64Max), u64(1), {u64(0), kArithmeticOverflow}},
          {on, kSub, u64(0), u64(kUint64Max), {u64(0), kArithmeticUnderflow}},
          {on, kAdd, u32(4294967295u), u32(1), {u32(0), kArithmeticOverflow}},
          // Floats: only an infinite result is refused, as an overflow on either side.
          {on, kAdd, f64(kF64Max), f64(kF64Max),
           {f64(0.0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for addition: 1.7976931348623157e+308 "
            "1.7976931348623157e+308",
            "float64"}},
          {infWarning, kAdd, f64(kF64Max), f64(kF64Max), {f64(kInf), kArithmeticOverflow, kWarning}},
          {infWarning, kSub, f64(-kF64Max), f64(kF64Max), {f64(-kInf), kArithmeticOverflow, kWarning}},
          {on, kAdd, f64(kF64Max), f64(1), {f64(kF64Max)}},
          {on, kAdd, f32(kF32Max), f32(kF32Max), {f32(0.0f), kArithmeticOverflow, Severity::Error, "", "float32"}},
          {on, kAdd, f32(kF32Max), f32(1e31f), {f32(kF32Max)}},
          {on, kAdd, f64(kInf), f64(-kInf), {f64(kNaN)}},
          {on, kAdd, f32(INFINITY), f32(-INFINITY), {f32(NAN)}},
          {on, kAdd, f64(kInf), f64(1),
           {f64(0.0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for addition: +Inf 1"}},
          // Unchecked: integers wrap, floats follow IEEE 754, nothing is reported.
          {off, kAdd, i8(127), i8(1), {i8(-128)}},
          {off, kSub, u8(0), u8(1), {u8(255)}},
          {off, kSub, u64(0), u64(1), {u64(kUint64Max)}},
          {off, kSub, i64(kInt64Min), i64(1), {i64(kInt64Max)}},
          {off, kAdd, f64(kF64Max), f64(kF64Max), {f64(kInf)}},
      },
      registry_.get());
}

// Multiplication is tested around the largest products that fit: 46340 squared is 2147395600 and
// fits int32, 46341 squared is 2147488281 and does not. The sign matters at the edge, as -64 * 2 =
// -128 fits int8 while -2 * -64 = 128 does not. Zero and MIN * -1 appear in particular because a
// check that divides the product back would divide by zero in the first case and overflow in the
// second; MIN * -1 stands in both orders, since such a check treats its operands differently.
TEST_F(EvaluationTest, CheckedMultiplication) {
  auto on = Config(true);
  auto off = Config(false, true, false, true);
  auto infWarning = Config(true, true, false, true);
  // Builds the expectation for a refused product. The caller passes the zero because it must have
  // the operands' own type: an int8 overflow yields an int8 zero.
  const auto overflow = [](std::any zero) { return Expect{std::move(zero), kArithmeticOverflow}; };
  // Some wrapped products look harmless: 16 * 16 in uint8 is 256 and wraps to 0, so the size of
  // the wrapped value proves nothing. Unchecked 65535 * 65535 in uint16 must give 1, though the
  // operands are promoted to int, where a 32-bit int cannot hold 4294836225; the product has to be
  // formed in an unsigned type. Among floats, 1e-200 squared is too small to represent and becomes
  // zero without a report, with its sign kept, and zero times infinity is an unreported NaN.
  RunBinary(
      {
          {on, kMul, i8(11), i8(11), {i8(121)}},
          {on, kMul, i8(12), i8(11), overflow(i8(0))},
          {on, kMul, i8(64), i8(2),
           {i8(0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for multiplication: 64 2", "int8"}},
          {on, kMul, i8(-64), i8(2), {i8(-128)}},
          {on, kMul, i8(-2), i8(-64), overflow(i8(0))},
          {on, kMul, i8(16), i8(8), overflow(i8(0))},
          {on, kMul, i8(-16), i8(8), {i8(-128)}},
          {on, kMul, i8(-128), i8(1), {i8(-128)}},
          {on, kMul, i8(1), i8(-128), {i8(-128)}},
          {on, kMul, i8(-128), i8(-1), overflow(i8(0))},
          {on, kMul, i8(-1), i8(-128), overflow(i8(0))},
          {on, kMul, i16(181), i16(181), {i16(32761)}},
          {on, kMul, i16(182), i16(181), overflow(i16(0))},
          {on, kMul, i16(-256), i16(128), {i16(-32768)}},
          {on, kMul, i16(-32768), i16(-1), overflow(i16(0))},
          {on, kMul, i32(46340), i32(46340), {i32(2147395600)}},
          {on, kMul, i32(46341), i32(46341), overflow(i32(0))},
          {on, kMul, i32(-65536), i32(32768), {i32(-2147483648LL)}},
          {on, kMul, i64(3037000499LL), i64(3037000499LL), {i64(9223372030926249001LL)}},
          {on, kMul, i64(3037000500LL), i64(3037000500LL), overflow(i64(0))},
          {on, kMul, i64(4294967296LL), i64(2147483648LL), overflow(i64(0))},
          {on, kMul, i64(-4294967296LL), i64(2147483648LL), {i64(kInt64Min)}},
          {on, kMul, i64(kInt64Min), i64(-1), overflow(i64(0))},
          {on, kMul, i64(-1), i64(kInt64Min), overflow(i64(0))},
          {on, kMul, i64(kInt64Max), i64(-1), {i64(-kInt64Max)}},
          {on, kMul, u8(15), u8(17), {u8(255)}},
          {on, kMul, u8(16), u8(16), overflow(u8(0))},
          {on, kMul, u8(128), u8(2), overflow(u8(0))},
          {on, kMul, u16(255), u16(257), {u16(65535)}},
          {on, kMul, u16(256), u16(256), overflow(u16(0))},
          {on, kMul, u32(65535), u32(65537), {u32(4294967295u)}},
          {on, kMul, u32(65536), u32(65536), overflow(u32(0))},
          {on, kMul, u64(4294967295u), u64(4294967297u), {u64(kUint64Max)}},
          {on, kMul, u64(4294967296u), u64(4294967296u), overflow(u64(0))},
          {on, kMul, i64(0), i64(kInt64Min), {i64(0)}},
          {on, kMul, u64(kUint64Max), u64(0), {u64(0)}},
          // Floats: an infinite product is refused; everything else is the IEEE 754 product.
          {on, kMul, f64(kF64Max), f64(1), {f64(kF64Max)}},
          {on, kMul, f64(kF64Max), f64(2), {f64(0.0), kArithmeticOverflow, Severity::Error, "", "float64"}},
          {infWarning, kMul, f64(kF64Max), f64(2), {f64(kInf), kArithmeticOverflow, kWarning}},
          {infWarning, kMul, f64(kF64Max), f64(-2), {f64(-kInf), kArithmeticOverflow, kWarning}},
          {on, kMul, f64(1e-200), f64(1e-200), {f64(0.0)}},
          {on, kMul, f64(1e-200), f64(-1e-200), {f64(-0.0)}},
          {on, kMul, f64(0.0), f64(kInf), {f64(kNaN)}},
          {on, kMul, f64(kInf), f64(0.0), {f64(kNaN)}},
          {on, kMul, f64(-0.0), f64(5), {f64(-0.0)}},
          {on, kMul, f32(0.0f), f32(NAN), {f32(NAN)}},
          {on, kMul, f64(kNaN), f64(2), {f64(kNaN)}},
          {on, kMul, f64(kInf), f64(2),
           {f64(0.0), kArithmeticOverflow, Severity::Error,
            "arithmetic overflow on constant expression evaluation for multiplication: +Inf 2"}},
          {on, kMul, f32(kF32Max), f32(2), {f32(0.0f), kArithmeticOverflow}},
          {on, kMul, f32(18446744073709551616.0f), f32(18446744073709551616.0f), {f32(0.0f), kArithmeticOverflow}},
          // Unchecked.
          {off, kMul, i8(64), i8(2), {i8(-128)}},
          {off, kMul, u8(16), u8(16), {u8(0)}},
          {off, kMul, u16(65535), u16(65535), {u16(1)}},
          {off, kMul, i64(kInt64Min), i64(-1), {i64(kInt64Min)}},
          {off, kMul, f64(kF64Max), f64(2), {f64(kInf)}},
          {off, kMul, f64(0.0), f64(kInf), {f64(kNaN)}},
      },
      registry_.get());
}

// Division and remainder differ from the other operators in that some integer cases have no
// wrapped result to fall back on, so they fail in the unchecked configuration too. Float division
// also has codes of its own: an infinite quotient is an Inf result rather than an overflow, and a
// NaN quotient, which addition and multiplication let pass, is reported here. The two warning
// switches act separately, each on its own kind of result, and neither softens a zero divisor.
TEST_F(EvaluationTest, CheckedDivisionAndRemainder) {
  auto truncating = Config(true);
  auto floored = Config(true, true, false, false, DivisionMode::Floored);
  // A mode that is neither truncating nor floored; evaluation is expected to treat it as
  // truncating.
  auto other = Config(true, true, false, false, static_cast<DivisionMode>(2));
  auto off = Config(false);
  auto infWarning = Config(true, true, false, true);
  auto nanWarning = Config(true, true, true, false);
  std::vector<BinaryCase> cases;
  // left, right, quotient and remainder truncating, then floored.
  struct Pair {
    // In both modes left equals quotient * right + remainder. For -7 and 2, truncating gives -3 *
    // 2 - 1 and floored gives -4 * 2 + 1. A non-zero remainder takes the sign of the left operand
    // when truncating and of the right operand when floored.
    int left, right, q0, r0, q1, r1;
  };
  // The first four pairs cover every combination of signs. -6 / 2 is exact, so flooring must not
  // lower the quotient when the remainder is zero. -1 / 2 truncates to 0, which carries no sign,
  // so the need to step down to -1 has to be seen from the operands or the remainder, not from the
  // quotient.
  for (const Pair& p : std::vector<Pair>{{-7, 2, -3, -1, -4, 1},
                                         {7, -2, -3, 1, -4, -1},
                                         {-7, -2, 3, -1, 3, -1},
                                         {7, 2, 3, 1, 3, 1},
                                         {-6, 2, -3, 0, -3, 0},
                                         {-1, 2, 0, -1, -1, 1}}) {
    cases.push_back({truncating, kDiv, i32(p.left), i32(p.right), {i32(p.q0)}});
    cases.push_back({truncating, kMod, i32(p.left), i32(p.right), {i32(p.r0)}});
    cases.push_back({floored, kDiv, i32(p.left), i32(p.right), {i32(p.q1)}});
    cases.push_back({floored, kMod, i32(p.left), i32(p.right), {i32(p.r1)}});
    cases.push_back({other, kDiv, i32(p.left), i32(p.right), {i32(p.q0)}});
    cases.push_back({other, kMod, i32(p.left), i32(p.right), {i32(p.r0)}});
  }
  // The int8 rows by 3 start from -42.67: truncated -42 with remainder -2, floored -43 with
  // remainder 1. MIN / 0 must be reported as a division by zero, and so must 0 / 0.0, whose IEEE
  // 754 quotient would be NaN; the divisor is therefore judged before the result. 1e308 / 0.1 is
  // beyond the float64 maximum of about 1.8e308, whereas 1e-308 / 1e10 is merely subnormal and
  // passes.
  std::vector<BinaryCase> more = {
      {truncating, kDiv, i8(-128), i8(3), {i8(-42)}},
      {floored, kDiv, i8(-128), i8(3), {i8(-43)}},
      {truncating, kMod, i8(-128), i8(3), {i8(-2)}},
      {floored, kMod, i8(-128), i8(3), {i8(1)}},
      {truncating, kDiv, i8(-128), i8(1), {i8(-128)}},
      {truncating, kDiv, i8(127), i8(-1), {i8(-127)}},
      // MIN / -1 is refused even unchecked, and so is MIN mod -1.
      {off, kDiv, i8(-128), i8(-1),
       {i8(0), kArithmeticOverflow, Severity::Error,
        "arithmetic overflow on constant expression evaluation for division: -128 -1", "int8"}},
      {off, kMod, i8(-128), i8(-1),
       {i8(0), kArithmeticOverflow, Severity::Error,
        "arithmetic overflow on constant expression evaluation for modulo: -128 -1"}},
      {truncating, kDiv, i16(-32768), i16(-1), {i16(0), kArithmeticOverflow}},
      {truncating, kDiv, i32(-2147483648LL), i32(-1), {i32(0), kArithmeticOverflow}},
      {truncating, kDiv, i64(kInt64Min), i64(-1), {i64(0), kArithmeticOverflow}},
      {truncating, kDiv, i64(kInt64Min), i64(0), {i64(0), kDivisionByZero}},
      {off, kDiv, u8(200), u8(0),
       {u8(0), kDivisionByZero, Severity::Error, "division by zero in constant expression evaluation for division: 200 0"}},
      {off, kMod, u8(200), u8(0),
       {u8(0), kDivisionByZero, Severity::Error, "division by zero in constant expression evaluation for modulo: 200 0"}},
      {floored, kDiv, u8(255), u8(2), {u8(127)}},
      {floored, kMod, u8(255), u8(2), {u8(1)}},
      {truncating, kDiv, u64(kUint64Max), u64(1), {u64(kUint64Max)}},
      // Floats: a zero divisor of either sign is refused whatever the configuration holds.
      {off, kDiv, f64(1), f64(0.0), {f64(0.0), kDivisionByZero}},
      {infWarning, kDiv, f64(0), f64(0.0), {f64(0.0), kDivisionByZero}},
      {nanWarning, kDiv, f64(1), f64(-0.0),
       {f64(0.0), kDivisionByZero, Severity::Error, "division by zero in constant expression evaluation for division: 1 -0"}},
      {truncating, kDiv, f64(1e308), f64(0.1),
       {f64(0.0), kInfResult, Severity::Error,
        "invalid floating point operation resulting in Inf for division: 1e+308 0.1 Inf"}},
      {infWarning, kDiv, f64(1e308), f64(0.1), {f64(kInf), kInfResult, kWarning}},
      {infWarning, kDiv, f64(-1e308), f64(0.1), {f64(-kInf), kInfResult, kWarning}},
      {Config(false, true, false, true), kDiv, f64(1e308), f64(0.1), {f64(kInf)}},
      {truncating, kDiv, f32(3e38f), f32(0.5f), {f32(0.0f), kInfResult, Severity::Error, "", "float32"}},
      {truncating, kDiv, f64(kNaN), f64(2),
       {f64(0.0), kNaNResult, Severity::Error,
        "invalid floating point operation resulting in NaN for division: NaN 2 NaN"}},
      {nanWarning, kDiv, f64(kNaN), f64(2), {f64(kNaN), kNaNResult, kWarning}},
      {truncating, kDiv, f64(1), f64(kNaN), {f64(0.0), kNaNResult}},
      {off, kDiv, f64(kNaN), f64(2), {f64(kNaN)}},
      {truncating, kDiv, f64(1e-308), f64(1e10), {f64(1e-308 / 1e10)}},
  };
  // The loop above made six rows for each of six pairs, cases 0 to 35, so a failure labelled case
  // 36 is the first row of this second table.
  cases.insert(cases.end(), more.begin(), more.end());
  RunBinary(cases, registry_.get());
}

}  // namespace
}  // namespace vorn::evaluation::testing
