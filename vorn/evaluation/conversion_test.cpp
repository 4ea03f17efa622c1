/*
 * Runs casts of constants through PerformConversionOperation and checks the value, type and
 * diagnostic that come back. The rows of a table are independent: the runner installs the
 * configuration anew before each one, so checked and unchecked casts can stand side by side.
 * Tables are grouped by source, from fixed-width integers and floats to compile-time integers and
 * bitsets, with wide-integer targets among the last two. Direct calls cover what a row cannot
 * express, such as the UnsupportedShape answer or an operator that does not exist.
 */
#include <vector>

#include "ostel/typesystem/wideinteger.h"
#include "vorn/evaluation/testing_test.h"

namespace vorn::evaluation::testing {
namespace {

using ast::ConversionOperator;

class ConversionTest : public EvaluationTest {
 protected:
  const TypeDescriptor* T(const char* name) const { return registry_->BuiltInDataType(name); }
  // The name leaves out the width, so expected messages say "uw" for a 128-bit and a 4-bit
  // unsigned type alike.
  const TypeDescriptor* Wide(std::int64_t width, bool isSigned) const {
    return ostel::typesystem::NewWideIntegerTypeDescriptor(registry_->Arena(), isSigned ? "w" : "uw", width, isSigned,
                                                           ostel::typesystem::DataTypeOrigin::Vorn, registry_->Abi());
  }
  // The unnamed bitset type of the width, as bitset results carry it.
  const TypeDescriptor* Bitset(std::int64_t width) const {
    // Only the type of the complement is used, its value is dropped. The word count rounds up:
    // width 8 gives 71 / 64 = 1 word, width 70 gives 133 / 64 = 2.
    return PerformUnaryLogicalOperation(ast::LogicalOperator::Not, bits(std::vector<std::uint64_t>((width + 63) / 64), width),
                                        registry_.get())
        .Type;
  }

  struct Case {
    // Decides whether a cast that loses range, NaN or sign is an error. For i16(-1) to uint8 true
    // means a diagnostic, while for i8(-1) to uint64 false means the wrapped kUint64Max.
    bool checked;
    std::any value;
    const TypeDescriptor* target;
    // Filled by position: value, failure code, severity, message, type text. A row that expects a
    // failure starts with an empty value.
    Expect want;
  };

  void Run(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      // The configuration is shared by the whole process, so without this a row would run under
      // the flag of the row before it.
      SetEvaluationConfiguration(Config(true, c.checked));
      auto got = PerformConversionOperation(ConversionOperator::Cast, c.value, c.target);
      // All rows report from this one line, so the label has to carry the index, the source and
      // the target to identify a failing row.
      ExpectResult(got, c.want, "case " + std::to_string(i) + ": " + Show(c.value) + " to " + c.target->String());
      // A conversion that succeeds carries the target it was given.
      if (got.Err == nullptr && c.target->Kind() != ostel::typesystem::DataTypeKind::ComptimeInteger) {
        // Compares addresses, not names: another descriptor that also prints as "uw" would not
        // pass.
        EXPECT_EQ(got.Type, c.target) << "case " << i;
      }
    }
  }
};

constexpr auto kError = Severity::Error;

// Under checks, a negative source gives kConversionOfNegative when the unsigned target is at least
// as wide (i16 to uint16, i8 to uint64) and kConversionOutOfRange when it is narrower (i16 to
// uint8). Without checks the low bits are kept: 40000 - 65536 = -25536 as int16, and 0x123456789
// becomes 0x6789 as uint16. Rounding on the way to a float is no error even under checks: 2^53 + 1
// becomes 2^53.
TEST_F(ConversionTest, FixedWidthIntegers) {
  Run({
      {true, i16(-1), T("uint8"),
       {{}, kConversionOutOfRange, kError, "source value '-1' out of range in conversion operation: uint8"}},
      {true, i16(-1), T("uint16"),
       {{}, kConversionOfNegative, kError, "cannot cast negative source value '-1' to unsigned target data type: uint16"}},
      {true, i8(-1), T("uint8"), {{}, kConversionOfNegative}},
      {true, i64(-1), T("uint64"), {{}, kConversionOfNegative}},
      {true, i32(-1), T("uint16"), {{}, kConversionOutOfRange}},
      {true, i32(40000), T("int16"), {{}, kConversionOutOfRange}},
      {true, u16(40000), T("int16"), {{}, kConversionOutOfRange}},
      {true, u64(kUint64Max), T("int64"), {{}, kConversionOutOfRange}},
      {true, u8(200), T("int64"), {i64(200)}},
      {true, i16(255), T("uint8"), {u8(255)}},
      {true, i8(-128), T("int64"), {i64(-128)}},
      {false, i8(-1), T("uint64"), {u64(kUint64Max)}},
      {false, u16(40000), T("int16"), {i16(-25536)}},
      {false, i64(0x123456789), T("uint16"), {u16(0x6789)}},
      {true, i64(9007199254740993LL), T("float64"), {f64(9007199254740992.0)}},
      {false, i64(9007199254740993LL), T("float64"), {f64(9007199254740992.0)}},
      {true, u64(kUint64Max), T("float32"), {f32(18446744073709551616.0f)}},
      {true, true, T("int32"),
       {{}, kConversionSourceType, kError,
        "source value's data type cannot be used in conversion operation: cast [convertible]: true"}},
      {true, str("1"), T("int32"), {{}, kConversionSourceType}},
      {true, i32(1), T("bool"),
       {{}, kConversionTargetType, kError, "target data type cannot be used in conversion operation: cast [convertible]: bool"}},
      {true, i32(1), T("unicode"), {{}, kConversionTargetType}},
      {false, i32(1), T("string"), {{}, kConversionTargetType}},
      {true, i32(1), ostel::typesystem::UnknownType(), {{}, kConversionTargetType}},
  });
  // Set again so that the direct calls below do not depend on which row happens to be last.
  SetEvaluationConfiguration(Config(true, true));
  // A bool source is a shape that casts do not handle, so the expression is left to run time.
  EXPECT_TRUE(UnsupportedShape(PerformConversionOperation(ConversionOperator::Cast, true, T("int32")).Err));
  // Here the shape is fine and the value is at fault, so the error must count as a real
  // diagnostic.
  EXPECT_FALSE(UnsupportedShape(PerformConversionOperation(ConversionOperator::Cast, i16(-1), T("uint8")).Err));
  auto wrongOperator = PerformConversionOperation(static_cast<ConversionOperator>(1), i32(1), T("int64"));
  // An unknown operator is Fatal, unlike unsuitable operands, which are plain errors.
  ExpectResult(wrongOperator, {{}, kUnknownConversionOperation, Severity::Fatal, "unknown conversion operation: 1"},
               "operator 1");
}

// Under checks the range test applies to the value before its fraction is cut: 127.5 to int8 and
// -0.5 to uint8 are refused although truncation would give 127 and 0, while -2.9 to int16 passes
// and gives -2. Float targets have no such test, so 1e300 to float32 gives infinity.
TEST_F(ConversionTest, Floats) {
  // One above the int64 maximum, so it is refused, while the next double below, 2^63 - 1024, fits.
  // Its negative is exactly the int64 minimum and fits too.
  const double kTwo63 = 9223372036854775808.0;
  // The unchecked rows fix results that differ by target width. At 32 and 64 bits large values
  // clamp: 3e9 to int32 gives 2147483647. Yet -1.0 wraps to 4294967295 as uint32 and clamps to 0
  // as uint64. Narrow targets keep low bits, so 1e20 to int16 gives -1, the low 16 bits of a
  // clamped wider maximum. NaN becomes 0.
  Run({
      {true, f64(127.0), T("int8"), {i8(127)}},
      {true, f64(127.5), T("int8"),
       {{}, kConversionOutOfRange, kError, "source value '127.5' out of range in conversion operation: int8"}},
      {true, f64(-128.5), T("int8"), {{}, kConversionOutOfRange}},
      {true, f64(-128.0), T("int8"), {i8(-128)}},
      {true, f64(-0.5), T("uint8"), {{}, kConversionOutOfRange}},
      {true, f64(-0.0), T("uint8"), {u8(0)}},
      {true, f64(-1.0), T("uint64"), {{}, kConversionOutOfRange}},
      {true, f64(kTwo63), T("int64"), {{}, kConversionOutOfRange}},
      {true, f64(9223372036854774784.0), T("int64"), {i64(9223372036854774784LL)}},
      {true, f64(-kTwo63), T("int64"), {i64(kInt64Min)}},
      {true, f64(18446744073709549568.0), T("uint64"), {u64(18446744073709549568ull)}},
      {true, f64(18446744073709551616.0), T("uint64"), {{}, kConversionOutOfRange}},
      {true, f32(2147483648.0f), T("int32"), {{}, kConversionOutOfRange}},
      {true, f32(4294967296.0f), T("uint32"), {{}, kConversionOutOfRange}},
      {true, f32(2147483520.0f), T("int32"), {i32(2147483520)}},
      {true, f64(2147483647.0), T("int32"), {i32(2147483647)}},
      {true, f64(2147483647.5), T("int32"), {{}, kConversionOutOfRange}},
      {true, f64(-2.9), T("int16"), {i16(-2)}},
      {true, f64(1e300), T("float32"), {f32(INFINITY)}},
      {true, f64(kNaN), T("float32"), {f32(NAN)}},
      {true, f32(0.1f), T("float64"), {f64(static_cast<double>(0.1f))}},
      {true, f64(kNaN), T("int32"),
       {{}, kConversionOfNaN, kError, "cannot cast NaN source value 'NaN' to integer target data type: int32"}},
      {false, f64(kNaN), T("int32"), {i32(0)}},
      {false, f64(-1.0), T("uint32"), {u32(4294967295u)}},
      {false, f64(-1.0), T("uint64"), {u64(0)}},
      {false, f64(-1.0), T("uint8"), {u8(255)}},
      {false, f64(3e9), T("int32"), {i32(2147483647)}},
      {false, f64(1e20), T("int16"), {i16(-1)}},
      {false, f64(1e20), T("int64"), {i64(kInt64Max)}},
      {false, f64(-1e20), T("int64"), {i64(kInt64Min)}},
      {false, f64(1e20), T("uint64"), {u64(kUint64Max)}},
      {false, f32(-3.75f), T("int8"), {i8(-3)}},
      {true, f64(1.5), T("bool"), {{}, kConversionTargetType}},
  });
}

// Fixed-width and float targets take compile-time integers from the int64 minimum up to the uint64
// maximum. Just outside, 2^64 and -2^63 - 1 are declined with kInexactConversion, the latter even
// without checks. Inside, the usual rules hold: 2^63 fits uint64, is out of range for int64 and
// wraps to the int64 minimum when unchecked.
TEST_F(ConversionTest, CompileTimeAndWideIntegers) {
  // A cast to a wide type keeps a compile-time integer as its value and changes only the type. The
  // bounds are exact: 2^128 - 1 fits the unsigned 128-bit type, 2^127 is one too many for the
  // signed one. A float source is refused even when it is whole.
  Run({
      {true, big("9223372036854775808"), T("uint64"), {u64(9223372036854775808ull)}},
      {true, big("9223372036854775808"), T("int64"), {{}, kConversionOutOfRange}},
      {false, big("9223372036854775808"), T("int64"), {i64(kInt64Min)}},
      {true, big("-1"), T("uint8"), {{}, kConversionOutOfRange}},
      {true, big("-1"), T("uint64"), {{}, kConversionOfNegative}},
      {true, big("-9223372036854775808"), T("float32"), {f32(-9223372036854775808.0f)}},
      {true, big("18446744073709551616"), T("float64"),
       {{}, kInexactConversion, kError,
        "the value 18446744073709551616 is not exactly representable in float64, so the constant folder declines it "
        "and the conversion is performed at run time under the tier's own contract"}},
      {false, big("-9223372036854775809"), T("int64"), {{}, kInexactConversion}},
      {true, big("1"), T("string"), {{}, kConversionTargetType}},
      {true, std::any(ComptimeIntegerValue{}), T("int32"), {{}, kConversionSourceType}},
      // Into the compile-time integer type.
      {true, i16(300), ostel::typesystem::ComptimeIntegerType(), {big("300"), 0, {}, "", "comptime integer"}},
      {true, u64(kUint64Max), ostel::typesystem::ComptimeIntegerType(), {big("18446744073709551615")}},
      {true, std::any(PlainInteger{-5}), ostel::typesystem::ComptimeIntegerType(), {big("-5")}},
      {true, f64(2.5), ostel::typesystem::ComptimeIntegerType(),
       {{}, kConversionSourceType, kError,
        "source value's data type cannot be used in conversion operation: cast [comptime integer]: 2.5"}},
      // Into wide integers, whatever the checks say.
      {false, i64(-1), Wide(128, false),
       {{}, kInexactConversion, kError,
        "the value -1 is not exactly representable in uw, so the constant folder declines it and the conversion is "
        "performed at run time under the tier's own contract"}},
      {true, i64(-1), Wide(128, true), {big("-1"), 0, {}, "", "w"}},
      {true, big("340282366920938463463374607431768211455"), Wide(128, false),
       {big("340282366920938463463374607431768211455")}},
      {true, big("170141183460469231731687303715884105728"), Wide(128, true), {{}, kInexactConversion}},
      {true, std::any(PlainUnsigned{7}), Wide(8, false), {big("7")}},
      {true, f64(1.0), Wide(128, true),
       {{}, kConversionSourceType, kError,
        "source value's data type cannot be used in conversion operation: cast [convertible]: 1"}},
  });

  // A compile-time integer hands its own integer on.
  auto value = big("12345678901234567890123");
  auto same = PerformConversionOperation(ConversionOperator::Cast, value, ostel::typesystem::ComptimeIntegerType());
  // Stops the test on failure, since the any_cast below would throw on an empty value.
  ASSERT_EQ(same.Err, nullptr);
  EXPECT_EQ(std::any_cast<const ComptimeIntegerValue&>(same.Value).Value,
            std::any_cast<const ComptimeIntegerValue&>(value).Value);

  // Called directly because the helper does not test whether the value fits; it only words the
  // refusal its caller has decided on.
  auto declined = DeclineInexact(mpz_class("-3"), Wide(4, false));
  EXPECT_TRUE(UnsupportedShape(declined));
  EXPECT_EQ(MessageOf(declined),
            "the value -3 is not exactly representable in uw, so the constant folder declines it and the conversion is "
            "performed at run time under the tier's own contract");
}

// Only unsigned integers become bitsets, and excess bits are dropped without an error even under
// checks: 0x1FF to 8 bits gives 0xFF. As a source, a bitset is read as an unsigned number and must
// be 1 to 64 bits wide, so the 100-bit one is refused although its upper word is zero. Unchecked,
// 300 to uint8 keeps 300 - 256 = 44.
TEST_F(ConversionTest, Bitsets) {
  Run({
      {true, u16(0x1FF), Bitset(8), {bits({0xFF}, 8)}},
      {true, u64(kUint64Max), Bitset(70), {bits({kUint64Max, 0}, 70)}},
      {true, i32(5), Bitset(8),
       {{}, kConversionSourceType, kError,
        "source value's data type cannot be used in conversion operation: cast [convertible]: 5"}},
      {true, bits({1}, 8), Bitset(8), {{}, kConversionSourceType}},
      {true, bits({300}, 16), T("uint8"), {{}, kConversionOutOfRange}},
      {false, bits({300}, 16), T("uint8"), {u8(44)}},
      {true, bits({300}, 16), T("int64"), {i64(300)}},
      {true, bits({kUint64Max}, 64), T("int64"), {{}, kConversionOutOfRange}},
      {true, bits({1, 0}, 100), T("uint64"),
       {{}, kConversionSourceType, kError,
        "source value's data type cannot be used in conversion operation: cast [convertible]: {[1 0] 100}"}},
      {true, bits({}, 0), T("uint64"), {{}, kConversionSourceType}},
      {true, bits({3}, 8), Wide(16, false), {big("3")}},
      {true, bits({3}, 8), T("bool"), {{}, kConversionTargetType}},
  });
}

}  // namespace
}  // namespace vorn::evaluation::testing
