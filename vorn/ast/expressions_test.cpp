/*
 * Builds expression nodes in a NodeArena and checks how they are constructed, linked to a parent,
 * printed, valued and typed. Invalid construction is observed as a raised failure code, while a
 * bad edit of children comes back as an error from the call. Values and constancy can be asked of
 * a detached node, but a literal finds its type only through the registry of the block above it,
 * so the typing tests attach a node to a TestBlock before asking for its DataType. An expression
 * whose operands don't fit is expected to answer the unknown type and not to raise.
 */
#include "vorn/ast/expressions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

namespace ts = ostel::typesystem;
using testing::CodeOf;
using testing::RaisedFailure;

// The sign is an argument of its own, so the text holds digits only. Callers that need a negative
// number build the literal themselves with LiteralSign::NegativeSign.
Expression* Number(NodeArena& arena, const char* text) {
  return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, 0);
}

TEST(Operations, ConstructorsRefuseOperatorsOutsideTheirSet) {
  NodeArena arena;
  auto* x = Number(arena, "1");
  struct Case {
    // The constructor call is wrapped in a function so that it runs inside RaisedFailure. Called
    // while the table is being built, the failure would escape before there was anything to
    // compare.
    std::function<void()> make;
    ostel::errors::Failure want;
  };
  // Odd and Negate take one operand and Addition takes two, so each is refused by the constructor
  // of the other arity. The numeric casts produce values the constructors don't accept. Selection
  // operator 3 is tried with a payload and without one, and both give the operator failure, so the
  // operator is judged before the payload; a valid Index with no payload then gets the payload
  // failure. The DotProduct row expects 0 and shows that an accepted operator raises nothing.
  Case cases[] = {
      {[&] { newArithmeticOperation(arena, ArithmeticOperator::Odd, x, x, 0); }, kUnrecognizedArithmeticOperation},
      {[&] { newArithmeticOperation(arena, ArithmeticOperator::Negate, x, x, 0); }, kUnrecognizedArithmeticOperation},
      {[&] { newUnaryArithmeticOperation(arena, ArithmeticOperator::Addition, x, 0); },
       kUnrecognizedUnaryArithmeticOperation},
      {[&] { newComparisonOperation(arena, static_cast<ComparisonOperator>(7), x, x, 0); },
       kUnrecognizedComparisonOperation},
      {[&] { newLogicalOperation(arena, LogicalOperator::Not, x, x, 0); }, kUnrecognizedLogicalOperation},
      {[&] { newUnaryLogicalOperation(arena, LogicalOperator::And, x, 0); }, kUnrecognizedUnaryLogicalOperation},
      {[&] { newMemoryOperation(arena, MemoryOperator::Allocate, x, 0); }, kUnrecognizedMemoryOperation},
      {[&] { newConversionOperation(arena, static_cast<ConversionOperator>(1), x, x, 0); },
       kUnrecognizedConversionOperation},
      {[&] { newSelectionOperation(arena, static_cast<SelectionOperator>(3), x, newFieldPayload(arena, "f", 0), 0); },
       kUnrecognizedSelectionOperation},
      {[&] { newSelectionOperation(arena, static_cast<SelectionOperator>(3), x, nullptr, 0); },
       kUnrecognizedSelectionOperation},
      {[&] { newSelectionOperation(arena, SelectionOperator::Index, x, nullptr, 0); }, kSelectionRequiresPayload},
      {[&] { newArithmeticOperation(arena, ArithmeticOperator::DotProduct, x, x, 0); }, 0},
  };
  // The row index is streamed into the message because the rows have no names of their own.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(RaisedFailure(cases[i].make), cases[i].want) << i;
}

TEST(Operations, RecordRequirementsAndPrintTheirOperator) {
  NodeArena arena;
  auto* x = Number(arena, "1");
  // The demand on the operands follows the operator: membership needs ordinal operands, while
  // equality needs only types that can be compared for equality.
  EXPECT_EQ(newComparisonOperation(arena, ComparisonOperator::In, x, x, 0)->Requirements(),
            ts::DataTypeCapability::Ordinal);
  EXPECT_EQ(newComparisonOperation(arena, ComparisonOperator::Equal, x, x, 0)->Requirements(),
            ts::DataTypeCapability::Equality);
  EXPECT_EQ(newArithmeticOperation(arena, ArithmeticOperator::DotProduct, x, x, 0)->String(), "dot product");
  auto* slice = newSelectionOperation(arena, SelectionOperator::Slice, x,
                                      newRangePayload(arena, Number(arena, "1"), Number(arena, "2"), 0), 0);
  EXPECT_EQ(slice->String(), "slice");
  // The two children are the sliced value and the range payload. The bounds belong to the payload
  // and aren't counted here, which is why a list of three is a mismatch on the next check.
  EXPECT_EQ(slice->Children().size(), 2u);
  EXPECT_EQ(CodeOf(slice->SetChildren({x, x, x})), kChildCountMismatch);
}

// Constructing an operation sets the parent link of what it is given, and this covers a
// selection's payload as well as its value.
TEST(Operations, OperandsBelongToTheOperation) {
  NodeArena arena;
  auto* left = Number(arena, "1");
  auto* right = Number(arena, "2");
  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, left, right, 0);
  EXPECT_EQ(left->Parent(), sum);
  // An index outside the operands answers null on both sides, below zero and at the count, so
  // callers can probe without checking the range first.
  EXPECT_EQ(sum->OperandAt(-1), nullptr);
  EXPECT_EQ(sum->OperandAt(2), nullptr);
  auto* payload = newFieldPayload(arena, "f", 0);
  auto* value = Number(arena, "3");
  auto* field = newSelectionOperation(arena, SelectionOperator::Field, value, payload, 0);
  EXPECT_EQ(value->Parent(), field);
  EXPECT_EQ(payload->Parent(), field);
}

// The shared core stores operator, operands and requirements but has no behaviour of its own for
// visiting or typing, so both calls raise. It also takes a single operand for Addition without
// complaint: the core doesn't check arity.
TEST(Operations, ABareCoreIsNeitherVisitedNorTyped) {
  NodeArena arena;
  auto* core = newOperation<ArithmeticOperator>(arena, NodeKind::ArithmeticOperation, ArithmeticOperator::Addition,
                                                {Number(arena, "1")}, ts::DataTypeCapability::Numeric,
                                                OperatorCategory::Arithmetic, 0);
  testing::RecordingVisitor visitor;
  EXPECT_EQ(RaisedFailure([&] { core->Accept(visitor); }), kMissingAcceptImplementation);
  EXPECT_EQ(RaisedFailure([&] { core->DataType(); }), kMissingDataTypeImplementation);
}

// Operations hold one or two operands in place and a longer list elsewhere: both forms keep the
// order, the parent links and a replacement where it stands.
TEST(Operations, OperandListsOfEveryLengthKeepOrderAndLinks) {
  // Counts 1 and 2 stay within the in-place form, 3 is the first length past it, and 0 covers the
  // empty list.
  for (std::size_t count : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(count);
    NodeArena arena;
    std::vector<Expression*> operands;
    for (std::size_t i = 0; i < count; ++i) operands.push_back(Number(arena, std::to_string(i).c_str()));
    auto* core = newOperation<ArithmeticOperator>(arena, NodeKind::ArithmeticOperation, ArithmeticOperator::Addition,
                                                  operands, ts::DataTypeCapability::Numeric,
                                                  OperatorCategory::Arithmetic, 0);
    ASSERT_EQ(core->Operands().size(), count);
    // The four-iterator form of std::equal also compares the lengths, so a missing or extra
    // operand fails here as a reordered one does.
    EXPECT_TRUE(std::equal(core->Operands().begin(), core->Operands().end(), operands.begin(), operands.end()));
    for (auto* operand : operands) EXPECT_EQ(operand->Parent(), core);
    // With 3 operands the valid indices are 0 to 2, so asking for 3 must give null in the longer
    // form too.
    EXPECT_EQ(core->OperandAt(static_cast<std::int64_t>(count)), nullptr);
    // An empty list has no last operand, and calling back() on it would be undefined, so the
    // replacement steps are skipped.
    if (count == 0) continue;
    auto* replacement = Number(arena, "9");
    // A null result means success. The last operand is the one replaced, so for a count of 3 the
    // new node must appear at index 2 with the first two untouched.
    ASSERT_EQ(core->ReplaceChild(operands.back(), replacement), nullptr);
    EXPECT_EQ(core->OperandAt(static_cast<std::int64_t>(count) - 1), replacement);
    EXPECT_EQ(replacement->Parent(), core);
    // The replaced node must lose its parent link; otherwise it would still point to an operation
    // that no longer holds it.
    EXPECT_EQ(operands.back()->Parent(), nullptr);
    std::vector<Node*> listed;
    core->AppendChildren(listed);
    ASSERT_EQ(listed.size(), count);
    // The bound i + 1 < count stops before the last slot, which now holds the replacement and is
    // compared separately.
    for (std::size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(listed[i], operands[i]);
    EXPECT_EQ(listed.back(), replacement);
  }
}

TEST(Operations, Constancy) {
  NodeArena arena;
  // A use of a type name isn't constant by itself, yet a cast of a constant to it is. The
  // conversion's constancy therefore depends on the converted value and not on the target.
  auto* type = newIdentifierUse(arena, "T", IdentifierKind::DataType, UsageMode::Read | UsageMode::Right, {},
                                LiteralSign::NoSign, 0);
  EXPECT_FALSE(type->IsConstant());
  EXPECT_TRUE(newConversionOperation(arena, ConversionOperator::Cast, Number(arena, "1"), type, 0)->IsConstant());
  auto* variable = newIdentifierUse(arena, "v", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  EXPECT_FALSE(newConversionOperation(arena, ConversionOperator::Cast, variable, type, 0)->IsConstant());
  EXPECT_TRUE(
      newComparisonOperation(arena, ComparisonOperator::Less, Number(arena, "1"), Number(arena, "2"), 0)->IsConstant());
  // The indexed value is the constant 1, so the variable inside the payload alone makes the
  // selection non-constant.
  auto* index = newIndexPayload(arena, {variable}, 0);
  EXPECT_FALSE(newSelectionOperation(arena, SelectionOperator::Index, Number(arena, "1"), index, 0)->IsConstant());
}

// ---- Literals ----------------------------------------------------------------------------------

std::string TypeName(const std::any& value) {
  if (!value.has_value()) return "none";
  const auto& t = value.type();
  if (t == typeid(std::int32_t)) return "int32";
  if (t == typeid(std::uint32_t)) return "uint32";
  if (t == typeid(std::int64_t)) return "int64";
  if (t == typeid(std::uint64_t)) return "uint64";
  if (t == typeid(double)) return "float64";
  if (t == typeid(std::string)) return "string";
  if (t == typeid(ts::ComptimeIntegerValue)) return "comptime";
  return "other";
}

TEST(Literals, ValueDerivation) {
  // The settled field is the hint expected once the value has been read, which differs from the
  // given one only where the literal started with NoHint.
  struct Case {
    const char* text;
    LiteralHint hint;
    LiteralSign sign;
    const char* type;
    const char* value;
    LiteralHint settled;
  };
  const LiteralSign none = LiteralSign::NoSign;
  const LiteralSign minus = LiteralSign::NegativeSign;
  // Unsigned integer texts take the first fit of int32, uint32, int64, uint64 and then comptime:
  // 2147483647 is int32, one more is uint32, 4294967296 is int64, and 18446744073709551616 passes
  // uint64. Under a minus the unsigned types drop out, so 2147483648 becomes the int32 minimum and
  // 2147483649 goes to int64. The magnitude 9223372036854775808 under a minus gives a comptime
  // value. Without a hint the text is read as integer, float, single character or string: the two
  // bytes c3 a9 form one code point, 233.
  Case cases[] = {
      {"2147483647", LiteralHint::Integer, none, "int32", "2147483647", LiteralHint::Integer},
      {"2147483648", LiteralHint::Integer, none, "uint32", "2147483648", LiteralHint::Integer},
      {"4294967296", LiteralHint::Integer, none, "int64", "4294967296", LiteralHint::Integer},
      {"18446744073709551615", LiteralHint::Integer, none, "uint64", "18446744073709551615", LiteralHint::Integer},
      {"18446744073709551616", LiteralHint::Integer, none, "comptime", "18446744073709551616", LiteralHint::Integer},
      {"2147483648", LiteralHint::Integer, minus, "int32", "-2147483648", LiteralHint::Integer},
      {"2147483649", LiteralHint::Integer, minus, "int64", "-2147483649", LiteralHint::Integer},
      {"9223372036854775808", LiteralHint::Integer, minus, "comptime", "-9223372036854775808", LiteralHint::Integer},
      {"1x", LiteralHint::Integer, none, "none", "", LiteralHint::Integer},
      {"1.5", LiteralHint::FloatingPoint, minus, "float64", "-1.5", LiteralHint::FloatingPoint},
      {"12", LiteralHint::NoHint, none, "int32", "12", LiteralHint::Integer},
      {"1.5", LiteralHint::NoHint, none, "float64", "1.5", LiteralHint::FloatingPoint},
      {"x", LiteralHint::NoHint, none, "int32", "120", LiteralHint::Unicode},
      {"\xc3\xa9", LiteralHint::NoHint, none, "int32", "233", LiteralHint::Unicode},
      {"xy", LiteralHint::NoHint, none, "string", "xy", LiteralHint::String},
      {"", LiteralHint::Unicode, none, "none", "", LiteralHint::Unicode},
      {"nil", LiteralHint::Nil, none, "uint64", "0", LiteralHint::Nil},
      {"a+", LiteralHint::Regex, none, "string", "a+", LiteralHint::Regex},
      {"0b1x", LiteralHint::MaskedPattern, none, "none", "", LiteralHint::MaskedPattern},
  };
  for (const auto& c : cases) {
    NodeArena arena;
    auto* literal = newLiteralUse(arena, c.text, c.hint, c.sign, 0);
    // The value is read before the hint is compared. Text that doesn't fit its hint, such as 1x as
    // an integer, gives an empty value and no failure, and ValueString turns that into empty text.
    const std::any& value = literal->Value();
    EXPECT_EQ(TypeName(value), c.type) << c.text;
    EXPECT_EQ(ValueString(value), c.value) << c.text;
    EXPECT_EQ(literal->Hint(), c.settled) << c.text;
  }
}

// A floating-point literal holds the double nearest to its text however it is written: short
// plain decimals, long ones and other forms all agree with the general reading.
TEST(Literals, FloatingPointTextsReadAsTheNearestDouble) {
  // The texts vary in digit count, leading zeros and exponent form. 9007199254740993.0 is 2 to the
  // 53rd plus 1, which no double can hold: it lies midway between two neighbours and must round to
  // the even one, 9007199254740992.
  const char* texts[] = {"1.5",
                         "0.1",
                         "0.0",
                         "3.14159",
                         "2.675",
                         "0.30000000000004",
                         "123456789012.345",
                         "999999999999999.9",
                         "1234567890123456.7",
                         "0.00000000000001",
                         "9007199254740993.0",
                         "1e5",
                         "2.5e-3",
                         "1.",
                         ".5",
                         "7"};
  for (const char* text : texts) {
    NodeArena arena;
    // The negative sign makes each check cover the sign as well, and turns 0.0 into negative zero.
    auto* literal = newLiteralUse(arena, text, LiteralHint::FloatingPoint, LiteralSign::NegativeSign, 0);
    double want = 0;
    const std::string s(text);
    // std::from_chars provides the reference reading. It sees the unsigned text, so the result is
    // negated before the comparison.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), want);
    const std::any& value = literal->Value();
    // The reference counts only when it consumed the whole text. If characters are left over or
    // the number is out of range, the literal must hold no value at all.
    if (ec != std::errc() || end != s.data() + s.size()) {
      EXPECT_FALSE(value.has_value()) << text;
      continue;
    }
    ASSERT_EQ(TypeName(value), "float64") << text;
    const double got = std::any_cast<double>(value);
    const double negated = -want;
    // The comparison is on bytes because == treats 0.0 and -0.0 as equal and would let a lost sign
    // on zero pass.
    EXPECT_EQ(std::memcmp(&got, &negated, sizeof got), 0) << text << ": " << got;
  }
}

TEST(Literals, TypesComeFromTheUnitsRegistry) {
  auto registry = testing::NewRegistry();
  testing::TestBlock root(registry.get(), nullptr, 0);
  NodeArena arena;
  struct Case {
    LiteralUse* literal;
    std::string want;
  };
  // The predefined literals are given no type, so theirs has to come from the C++ type of the
  // value: true gives bool and a std::uint8_t gives uint8. 5000000000 is above the uint32 maximum
  // of 4294967295 and lands on int64.
  Case cases[] = {
      {newLiteralUse(arena, "x", LiteralHint::NoHint, LiteralSign::NoSign, 0), "unicode"},
      {newLiteralUse(arena, "xy", LiteralHint::NoHint, LiteralSign::NoSign, 0), "string"},
      {newLiteralUse(arena, "1.5", LiteralHint::FloatingPoint, LiteralSign::NegativeSign, 0), "float64"},
      {newLiteralUse(arena, "5000000000", LiteralHint::Integer, LiteralSign::NoSign, 0), "int64"},
      {newPredefinedLiteralUse(arena, true, nullptr, 0), "bool"},
      {newPredefinedLiteralUse(arena, std::uint8_t{3}, nullptr, 0), "uint8"},
  };
  for (auto& c : cases) {
    // Asking before there is a parent answers unknown, because no registry can be reached. That
    // answer must not stick: the same literal has to give its real type as soon as it is attached.
    EXPECT_TRUE(c.literal->DataType()->IsUnknown());
    c.literal->SetParent(&root);
    EXPECT_EQ(c.literal->DataType()->String(), c.want);
  }
  auto* nil = newLiteralUse(arena, "nil", LiteralHint::Nil, LiteralSign::NoSign, 0);
  nil->SetParent(&root);
  EXPECT_TRUE(ts::IsNilType(nil->DataType()));
  // The number is above 18446744073709551615, the largest uint64, so no built-in width fits and
  // the type is the comptime integer.
  auto* big = newLiteralUse(arena, "99999999999999999999", LiteralHint::Integer, LiteralSign::NoSign, 0);
  big->SetParent(&root);
  EXPECT_TRUE(ts::IsComptimeIntegerType(big->DataType()));

  // Two registries make two int32 types: each literal takes its own unit's, also when the two are
  // typed one right after the other.
  auto other = testing::NewRegistry();
  testing::TestBlock otherRoot(other.get(), nullptr, 0);
  auto* here = newLiteralUse(arena, "7", LiteralHint::Integer, LiteralSign::NoSign, 0);
  auto* there = newLiteralUse(arena, "7", LiteralHint::Integer, LiteralSign::NoSign, 0);
  here->SetParent(&root);
  there->SetParent(&otherRoot);
  // If both registries shared one int32 descriptor, the two pointer comparisons below would pass
  // whichever registry was used.
  ASSERT_NE(registry->BuiltInDataType("int32"), other->BuiltInDataType("int32"));
  EXPECT_EQ(here->DataType(), registry->BuiltInDataType("int32"));
  EXPECT_EQ(there->DataType(), other->BuiltInDataType("int32"));
}

TEST(Literals, SetValuePlainAndIntegerValue) {
  NodeArena arena;
  auto* minus = newLiteralUse(arena, "1.5", LiteralHint::FloatingPoint, LiteralSign::NegativeSign, 0);
  // Plain joins the sign and the text. String, checked at the end of this test, prints the stored
  // text without the sign, so the two aren't interchangeable.
  EXPECT_EQ(minus->Plain(), "-1.5");

  auto* regex = newLiteralUse(arena, "a+", LiteralHint::Regex, LiteralSign::NoSign, 0);
  // A string put into a regex literal changes neither its hint nor its written text, unlike the
  // integer below, whose hint, text and sign are all rewritten.
  regex->SetValue(std::string("b"), nullptr);
  EXPECT_EQ(regex->Hint(), LiteralHint::Regex);
  EXPECT_EQ(regex->Literal_, "a+");

  auto* integer = newLiteralUse(arena, "7", LiteralHint::Integer, LiteralSign::PositiveSign, 0);
  // The literal starts with a plus sign and the Integer hint. The new value replaces the text with
  // 42 and clears both, so no old sign can be joined to the new digits.
  integer->SetValue(std::int64_t{42}, nullptr);
  EXPECT_EQ(integer->Hint(), LiteralHint::NoHint);
  EXPECT_EQ(integer->Literal_, "42");
  EXPECT_EQ(integer->Sign(), LiteralSign::NoSign);
  // The second half of the pair tells whether the literal could be read as an integer this way;
  // the first is meaningful only when it is true.
  EXPECT_EQ(IntegerLiteralValue(integer), std::make_pair(std::int64_t{42}, true));

  // 3000000000 exceeds the int32 maximum but fits in uint32, so it is held unsigned, and
  // IntegerLiteralValue reports failure for it.
  auto* unsignedValue = newLiteralUse(arena, "3000000000", LiteralHint::Integer, LiteralSign::NoSign, 0);
  EXPECT_FALSE(IntegerLiteralValue(unsignedValue).second);
  EXPECT_EQ(minus->String(), "use(kind=literal use,value=1.5,type=unknown)");
}

// A literal that becomes a computed value carries the value's own text, whether the text it was
// written with already reads as that value or not.
TEST(Literals, APredefinedValueBringsItsOwnText) {
  struct Case {
    const char* text;
    LiteralHint hint;
    LiteralSign sign;
    std::any value;
    const char* want;
  };
  const LiteralSign none = LiteralSign::NoSign;
  const LiteralHint integer = LiteralHint::Integer;
  // The rows pair written text with values that agree, differ only in spelling, or differ
  // outright. 007 must become 7, a minus must go when the value is a positive 5, and 300 with the
  // uint8 value 44 must print 44, which is 300 less 256. A value need not be a number of the same
  // kind: 1 replaced by true prints true.
  const Case cases[] = {
      {"5", integer, none, std::int64_t{5}, "5"},
      {"0", integer, none, std::int64_t{0}, "0"},
      {"007", integer, none, std::int64_t{7}, "7"},
      {"00", integer, none, std::int32_t{0}, "0"},
      {"7", integer, none, std::int64_t{8}, "8"},
      {"5", integer, LiteralSign::NegativeSign, std::int64_t{-5}, "-5"},
      {"5", integer, LiteralSign::NegativeSign, std::int32_t{5}, "5"},
      {"5", integer, LiteralSign::PositiveSign, std::int64_t{5}, "5"},
      {"2147483648", integer, none, std::uint32_t{2147483648u}, "2147483648"},
      {"18446744073709551615", integer, none, std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"99999999999999999999", integer, none, std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"300", integer, none, std::uint8_t{44}, "44"},
      {"1", integer, none, true, "true"},
      {"x", LiteralHint::Unicode, none, std::int32_t{120}, "120"},
      {"1.5", LiteralHint::FloatingPoint, none, std::int64_t{1}, "1"},
  };
  for (const auto& c : cases) {
    NodeArena arena;
    auto* literal = newLiteralUse(arena, c.text, c.hint, c.sign, 0);
    // Reading the value first makes the literal derive one from its written text, so the test also
    // shows that a value already derived doesn't survive the replacement.
    literal->Value();
    literal->SetPredefinedValue(c.value, nullptr);
    EXPECT_EQ(literal->Literal_, c.want) << c.text;
    EXPECT_EQ(literal->Plain(), c.want) << c.text;
    EXPECT_EQ(ValueString(literal->Value()), c.want) << c.text;
    // Even a literal written with the Unicode or FloatingPoint hint ends with NoHint, since its
    // text is no longer what that hint described.
    EXPECT_EQ(literal->Hint(), LiteralHint::NoHint) << c.text;
  }
}

TEST(Aggregates, NamesAndConstancy) {
  NodeArena arena;
  // One name is given for three elements. The list is padded with empty names to the element
  // count, and a single real name is enough for the literal to count as named.
  auto* named = newAggregateLiteralExpression(arena, {Number(arena, "1"), Number(arena, "2"), Number(arena, "3")},
                                              {"a"}, 0);
  EXPECT_EQ(named->FieldNames(), (std::vector<std::string>{"a", "", ""}));
  EXPECT_TRUE(named->IsFieldNamed());
  EXPECT_TRUE(named->IsConstant());
  EXPECT_EQ(named->Category(), OperatorCategory::Contextual);
  // A null element is a gap. It keeps its place among the elements but isn't listed as a child,
  // and it makes the literal non-constant.
  auto* gap = newAggregateLiteralExpression(arena, {Number(arena, "1"), nullptr}, {}, 0);
  EXPECT_FALSE(gap->IsFieldNamed());
  EXPECT_FALSE(gap->IsConstant());
  EXPECT_EQ(gap->Children().size(), 1u);
  // Clearing the resolved type gives the unknown type and not a null pointer, so callers can ask
  // the result without a null check.
  gap->SetResolvedDataType(nullptr);
  EXPECT_TRUE(gap->DataType()->IsUnknown());
}

TEST(Aggregates, ReplacingAnElementKeepsEveryNameInPlace) {
  NodeArena arena;
  auto* one = Number(arena, "1");
  auto* three = Number(arena, "3");
  auto* literal = newAggregateLiteralExpression(arena, {one, nullptr, three}, {"a", "b", "c"}, 0);
  auto* four = Number(arena, "4");
  // The returned error is empty on success, so a false result is the good outcome here.
  ASSERT_FALSE(literal->ReplaceChild(three, four));
  EXPECT_EQ(literal->Elements(), (std::vector<Expression*>{one, nullptr, four}));
  EXPECT_EQ(literal->FieldNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(four->Parent(), literal);
  EXPECT_EQ(three->Parent(), nullptr);

  auto* five = Number(arena, "5");
  auto* six = Number(arena, "6");
  // The list of children has no gaps, so two nodes are dealt out to the non-null slots in order:
  // five goes to index 0, six to index 2, and the gap stays at index 1 with its name b.
  ASSERT_FALSE(literal->SetChildren({five, six}));
  EXPECT_EQ(literal->Elements(), (std::vector<Expression*>{five, nullptr, six}));
  EXPECT_EQ(literal->FieldNames(), (std::vector<std::string>{"a", "b", "c"}));
  // One node for two filled slots is refused, since the count must match the children and not the
  // three element slots.
  EXPECT_TRUE(literal->SetChildren({five}));
}

TEST(Allocations, CountAndOwnerAreNoChildren) {
  NodeArena arena;
  auto* type = newIdentifierUse(arena, "T", IdentifierKind::DataType, UsageMode::Read | UsageMode::Right, {},
                                LiteralSign::NoSign, 0);
  auto* count = Number(arena, "4");
  auto* owner = newIdentifierUse(arena, "o", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  auto* allocation = newAllocationExpression(arena, type, count, owner, false, 0);
  // Only the type is listed as a child. The count and the owner still get a parent link, so
  // walking up from them works although walking down the children doesn't reach them.
  EXPECT_EQ(allocation->Children(), std::vector<Node*>{type});
  EXPECT_EQ(count->Parent(), allocation);
  EXPECT_EQ(owner->Parent(), allocation);
  EXPECT_EQ(allocation->String(), "allocate");

  // A statement can't serve as a count. The refusal must leave the old count in place, which the
  // next check confirms.
  EXPECT_EQ(CodeOf(allocation->ReplaceChild(count, newCompoundStatement(arena, {}, 0, 0))), kIncompatibleChildTypes);
  EXPECT_EQ(allocation->Count(), count);
  auto* larger = Number(arena, "8");
  // The count can be replaced although it isn't listed as a child, and the parent links move with
  // it from the old node to the new one.
  ASSERT_EQ(CodeOf(allocation->ReplaceChild(count, larger)), 0);
  EXPECT_EQ(allocation->Count(), larger);
  EXPECT_EQ(count->Parent(), nullptr);
  EXPECT_EQ(larger->Parent(), allocation);
  // The owner has a parent link too, but ReplaceChild doesn't know it as a replaceable node, so
  // even a valid expression is turned down.
  EXPECT_EQ(CodeOf(allocation->ReplaceChild(owner, Number(arena, "1"))), kUnrecognizedChildNode);
}

TEST(SetConstructors, ConstancyAndChildren) {
  NodeArena arena;
  auto* variable = newIdentifierUse(arena, "x", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  // The variable upper bound of the range is enough to make the whole constructor non-constant,
  // although the other element is a plain number.
  auto* open = newSetConstructorExpression(
      arena,
      {newSetValueElement(arena, Number(arena, "1"), 0), newSetRangeElement(arena, Number(arena, "2"), variable, 0, 1)},
      0);
  EXPECT_FALSE(open->IsConstant());
  auto* closed = newSetConstructorExpression(
      arena,
      {newSetValueElement(arena, Number(arena, "1"), 0),
       newSetRangeElement(arena, Number(arena, "2"), Number(arena, "4"), 0, 1)},
      0);
  EXPECT_TRUE(closed->IsConstant());
  // With no elements there is nothing that varies, so the empty set counts as constant.
  auto* empty = newSetConstructorExpression(arena, {}, 0);
  EXPECT_TRUE(empty->IsConstant());
  EXPECT_TRUE(empty->Children().empty());
  EXPECT_EQ(empty->Category(), OperatorCategory::Contextual);

  // An element without a value has no child slot: an empty list suits it, and a list of one is a
  // mismatch instead of filling the gap.
  auto* bare = newSetValueElement(arena, nullptr, 0);
  EXPECT_EQ(CodeOf(bare->SetChildren({})), 0);
  EXPECT_EQ(CodeOf(bare->SetChildren({Number(arena, "1")})), kChildCountMismatch);
  // The auto variable is a copy of the list, so clearing it must leave the set constructor with
  // its two elements.
  auto elements = closed->Elements();
  elements.clear();
  EXPECT_EQ(closed->Elements().size(), 2u);
}

TEST(IdentifierUses, PrintAndRefuseAKindWithoutKnownBits) {
  NodeArena arena;
  auto* call = newIdentifierUse(arena, "f", IdentifierKind::Function, UsageMode::Read | UsageMode::Right, {},
                                LiteralSign::NoSign, 0);
  EXPECT_EQ(call->String(), "use(kind=function,name=f,mode=read|right)");
  EXPECT_TRUE(call->Children().empty());
  // The value 128 stands for no kind that String can name, so printing raises. Typing the same
  // node doesn't raise and answers unknown.
  auto* odd = newIdentifierUse(arena, "g", static_cast<IdentifierKind>(128), UsageMode::Read, {}, LiteralSign::NoSign, 0);
  EXPECT_EQ(RaisedFailure([&] { (void)odd->String(); }), kUnrecognizedIdentifierKind);
  EXPECT_TRUE(odd->DataType()->IsUnknown());
}

// A call's arguments and its instantiated return type are held apart from the common fields, made
// on first need: each is set and read without disturbing the other or the label kept beside them.
TEST(IdentifierUses, ArgumentsAndInstantiatedTypeKeptApart) {
  NodeArena arena;
  auto registry = testing::NewRegistry();
  const TypeDescriptor* int64 = registry->BuiltInDataType("int64");
  auto* one = Number(arena, "1");
  auto* two = Number(arena, "2");
  auto* call = newIdentifierUse(arena, "f", IdentifierKind::Function, UsageMode::Read | UsageMode::Right, {one, two},
                                LiteralSign::NoSign, 0);
  EXPECT_EQ(call->Arguments(), (std::vector<Expression*>{one, two}));
  EXPECT_EQ(one->Parent(), call);
  // The use has no parent, so its type can come only from this stamp. The typing fixture relies on
  // the same behaviour to make operands of a chosen type.
  call->SetInstantiatedReturnType(int64);
  EXPECT_EQ(call->DataType(), int64);
  auto* three = Number(arena, "3");
  // Replacing an argument must leave the stamped type alone, and clearing the stamp further down
  // must leave the arguments alone.
  ASSERT_EQ(call->SetChildren({three, two}), nullptr);
  EXPECT_EQ(call->Arguments(), (std::vector<Expression*>{three, two}));
  EXPECT_EQ(three->Parent(), call);
  EXPECT_EQ(call->DataType(), int64);
  call->SetInstantiatedReturnType(nullptr);
  // Under no scope owner the name finds nothing: without the stamp the use has no type.
  EXPECT_TRUE(call->DataType()->IsUnknown());
  EXPECT_EQ(call->Arguments(), (std::vector<Expression*>{three, two}));

  auto* plain = newIdentifierUse(arena, "g", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  // Setting no children on a use without arguments succeeds, and later steps must still find the
  // argument list empty.
  ASSERT_EQ(plain->SetChildren({}), nullptr);
  plain->SetLabel("outer");
  // The type is set after the label, so storage made or extended for it must carry the label over.
  plain->SetInstantiatedReturnType(int64);
  EXPECT_TRUE(plain->Arguments().empty());
  EXPECT_EQ(plain->Label(), "outer");
  EXPECT_EQ(plain->DataType(), int64);
}

// ---- Result typing -------------------------------------------------------------------------------

class TypingTest : public ::testing::Test {
 protected:
  TypingTest() : registry(testing::NewRegistry()), root(registry.get(), nullptr, 0) {}

  const TypeDescriptor* BuiltIn(const char* name) { return registry->BuiltInDataType(name); }
  // A non-constant expression of the type.
  Expression* Variable(const TypeDescriptor* type) {
    // The instantiated return type is stamped on the use, so no declaration or name lookup is
    // needed. The same helper supplies the target of casts and allocations, where only the type of
    // the expression matters.
    auto* use = newIdentifierUse(arena, "v", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
    use->SetInstantiatedReturnType(type);
    return use;
  }
  // The type is given explicitly here and not derived from the value, so a test should pass a
  // value whose C++ type agrees with it.
  Expression* Constant(const TypeDescriptor* type, std::any value) {
    return newPredefinedLiteralUse(arena, std::move(value), type, 0);
  }
  // Places the expression under the root block and answers its type's text.
  std::string Typed(Expression* expression) {
    // Attaching comes first because literal operands reach the registry through their chain of
    // parents. A literal asked while detached would answer unknown.
    expression->SetParent(&root);
    return expression->DataType()->String();
  }

  // The order of these members matters. The root block is built from the registry pointer, so the
  // registry must be declared before it, and since destruction runs in reverse, the arena with its
  // nodes goes before the block and the registry they point to.
  std::unique_ptr<ts::TypeRegistry> registry;
  testing::TestBlock root;
  NodeArena arena;
};

// A set type over an element type, for the membership rules.
class TestSetType final : public ts::SetTypeDescriptor {
 public:
  // The element type is only pointed to, so it must outlive the set type.
  explicit TestSetType(const TypeDescriptor* element)
      : SetTypeDescriptor(ts::DataTypeKind::Set, ts::DataTypeOrigin::Vorn), element_(element) {}
  std::int64_t Alignment() const override { return 1; }
  // Two sets over the same element type aren't equal unless they are the same object.
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return 1; }
  std::string String() const override { return "set of " + element_->String(); }
  // The bounds are fixed whatever the element type is: 0 to 7 gives the cardinality of 8. The
  // membership tests depend on the element type and not on this range.
  std::int64_t LowerBound() const override { return 0; }
  std::int64_t UpperBound() const override { return 7; }
  std::int64_t Cardinality() const override { return 8; }
  const TypeDescriptor* ElementType() const override { return element_; }
  std::string SetDataTypeName() const override { return String(); }
  std::string SetName() const override { return {}; }

 private:
  const TypeDescriptor* element_;
};

TEST_F(TypingTest, Arithmetic) {
  auto* int32 = BuiltIn("int32");
  auto* int64 = BuiltIn("int64");
  // A constant operand gives way to a variable one: int32 plus the int64 constant 5 stays int32.
  // Between two variables, or between two constants, the wider type wins, so the next two sums are
  // int64.
  EXPECT_EQ(Typed(newArithmeticOperation(arena, ArithmeticOperator::Addition, Variable(int32),
                                         Constant(int64, std::int64_t{5}), 0)),
            "int32");
  EXPECT_EQ(Typed(newArithmeticOperation(arena, ArithmeticOperator::Addition, Variable(int32), Variable(int64), 0)),
            "int64");
  EXPECT_EQ(Typed(newArithmeticOperation(arena, ArithmeticOperator::Addition, Constant(int32, std::int32_t{1}),
                                         Constant(int64, std::int64_t{2}), 0)),
            "int64");
  auto* part = BuiltIn("stringpart");
  auto* string = BuiltIn("string");
  // Joining two string parts gives a full string, as the result is no longer a piece of one
  // existing text.
  EXPECT_EQ(Typed(newArithmeticOperation(arena, ArithmeticOperator::Addition, Variable(part), Variable(part), 0)),
            "string");
  EXPECT_EQ(Typed(newArithmeticOperation(arena, ArithmeticOperator::Addition, Variable(string), Variable(part), 0)),
            string->String());
  // A bool has no place in a multiplication, and the mismatch shows as the unknown type, not as a
  // failure.
  EXPECT_EQ(Typed(newArithmeticOperation(arena, ArithmeticOperator::Multiplication, Variable(BuiltIn("bool")),
                                         Variable(int32), 0)),
            "unknown");
  // Odd is a question about its operand and answers bool, while Negate keeps the operand's type.
  EXPECT_EQ(Typed(newUnaryArithmeticOperation(arena, ArithmeticOperator::Odd, Variable(int64), 0)), "bool");
  EXPECT_EQ(Typed(newUnaryArithmeticOperation(arena, ArithmeticOperator::Negate, Variable(int64), 0)), "int64");
}

TEST_F(TypingTest, TensorsAndTrackedValues) {
  auto* float64 = BuiltIn("float64");
  auto& types = registry->Arena();
  auto abi = registry->Abi();
  // The extent of 4 is part of the static vector types below. The dynamic vector carries no
  // extent, which lets the dot product test mix the two.
  ts::ArrayDimensionSpecification four;
  four.IndexType = BuiltIn("int64");
  four.Size = 4;
  auto* vector = ts::NewVectorTypeDescriptor(types, "", float64, ts::DataTypeOrigin::Vorn, abi, four);
  auto* bytes = ts::NewVectorTypeDescriptor(types, "", BuiltIn("int8"), ts::DataTypeOrigin::Vorn, abi, four);
  auto* dynamic = ts::NewDynamicVectorTypeDescriptor(types, "", float64, ts::DataTypeOrigin::Vorn, abi);
  auto* tracked = ts::NewTrackedTypeDescriptor(types, float64, ts::DataTypeOrigin::Vorn, abi);
  auto* trackedVector = ts::NewTrackedTypeDescriptor(types, vector, ts::DataTypeOrigin::Vorn, abi);
  // Returns the descriptor and not its text, so that the checks can use Equal, look inside a
  // tracked type or compare pointers.
  auto typed = [&](ArithmeticOperator op, const TypeDescriptor* l, const TypeDescriptor* r) {
    auto* operation = newArithmeticOperation(arena, op, Variable(l), Variable(r), 0);
    operation->SetParent(&root);
    return operation->DataType();
  };
  using Op = ArithmeticOperator;

  // Dot products give the element type, tracked when an operand is tracked.
  EXPECT_TRUE(typed(Op::DotProduct, vector, vector)->Equal(float64));
  EXPECT_TRUE(typed(Op::DotProduct, vector, dynamic)->Equal(float64));
  const TypeDescriptor* trackedDot = typed(Op::DotProduct, trackedVector, vector);
  ASSERT_TRUE(ts::IsTrackedType(trackedDot));
  EXPECT_TRUE(ts::TrackedInnerOf(trackedDot)->Equal(float64));
  // The tracked result is made by the typing rule and carries the UserDefined origin, although the
  // operand types were created with the Vorn origin.
  EXPECT_TRUE(trackedDot->HasOrigin(ts::DataTypeOrigin::UserDefined));
  // Both operands are vectors of the same extent, so it is the int8 element that rules the product
  // out. The pair of plain float64 values after it fails for having no dimensions.
  EXPECT_TRUE(typed(Op::DotProduct, bytes, bytes)->IsUnknown());
  EXPECT_TRUE(typed(Op::DotProduct, float64, float64)->IsUnknown());

  // Tensor arithmetic: sums of equal tensors, scaling, no division.
  EXPECT_TRUE(typed(Op::Addition, vector, vector)->Equal(vector));
  // A vector times a scalar of its element type scales it and keeps the vector type, while
  // Division below is refused even for equal vectors.
  EXPECT_TRUE(typed(Op::Multiplication, vector, float64)->Equal(vector));
  EXPECT_TRUE(typed(Op::Division, vector, vector)->IsUnknown());
  EXPECT_TRUE(typed(Op::Addition, bytes, bytes)->IsUnknown());

  // A tensor and a tracked tensor go through the tracked tensor rule.
  const TypeDescriptor* trackedSum = typed(Op::Addition, vector, trackedVector);
  // This must be an assertion, because the inner type is taken from the result on the next line
  // and is meaningful only for a tracked type.
  ASSERT_TRUE(ts::IsTrackedType(trackedSum));
  EXPECT_TRUE(ts::TrackedInnerOf(trackedSum)->Equal(vector));
  EXPECT_TRUE(typed(Op::Division, trackedVector, vector)->IsUnknown());

  // Tracked scalars: the tracked operand's type, never a remainder.
  EXPECT_EQ(typed(Op::Addition, tracked, tracked), tracked);
  EXPECT_EQ(typed(Op::Multiplication, float64, tracked), tracked);
  EXPECT_TRUE(typed(Op::Modulo, tracked, tracked)->IsUnknown());
  // The value inside the tracked operand is float64, and float32 isn't widened to meet it.
  EXPECT_TRUE(typed(Op::Addition, tracked, BuiltIn("float32"))->IsUnknown());

  // A comparison reads the value halves: the same float type on both sides, tracked or not.
  auto compared = [&](const TypeDescriptor* l, const TypeDescriptor* r) {
    return Typed(newComparisonOperation(arena, ComparisonOperator::Less, Variable(l), Variable(r), 0));
  };
  EXPECT_EQ(compared(tracked, float64), "bool");
  EXPECT_EQ(compared(float64, tracked), "bool");
  EXPECT_EQ(compared(tracked, tracked), "bool");
  EXPECT_EQ(compared(tracked, BuiltIn("float32")), "unknown");
  // Both sides have the same type, but the value inside is a vector, which Less can't order.
  EXPECT_EQ(compared(trackedVector, trackedVector), "unknown");
}

TEST_F(TypingTest, ComparisonAndMembership) {
  auto* color = ts::NewEnumTypeDescriptor(registry->Arena(), "Color", {"red", "green"}, nullptr,
                                          ts::DataTypeOrigin::UserDefined, registry->Abi());
  // The set type is made in the registry's arena, next to the enum it points to, so the two live
  // equally long.
  auto* colors = registry->Arena().Make<TestSetType>(color);
  // Membership is judged by the left operand against the element type of the set on the right. A
  // Color fits; a float64 against the same set gives unknown.
  EXPECT_EQ(Typed(newComparisonOperation(arena, ComparisonOperator::In, Variable(color), Variable(colors), 0)), "bool");
  EXPECT_EQ(
      Typed(newComparisonOperation(arena, ComparisonOperator::In, Variable(BuiltIn("float64")), Variable(colors), 0)),
      "unknown");
  // The operands of a comparison need not share one type: a string compares with a string part,
  // and an int8 with an int64.
  EXPECT_EQ(Typed(newComparisonOperation(arena, ComparisonOperator::Less, Variable(BuiltIn("string")),
                                         Variable(BuiltIn("stringpart")), 0)),
            "bool");
  EXPECT_EQ(Typed(newComparisonOperation(arena, ComparisonOperator::Equal, Variable(BuiltIn("int8")),
                                         Variable(BuiltIn("int64")), 0)),
            "bool");
}

TEST_F(TypingTest, LogicalAndShifts) {
  // A shift takes the type of the value being shifted. The int64 count doesn't widen the int16,
  // unlike the operands of an addition.
  EXPECT_EQ(Typed(newLogicalOperation(arena, LogicalOperator::Shl, Variable(BuiltIn("int16")),
                                      Variable(BuiltIn("int64")), 0)),
            "int16");
  // And serves both readings: two bools give a bool, and two uint8 values give a uint8.
  EXPECT_EQ(Typed(newLogicalOperation(arena, LogicalOperator::And, Variable(BuiltIn("bool")),
                                      Variable(BuiltIn("bool")), 0)),
            "bool");
  EXPECT_EQ(Typed(newLogicalOperation(arena, LogicalOperator::And, Variable(BuiltIn("uint8")),
                                      Variable(BuiltIn("uint8")), 0)),
            "uint8");
  EXPECT_EQ(Typed(newUnaryLogicalOperation(arena, LogicalOperator::Not, Variable(BuiltIn("bool")), 0)), "bool");
}

TEST_F(TypingTest, MemoryAndConversion) {
  auto* record = BuiltIn("int32");
  // The pointer type found here is used again as an operand, so taking the address of an int32 and
  // dereferencing it must lead back to int32. Dereferencing the int32 itself gives unknown.
  auto* address = newMemoryOperation(arena, MemoryOperator::AddressOf, Variable(record), 0);
  address->SetParent(&root);
  const TypeDescriptor* pointer = address->DataType();
  ASSERT_TRUE(pointer->IsPointer());
  EXPECT_TRUE(pointer->HasOrigin(ts::DataTypeOrigin::Vorn));
  EXPECT_EQ(Typed(newMemoryOperation(arena, MemoryOperator::Dereference, Variable(pointer), 0)), "int32");
  EXPECT_EQ(Typed(newMemoryOperation(arena, MemoryOperator::Dereference, Variable(record), 0)), "unknown");
  EXPECT_EQ(Typed(newConversionOperation(arena, ConversionOperator::Cast, Variable(record), Variable(BuiltIn("int8")),
                                         0)),
            "int8");
  // An operand of unknown type makes the conversion unknown even though the target type is clear,
  // so an earlier typing problem isn't hidden by a cast.
  EXPECT_EQ(Typed(newConversionOperation(arena, ConversionOperator::Cast, Variable(ts::UnknownType()),
                                         Variable(BuiltIn("int8")), 0)),
            "unknown");
}

TEST_F(TypingTest, Indexing) {
  auto* int32 = BuiltIn("int32");
  // The two sizes differ, 3 and 4, so that the checks below can tell which dimension remains after
  // one index.
  std::vector<ts::ArrayDimensionSpecification> dimensions(2);
  dimensions[0].IndexType = int32;
  dimensions[0].LowerBound = 1;
  dimensions[0].Size = 3;
  dimensions[1].IndexType = int32;
  dimensions[1].Size = 4;
  auto* matrix = ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), "", BuiltIn("float64"), false,
                                                          ts::DataTypeOrigin::Vorn, registry->Abi(), dimensions);
  // Builds a selection with the given number of indices. The index is the constant 1 throughout,
  // so the results differ only by the operand type and the count.
  auto index = [&](const TypeDescriptor* type, int count) {
    std::vector<Expression*> indices;
    for (int i = 0; i < count; ++i) indices.push_back(Number(arena, "1"));
    return newSelectionOperation(arena, SelectionOperator::Index, Variable(type), newIndexPayload(arena, indices, 0),
                                 0);
  };
  // One index consumes the leading dimension, so what remains is an array of one dimension with
  // the size 4 of the second. Two indices reach the float64 element, and a third has no dimension
  // left to apply to.
  auto* row = index(matrix, 1);
  row->SetParent(&root);
  const auto* rowType = ts::AsInterface<ts::ArrayTypeDescriptor>(row->DataType());
  ASSERT_NE(rowType, nullptr);
  EXPECT_EQ(rowType->DimensionCount(), 1);
  EXPECT_EQ(rowType->DimensionSize(0), 4);
  EXPECT_EQ(Typed(index(matrix, 2)), "float64");
  EXPECT_EQ(Typed(index(matrix, 3)), "unknown");
  // A string behaves as having one dimension whose elements are characters.
  EXPECT_EQ(Typed(index(BuiltIn("string"), 1)), "unicode");
  EXPECT_EQ(Typed(index(BuiltIn("string"), 2)), "unknown");

  auto* dynamicMatrix = ts::NewDynamicMatrixTypeDescriptor(registry->Arena(), "", BuiltIn("float32"),
                                                           ts::DataTypeOrigin::Vorn, registry->Abi());
  auto* dynamicVector = ts::NewDynamicVectorTypeDescriptor(registry->Arena(), "", BuiltIn("float32"),
                                                           ts::DataTypeOrigin::Vorn, registry->Abi());
  // The dynamic types have no sizes to compare, but their number of dimensions still limits the
  // indices: two suit a matrix and are too many for a vector.
  EXPECT_EQ(Typed(index(dynamicMatrix, 2)), "float32");
  EXPECT_EQ(Typed(index(dynamicVector, 2)), "unknown");
  EXPECT_EQ(Typed(index(dynamicMatrix, 3)), "unknown");

  auto* range = newRangePayload(arena, Number(arena, "1"), Number(arena, "2"), 0);
  // Clearing the range's type leaves unknown and not null, and the slice over a string that uses
  // this range is unknown as well.
  range->SetResolvedDataType(nullptr);
  EXPECT_TRUE(range->ResolvedDataType()->IsUnknown());
  EXPECT_EQ(Typed(newSelectionOperation(arena, SelectionOperator::Slice, Variable(BuiltIn("string")), range, 0)),
            "unknown");
}

TEST_F(TypingTest, Allocation) {
  // The count and the owner are optional and may both be null. Allocating an ordinary type such as
  // int64 gives a pointer.
  auto* allocation = newAllocationExpression(arena, Variable(BuiltIn("int64")), nullptr, nullptr, false, 0);
  allocation->SetParent(&root);
  EXPECT_TRUE(allocation->DataType()->IsPointer());
  auto* element = BuiltIn("int64");
  auto* dynamic = ts::NewDynamicArrayTypeDescriptor(registry->Arena(), "", element, ts::DataTypeOrigin::Vorn, registry->Abi());
  auto* dynamicAllocation = newAllocationExpression(arena, Variable(dynamic), nullptr, nullptr, false, 0);
  dynamicAllocation->SetParent(&root);
  // A dynamic array is the exception to the pointer result: the allocation has the array type
  // itself.
  EXPECT_TRUE(dynamicAllocation->DataType()->Equal(dynamic));
}

}  // namespace
}  // namespace vorn::ast
