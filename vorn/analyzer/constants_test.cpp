/*
 * Exercises the constant helpers at three levels: single values checked against or converted to a
 * type, verdicts on ordinal sources and targets, and whole expressions folded on the evaluator's
 * stack. The fixture parses an empty program and lends its type registry, node arena and root
 * block, so the tests can build expression nodes by hand without source text. Evaluated
 * expressions yield a calculationResult whose error, stack, value and type are inspected, while
 * reported diagnostics are read back from the unit. Tests that change the evaluation configuration
 * put the saved one back before asserting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/placeholder.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/subrange.h"
#include "ostel/typesystem/wideinteger.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/testing_test.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ostel::typesystem::BitsetValue;
using ostel::typesystem::ComptimeIntegerValue;
using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::MaskedPatternValue;
using testing::InternalErrorOf;
using testing::Parse;

// GoogleTest constructs a new fixture for each test, so every test parses a unit of its own and
// starts with that unit's diagnostics.
class Constants : public ::testing::Test {
 protected:
  // Must stay the first member: the registry pointer and the arena reference below are initialized
  // from it, and C++ initializes members in the order of their declaration.
  testing::Unit unit = Parse("program p; begin end.");
  ostel::typesystem::TypeRegistry* types = unit.registry->TypeRegistry();
  ast::NodeArena& arena = *unit.arena;

  // Several tests compare result types with this pointer by address, so they rely on repeated
  // lookups of a name giving the same descriptor.
  const TypeDescriptor* T(const char* name) { return types->BuiltInDataType(name); }
  // Nothing here converts the value to the type. The caller must pair them, as in std::int32_t{2}
  // with int32, or the literal holds a C++ type that its descriptor does not match.
  ast::Expression* Literal(std::any value, const TypeDescriptor* type) {
    auto* literal = ast::newPredefinedLiteralUse(arena, std::move(value), type, 1);
    // A node built by hand has no place in the parsed tree until it gets a parent; the root serves
    // as one.
    literal->SetParent(unit.Root());
    return literal;
  }
  // Does for operator and identifier nodes what Literal does for literals. It keeps the node's own
  // type, so it can wrap the creating call, and only the outermost node of an expression is passed
  // through it.
  template <class N>
  N* Adopt(N* node) {
    node->SetParent(unit.Root());
    return node;
  }
  // Uses the unit's handler, so whatever the evaluation reports can be read through the unit after
  // the result is returned.
  calculationResult Evaluate(ast::Expression* expression) {
    calculationResult result(unit.Handler(), types);
    evaluateSubtree(expression, result);
    return result;
  }
  // A cast of a null error gives null, so 0 stands both for no error and for an error that is not
  // a ComponentError. Tests that expect a certain code are therefore not met by a successful
  // evaluation.
  Failure ErrorCode(const calculationResult& result) {
    auto* component = dynamic_cast<const ostel::errors::ComponentError*>(result.err.get());
    return component != nullptr ? component->Code() : 0;
  }
};

// ---- Representability -------------------------------------------------------------------------

TEST_F(Constants, RepresentabilityFollowsTheStorageRanges) {
  // 2^63 is 9223372036854775808, one more than the largest int64, so it separates the signed from
  // the unsigned 64-bit range.
  const std::uint64_t big = std::uint64_t{1} << 63;
  struct Case {
    std::any value;
    const char* type;
    bool representable;
  };
  // Integers are judged by value and not by the width they are stored in: an int64 255 fits uint8
  // and 256 does not. Other kinds must match in C++ type, so a double 1.0 is refused for float32
  // and an integer 1 for bool. For unicode, the surrogates 0xD800 to 0xDFFF are excluded, and the
  // last accepted code point is 0x10FFFF.
  const Case cases[] = {
      {big, "int64", false},
      {big, "uint64", true},
      {std::uint64_t{UINT64_MAX}, "int32", false},
      {std::uint64_t{UINT64_MAX}, "unicode", false},
      {std::int8_t{-1}, "uint8", false},
      {std::int8_t{-1}, "uint64", false},
      {std::int8_t{-1}, "unicode", false},
      {std::int64_t{255}, "uint8", true},
      {std::int64_t{256}, "uint8", false},
      {std::int64_t{0}, "unicode", true},
      {std::int64_t{0xD7FF}, "unicode", true},
      {std::int64_t{0xE000}, "unicode", true},
      {std::int64_t{0x10FFFF}, "unicode", true},
      {std::int64_t{0xD800}, "unicode", false},
      {std::int64_t{0xDFFF}, "unicode", false},
      {std::int64_t{0x110000}, "unicode", false},
      {std::int64_t{1}, "float64", false},
      {std::int64_t{1}, "float32", false},
      {1.0, "float32", false},
      {1.0, "float64", true},
      {1.0f, "float32", true},
      {std::int64_t{-32768}, "int16", true},
      {std::int64_t{-32769}, "int16", false},
      {std::uint32_t{200}, "int8", false},
      {std::uint32_t{100}, "int8", true},
      {true, "bool", true},
      {std::int64_t{1}, "bool", false},
      {std::string("text"), "string", true},
      {std::string("text"), "int64", false},
      {SignedWordInteger{-5}, "int64", true},
      {UnsignedWordInteger{big}, "int64", false},
      {ComptimeIntegerValue{std::make_shared<const mpz_class>(1)}, "int64", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(literalValueRepresentableForDataType(c.value, T(c.type)), c.representable)
        << c.type << " " << c.value.type().name();
  }
  // An empty value and a null type are answered with false instead of an exception, so a caller
  // can pass on what it has.
  EXPECT_FALSE(literalValueRepresentableForDataType(std::any(), T("int64")));
  EXPECT_FALSE(literalValueRepresentableForDataType(std::int64_t{1}, nullptr));
}

// Types with a shape of their own accept only certain value forms, so each is tried with one that
// fits and one that nearly does.
TEST_F(Constants, RepresentabilityOfShapedValues) {
  auto abi = types->Abi();
  auto* bits8 = ostel::typesystem::NewBitsetTypeDescriptor(types->Arena(), "B8", 8, DataTypeOrigin::Vorn, abi);
  auto* bits16 = ostel::typesystem::NewBitsetTypeDescriptor(types->Arena(), "B16", 16, DataTypeOrigin::Vorn, abi);
  BitsetValue eight{{0x5}, 8};
  EXPECT_TRUE(literalValueRepresentableForDataType(eight, bits8));
  // Bitset widths must agree exactly; an 8-bit value is not widened to 16 bits.
  EXPECT_FALSE(literalValueRepresentableForDataType(eight, bits16));
  // A masked pattern passes whatever the type that reaches its rule.
  EXPECT_TRUE(literalValueRepresentableForDataType(MaskedPatternValue{{{1}, 8}, {{1}, 8}}, T("int32")));
  // The widths are still given here, but a pattern without content is refused.
  EXPECT_FALSE(literalValueRepresentableForDataType(MaskedPatternValue{{{}, 8}, {{}, 8}}, T("int32")));

  auto* wide = ostel::typesystem::NewWideIntegerTypeDescriptor(types->Arena(), "int128", 128, true,
                                                              DataTypeOrigin::Vorn, abi);
  // A wide integer takes the exact compile-time form as well as an ordinary int64, but not digits
  // held as text.
  EXPECT_TRUE(literalValueRepresentableForDataType(ComptimeIntegerValue{std::make_shared<const mpz_class>(7)}, wide));
  EXPECT_TRUE(literalValueRepresentableForDataType(std::int64_t{7}, wide));
  EXPECT_FALSE(literalValueRepresentableForDataType(std::string("7"), wide));

  auto* small = ostel::typesystem::NewSubrangeTypeDescriptor(types->Arena(), "S", T("int32"), 1, 10,
                                                             DataTypeOrigin::Vorn, abi);
  EXPECT_TRUE(literalValueRepresentableForDataType(std::int64_t{5000}, small)) << "the bounds are not consulted";
  // The subrange is judged by its base type int32: 5000 lies above the bound 10 and still passes,
  // while 2^40 exceeds the int32 maximum of 2147483647.
  EXPECT_FALSE(literalValueRepresentableForDataType(std::int64_t{1} << 40, small));

  auto* pointer = ostel::typesystem::NewPointerTypeDescriptor(types->Arena(), T("int64"), DataTypeOrigin::Vorn, abi);
  // Both values are zero, so the stored C++ type alone decides: unsigned is accepted for a
  // pointer, signed is not.
  EXPECT_TRUE(literalValueRepresentableForDataType(std::uint64_t{0}, pointer));
  EXPECT_FALSE(literalValueRepresentableForDataType(std::int64_t{0}, pointer));
}

// An array value must have as many elements as the type, and each element must fit the element
// type by itself.
TEST_F(Constants, RepresentabilityOfArrays) {
  auto dimension = [&](std::int64_t size) {
    return ostel::typesystem::ArrayDimensionSpecification{T("int64"), 0, size};
  };
  auto* three = ostel::typesystem::NewArrayTypeDescriptorWithDimensions(
      types->Arena(), "", T("int8"), false, DataTypeOrigin::Vorn, types->Abi(), {dimension(3)});
  auto* four = ostel::typesystem::NewArrayTypeDescriptorWithDimensions(
      types->Arena(), "", T("int8"), false, DataTypeOrigin::Vorn, types->Abi(), {dimension(4)});
  ArrayConstantValue fits{{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}};
  // One bad element is enough to refuse the whole value: 200 is above the int8 maximum of 127,
  // although its neighbours fit.
  ArrayConstantValue overflows{{std::int64_t{1}, std::int64_t{200}, std::int64_t{3}}};
  EXPECT_TRUE(literalValueRepresentableForDataType(fits, three));
  // The same three elements that pass for the first type are one short for this one.
  EXPECT_FALSE(literalValueRepresentableForDataType(fits, four));
  EXPECT_FALSE(literalValueRepresentableForDataType(overflows, three));
}

// Conversion here picks the C++ type stored in the result. The any_cast calls check that as well,
// because they throw when the value holds any other type.
TEST_F(Constants, CanonicalizationByTheTypesName) {
  auto [int16, ok16] = canonicalizeConstantValueForType(std::int64_t{300}, T("int16"));
  ASSERT_TRUE(ok16);
  EXPECT_EQ(std::any_cast<std::int16_t>(int16), 300);
  auto [widened, okWide] = canonicalizeConstantValueForType(1.5f, T("float64"));
  ASSERT_TRUE(okWide);
  EXPECT_EQ(std::any_cast<double>(widened), 1.5);
  // No fraction would be lost in turning 1.0 into 1, but a floating-point value is still refused
  // for an integer type.
  EXPECT_FALSE(canonicalizeConstantValueForType(1.0, T("int32")).second);
  // The two checks differ on word integers: representability accepts a SignedWordInteger for
  // int64, while canonicalization refuses it.
  EXPECT_FALSE(canonicalizeConstantValueForType(SignedWordInteger{1}, T("int64")).second);
  EXPECT_FALSE(canonicalizeConstantValueForType(true, T("int64")).second);
  EXPECT_TRUE(std::any_cast<bool>(canonicalizeConstantValueForType(true, T("bool")).first));
  // A unicode value is stored as a 32-bit signed integer, whatever the width of the integer it
  // came from.
  auto [code, okCode] = canonicalizeConstantValueForType(std::uint8_t{65}, T("unicode"));
  ASSERT_TRUE(okCode);
  EXPECT_EQ(std::any_cast<std::int32_t>(code), 65);
  // Integers do convert to floating point, with rounding: 2^64 - 1 has no exact float and becomes
  // 2^64. Canonicalization alone therefore does not prove that a value is represented exactly.
  auto [single, okSingle] = canonicalizeConstantValueForType(std::uint64_t{UINT64_MAX}, T("float32"));
  ASSERT_TRUE(okSingle);
  EXPECT_EQ(std::any_cast<float>(single), static_cast<float>(UINT64_MAX));
}

// ---- Ordinal verdicts ----------------------------------------------------------------------------

TEST_F(Constants, OrdinalVerdicts) {
  // Based on int64 but limited to 1..10, so the value 11 below can be refused only by the bounds
  // and not by the base type.
  auto* small = ostel::typesystem::NewSubrangeTypeDescriptor(types->Arena(), "Small", T("int64"), 1, 10,
                                                             DataTypeOrigin::Vorn, types->Abi());
  auto* colors = ostel::typesystem::NewEnumTypeDescriptor(types->Arena(), "Color", {"red", "green"}, T("int32"),
                                                          DataTypeOrigin::Vorn, types->Abi());
  struct Case {
    const TypeDescriptor* source;
    const TypeDescriptor* target;
    std::optional<std::int64_t> constant;
    ordinalVerdict verdict;
  };
  // The types are compared first and the constant matters only if they do not settle it: int32 to
  // int32 stays SameType even with a 5. From int32 to int8 the value decides, with 100 inside, 200
  // outside and no constant incompatible. Unlike representability, the verdict consults the
  // subrange's bounds. A float64 source is incompatible even when a constant is supplied.
  const Case cases[] = {
      {T("int32"), T("int32"), std::nullopt, ordinalVerdict::SameType},
      {T("int32"), T("int32"), 5, ordinalVerdict::SameType},
      {T("int8"), T("int32"), std::nullopt, ordinalVerdict::Assignable},
      {T("int32"), T("int8"), 100, ordinalVerdict::ConstantInside},
      {T("int32"), T("int8"), 200, ordinalVerdict::ConstantOutside},
      {T("int32"), T("int8"), std::nullopt, ordinalVerdict::Incompatible},
      {T("int64"), T("uint64"), -1, ordinalVerdict::ConstantOutside},
      {T("int64"), T("uint64"), 7, ordinalVerdict::ConstantInside},
      {T("int64"), small, 11, ordinalVerdict::ConstantOutside},
      {T("float64"), T("int64"), 1, ordinalVerdict::Incompatible},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyOrdinalExpressionTargetCompatibility(c.source, c.target, c.constant), c.verdict)
        << c.source->String() << " -> " << c.target->String();
    // A constant whose type is neither the target nor assignable to it gets the same verdict
    // without the type comparisons.
    if (c.constant && c.verdict != ordinalVerdict::SameType && c.verdict != ordinalVerdict::Assignable) {
      EXPECT_EQ(classifyOrdinalConstantTargetCompatibility(c.source, c.target, *c.constant), c.verdict)
          << c.source->String() << " -> " << c.target->String();
    }
  }
  // The limits belong to the domain, so the smallest int64 is still inside it.
  EXPECT_TRUE(constantValueFitsOrdinalTarget(INT64_MIN, T("int64")));
  EXPECT_FALSE(constantValueFitsOrdinalTarget(-1, T("uint64")));
  // An enumeration and an integer have no common ordinal type, constant or not.
  auto* red = Literal(std::int64_t{0}, T("int64"));
  // The zero is evaluated from a real literal in context, yet a known value cannot bridge two
  // types of unrelated kinds.
  EXPECT_EQ(ordinalDoctrineVerdictInContext(red, T("int64"), colors, unit.Root(), unit.Handler()).first,
            ordinalVerdict::Incompatible);
}

// The second member of the pair tells whether a reading exists; the number means something only
// when it is true.
TEST_F(Constants, OrdinalReadings) {
  EXPECT_EQ(toOrdinalInteger64(true), std::make_pair(std::int64_t{1}, true));
  EXPECT_EQ(toOrdinalInteger64(false), std::make_pair(std::int64_t{0}, true));
  // Widening must keep the value unsigned: 4294967295 read through a signed 32-bit integer would
  // come out as -1.
  EXPECT_EQ(toOrdinalInteger64(std::uint32_t{UINT32_MAX}).first, std::int64_t{UINT32_MAX});
  // One past the largest int64, so the reading fails instead of wrapping to a negative number.
  EXPECT_FALSE(toOrdinalInteger64(std::uint64_t{1} << 63).second);
  EXPECT_FALSE(toOrdinalInteger64(1.0).second);
  EXPECT_FALSE(toOrdinalInteger64(std::string("1")).second);
}

// The callback stands for the caller's own, more general message. It must stay unused when a
// constant value allows the more precise message about the domain.
TEST_F(Constants, AConstantOutsideTheDomainIsReportedWith5233) {
  auto analysis = unit.Analysis(kDeepPass);
  auto* value = Literal(std::int32_t{200}, T("int32"));
  bool fallback = false;
  // 200 is an int32 constant above the int8 limit of 127, so the value itself can be named in the
  // message.
  analysis.reportOrdinalIncompatibility(value, T("int32"), T("int8"), 1, [&] { fallback = true; });
  EXPECT_FALSE(fallback);
  auto* negative = Literal(std::int64_t{-1}, T("int64"));
  analysis.reportOrdinalIncompatibility(negative, T("int64"), T("uint64"), 1, [&] { fallback = true; });
  auto entries = unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
  // An assertion that ends the test, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_THAT(ostel::support::TextOf(entries[0]), ::testing::HasSubstr("constant value 200 is outside the domain -128..127 of 'int8'"));
  EXPECT_THAT(ostel::support::TextOf(entries[1]),
              ::testing::HasSubstr("constant value -1 is outside the domain 0..18446744073709551615 of 'uint64'"));
  // A non-constant narrower expression takes the caller's own report.
  auto* variable = Adopt(ast::newIdentifierUse(arena, "n", ast::IdentifierKind::Variable, ast::UsageMode::Read, {}, ast::LiteralSign::NoSign, 1));
  // A variable has no value to place inside or outside the domain, so the callback has to run.
  analysis.reportOrdinalIncompatibility(variable, T("int32"), T("int8"), 1, [&] { fallback = true; });
  EXPECT_TRUE(fallback);
}

// The last two arguments are the codes the caller wants reported: the first when evaluation itself
// fails, the second when it succeeds with a value that has no ordinal reading.
TEST_F(Constants, CallerCodesForFailedAndNonOrdinalEvaluations) {
  auto analysis = unit.Analysis(kDeepPass);
  auto [value, found] =
      analysis.evaluateConstantOrdinalExpression(Literal(1.5, T("float64")), 1, 5163, 5164);
  EXPECT_FALSE(found);
  // Evaluates without trouble, but 2^63 does not fit the signed 64-bit result, so it gets the same
  // code as the fraction 1.5.
  auto* huge = Literal(std::uint64_t{1} << 63, T("uint64"));
  EXPECT_FALSE(analysis.evaluateConstantOrdinalExpression(huge, 1, 5163, 5164).second);
  auto* memory = Adopt(ast::newMemoryOperation(arena, ast::MemoryOperator::AddressOf, Literal(std::int64_t{1}, T("int64")), 1));
  EXPECT_FALSE(analysis.evaluateConstantOrdinalExpression(memory, 1, 5163, 5164).second);
  // The order follows the three calls: 5164 for 1.5, 5164 for 2^63, and 5163 for the memory
  // operation, whose evaluation stops with an error.
  EXPECT_THAT(unit.Codes(), ElementsAre(5164, 5164, 5163));
  // A boolean is ordinal, so true is read as 1 and nothing is reported.
  auto [truth, ok] = analysis.evaluateConstantOrdinalExpression(Literal(true, T("bool")), 1, 5163, 5164);
  EXPECT_TRUE(ok);
  EXPECT_EQ(truth, 1);
}

// ---- The evaluator -------------------------------------------------------------------------------

TEST_F(Constants, ArithmeticLeavesOneTypedEntry) {
  using Op = ast::ArithmeticOperator;
  // Builds 1 + 2 * 3. In post-order the literals 1, 2 and 3 are pushed, the product replaces 2 and
  // 3 with 6, and the sum replaces 1 and 6 with 7, which leaves the single entry a valid result
  // needs.
  auto* product = ast::newArithmeticOperation(arena, Op::Multiplication, Literal(std::int32_t{2}, T("int32")),
                                              Literal(std::int32_t{3}, T("int32")), 1);
  auto* sum = Adopt(ast::newArithmeticOperation(arena, Op::Addition, Literal(std::int32_t{1}, T("int32")), product, 1));
  auto result = Evaluate(sum);
  ASSERT_TRUE(result.Valid());
  EXPECT_EQ(std::any_cast<std::int32_t>(result.Value()), 7);
  EXPECT_EQ(result.DataType(), T("int32"));
}

// Operands of different types are aligned before the operator runs, and the result carries the
// common type.
TEST_F(Constants, OperandsMeetTheirCommonType) {
  using Op = ast::ArithmeticOperator;
  auto* mixed = Adopt(ast::newArithmeticOperation(arena, Op::Addition, Literal(std::int8_t{1}, T("int8")),
                                                  Literal(std::int32_t{2}, T("int32")), 1));
  auto result = Evaluate(mixed);
  ASSERT_TRUE(result.Valid());
  EXPECT_EQ(result.DataType(), T("int32"));

  const TypeDescriptor* comptime = ostel::typesystem::ComptimeIntegerType();
  // The exact compile-time integer is the common type here: the int32 operand moves to it, and the
  // result is not narrowed back to int32.
  auto* exact = Adopt(ast::newArithmeticOperation(
      arena, Op::Addition, Literal(ComptimeIntegerValue{std::make_shared<const mpz_class>(1)}, comptime),
      Literal(std::int32_t{2}, T("int32")), 1));
  auto precise = Evaluate(exact);
  ASSERT_TRUE(precise.Valid()) << (precise.err ? ostel::support::TextOf(precise.err) : "");
  EXPECT_EQ(precise.DataType(), comptime);
}

// Booleans combine directly, whereas bitsets must also agree in type; equal width is not enough.
TEST_F(Constants, LogicalOperationsOverBooleansAndBitsets) {
  using Op = ast::LogicalOperator;
  auto* both = Adopt(ast::newLogicalOperation(arena, Op::And, Literal(false, T("bool")), Literal(true, T("bool")), 1));
  auto result = Evaluate(both);
  ASSERT_TRUE(result.Valid());
  EXPECT_FALSE(std::any_cast<bool>(result.Value()));

  auto abi = types->Abi();
  auto* first = ostel::typesystem::NewBitsetTypeDescriptor(types->Arena(), "A", 8, DataTypeOrigin::Vorn, abi);
  auto* second = ostel::typesystem::NewBitsetTypeDescriptor(types->Arena(), "B", 8, DataTypeOrigin::Vorn, abi);
  // Establishes that two descriptors of the same width under different names are unequal; without
  // that, the refusal below would have no cause.
  ASSERT_FALSE(first->Equal(second));
  auto* mixed = Adopt(ast::newLogicalOperation(arena, Op::Or, Literal(BitsetValue{{1}, 8}, first),
                                               Literal(BitsetValue{{2}, 8}, second), 1));
  auto refused = Evaluate(mixed);
  EXPECT_FALSE(refused.Valid());
  // The code is checked too, so that a failure for some other reason does not pass as the type
  // refusal.
  EXPECT_EQ(ErrorCode(refused), kInvalidEvaluationDataType);
}

// Covers the case where the operands must not be aligned: the shifted value is 128 bits wide,
// while the count of 70 stays an int32.
TEST_F(Constants, AWideShiftKeepsItsCount) {
  auto* wide = ostel::typesystem::NewWideIntegerTypeDescriptor(types->Arena(), "uint128", 128, false,
                                                              DataTypeOrigin::Vorn, types->Abi());
  auto* shift = Adopt(ast::newLogicalOperation(
      arena, ast::LogicalOperator::Shl, Literal(ComptimeIntegerValue{std::make_shared<const mpz_class>(1)}, wide),
      Literal(std::int32_t{70}, T("int32")), 1));
  auto result = Evaluate(shift);
  // Aligning the count would have turned it into a 128-bit value; the evaluation stays typed by
  // the wide operand whatever compile-time evaluation makes of it.
  if (result.Valid()) EXPECT_EQ(result.DataType(), wide);
  // Holds for success as well, since ErrorCode gives 0 then. The test leaves open whether the
  // shift can be computed and excludes only a complaint about operand types.
  EXPECT_NE(ErrorCode(result), kInvalidEvaluationDataType);
}

// In post-order the literal 1 is pushed first, then the memory operation sets the error. The
// literal 2 and the addition are still walked but must leave the stack alone.
TEST_F(Constants, AMemoryOperationStopsTheEvaluation) {
  auto* address = ast::newMemoryOperation(arena, ast::MemoryOperator::AddressOf, Literal(std::int64_t{1}, T("int64")), 1);
  auto* sum = Adopt(ast::newArithmeticOperation(arena, ast::ArithmeticOperator::Addition, address,
                                                Literal(std::int64_t{2}, T("int64")), 1));
  auto result = Evaluate(sum);
  EXPECT_EQ(ErrorCode(result), kUnrecognizedExpressionKind);
  // The steps after the error did nothing: only the literal below the memory operation was pushed.
  EXPECT_EQ(result.stack.size(), 1u);
}

// In int8, 127 + 1 wraps to -128. The result must still be valid, and nothing may reach the unit's
// diagnostics.
TEST_F(Constants, AWrappingAdditionsWarningIsDropped) {
  auto* wraps = Adopt(ast::newArithmeticOperation(arena, ast::ArithmeticOperator::Addition,
                                                  Literal(std::int8_t{127}, T("int8")),
                                                  Literal(std::int8_t{1}, T("int8")), 1));
  // The configuration is not part of the fixture, so a change would carry over into later tests.
  // It is restored before the assertions because a failing ASSERT returns from the test at once.
  auto saved = evaluation::CurrentEvaluationConfiguration();
  evaluation::EvaluationConfiguration unchecked;
  evaluation::SetEvaluationConfiguration(unchecked);
  auto result = Evaluate(wraps);
  evaluation::SetEvaluationConfiguration(saved);
  ASSERT_TRUE(result.Valid()) << (result.err ? ostel::support::TextOf(result.err) : "");
  EXPECT_EQ(std::any_cast<std::int8_t>(result.Value()), -128);
  EXPECT_THAT(unit.Codes(), IsEmpty());
}

// The counterpart of the wrapping addition: a warning raised by a comparison does reach the
// handler, and the result stays valid.
TEST_F(Constants, AComparisonsWarningIsReported) {
  auto* compare = Adopt(ast::newComparisonOperation(arena, ast::ComparisonOperator::Less,
                                                    Literal(std::nan(""), T("float64")), Literal(1.0, T("float64")), 1));
  auto saved = evaluation::CurrentEvaluationConfiguration();
  evaluation::EvaluationConfiguration warnings;
  // With this option a NaN operand gives a warning instead of ending the evaluation, so there is a
  // result to examine.
  warnings.TreatNaNAsWarning = true;
  evaluation::SetEvaluationConfiguration(warnings);
  auto result = Evaluate(compare);
  evaluation::SetEvaluationConfiguration(saved);
  ASSERT_TRUE(result.Valid()) << (result.err ? ostel::support::TextOf(result.err) : "");
  // A NaN is not less than any number, so the comparison folds to false.
  EXPECT_FALSE(std::any_cast<bool>(result.Value()));
  EXPECT_EQ(unit.Codes().size(), 1u) << "the warning reaches the unit's diagnostics";
}

// The name is declared nowhere in the unit. An entry is pushed all the same, which keeps the stack
// depth right for an operator above, but its empty value makes the result invalid even though the
// stack holds exactly one entry.
TEST_F(Constants, AnIdentifierWithoutAConstantPushesNoValue) {
  auto* use = Adopt(ast::newIdentifierUse(arena, "missing", ast::IdentifierKind::Constant, ast::UsageMode::Read, {}, ast::LiteralSign::NoSign, 1));
  auto result = Evaluate(use);
  ASSERT_EQ(result.stack.size(), 1u);
  EXPECT_FALSE(result.stack.front().value.has_value());
  EXPECT_FALSE(result.Valid());
}

// Popping from an empty stack is treated as an internal error and not stored in the result, unlike
// a fault in the expression. The root block only supplies the node whose kind the message names.
TEST_F(Constants, PoppingAnEmptyStackIsInternalError5015) {
  calculationResult result(unit.Handler(), types);
  EXPECT_EQ(InternalErrorOf([&] { result.Pop(unit.Root()); }), 5015);
}

}  // namespace
}  // namespace vorn::analyzer
