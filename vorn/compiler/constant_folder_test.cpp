/*
 * Runs literal operations through the folder and compares the answers with a table, then tests the
 * range check for results on its own. The fixture turns plain values into literal addresses, calls
 * the folder and merges its value and usable flag into one optional, so that a refusal reads as no
 * value. Whether arithmetic and casts are checked comes from the evaluation configuration, which
 * is state outside the fixture: it has to be set before each fold and is put back after the test.
 */
#include "vorn/compiler/constant_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ostel/platform/abi.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::compiler {
namespace {

namespace qi = quarvel::intermediate;
using qi::Operation;

class ConstantFolderTest : public ::testing::Test {
 protected:
  // The configuration outlives the fixture, so without this copy the last row's checked setting
  // would leak into whatever test runs next.
  void SetUp() override { saved_ = evaluation::CurrentEvaluationConfiguration(); }
  void TearDown() override { evaluation::SetEvaluationConfiguration(saved_); }

  // Starts from a default configuration, not from the saved one, so a row depends on its own flag
  // alone. Arithmetic and casts switch together.
  void Checked(bool checked) {
    evaluation::EvaluationConfiguration configuration;
    configuration.CheckedArithmetic = checked;
    configuration.CheckedCasts = checked;
    evaluation::SetEvaluationConfiguration(configuration);
  }
  const ostel::typesystem::TypeDescriptor* Type(std::string_view name) { return registry_->BuiltInDataType(name); }
  // The address is made in the unit's memory and returned as a bare pointer, so it must not be
  // used after unit_ is gone.
  const qi::Address* Literal(std::string_view type, qi::Value value) {
    return qi::NewLiteralAddress(unit_->Memory(), Type(type), std::move(value));
  }
  // The folded value, or none.
  std::optional<qi::Value> Fold(Operation operation, std::vector<const qi::Address*> operands,
                                std::string_view result) {
    ConstantFolder folder(registry_.get());
    auto [value, usable] = folder.Fold(operation, operands, Type(result));
    // The value that comes with a false flag is dropped, so a row that expects none tests the
    // refusal itself.
    if (!usable) return std::nullopt;
    return value;
  }

  // Declared before unit_ and therefore destroyed after it: the literals in the unit's memory were
  // made with type descriptors from this registry.
  std::unique_ptr<ostel::typesystem::TypeRegistry> registry_ = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
  std::unique_ptr<qi::IntermediateCodeUnit> unit_ = qi::NewIntermediateCodeUnit();
  evaluation::EvaluationConfiguration saved_;
};

TEST_F(ConstantFolderTest, FoldsWhatTheGeneratedCodeComputes) {
  // 2^40 * 2^10 is 2^50 and fits int64. 2^62 + 2^62 is 2^63, one more than int64 holds, so it
  // wraps to the minimum when unchecked and is refused when checked.
  const std::int64_t two40 = std::int64_t{1} << 40, two62 = std::int64_t{1} << 62;
  // NaN is unordered: it differs even from itself, and "less" with it is false. A fold that
  // treated identical operands as equal would fail the NaN <> NaN row.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    // Decides between a wrapped or saturated value and a refusal. Casting int32 300 to int8 gives
    // 300 - 256 = 44 unchecked and nothing checked; 1e30 to int32 gives 2147483647 unchecked and
    // nothing checked.
    bool checked;
    Operation operation;
    // A list of any length, so that a row can also pass an operand count that the operation does
    // not take.
    std::vector<std::pair<const char*, qi::Value>> operands;
    // Given apart from the operand types because the two can differ: comparisons of int64 yield
    // bool, and for a cast this is the target type.
    const char* result;
    std::optional<qi::Value> expected;
  };
  // Narrow integers behave differently from 64-bit ones: int8 100 + 28 = 128 and uint32 3 - 5 are
  // refused even unchecked, while uint64 0 - 1 wraps to the maximum. Division truncates toward
  // zero, so -7 / 2 is -3 and the remainder is -7 + 6 = -1. The minimum divided by -1 has no
  // representable quotient and is refused.
  const Case cases[] = {
      {"int8 100 + 27", false, Operation::Add, {{"int8", 100}, {"int8", 27}}, "int8", qi::Value(127)},
      {"int8 100 + 28 leaves int8", false, Operation::Add, {{"int8", 100}, {"int8", 28}}, "int8", std::nullopt},
      {"int64 2^40 * 2^10", false, Operation::Multiply, {{"int64", two40}, {"int64", 1024}}, "int64",
       qi::Value(std::int64_t{1} << 50)},
      {"int64 2^62 + 2^62 wraps unchecked", false, Operation::Add, {{"int64", two62}, {"int64", two62}}, "int64",
       qi::Value(std::numeric_limits<std::int64_t>::min())},
      {"int64 2^62 + 2^62 checked", true, Operation::Add, {{"int64", two62}, {"int64", two62}}, "int64",
       std::nullopt},
      {"uint64 0 - 1 wraps", false, Operation::Subtract, {{"uint64", 0u}, {"uint64", 1u}}, "uint64",
       qi::Value(std::numeric_limits<std::uint64_t>::max())},
      {"uint32 3 - 5 leaves uint32", false, Operation::Subtract, {{"uint32", 3u}, {"uint32", 5u}}, "uint32",
       std::nullopt},
      {"add of one operand", false, Operation::Add, {{"int64", 1}}, "int64", std::nullopt},
      {"add of three operands", false, Operation::Add, {{"int64", 1}, {"int64", 2}, {"int64", 3}}, "int64",
       std::nullopt},
      {"7 / 0", false, Operation::Divide, {{"int64", 7}, {"int64", 0}}, "int64", std::nullopt},
      {"-7 / 2 truncates", false, Operation::Divide, {{"int64", -7}, {"int64", 2}}, "int64", qi::Value(-3)},
      {"-7 modulo 2 takes the dividend's sign", false, Operation::Modulo, {{"int64", -7}, {"int64", 2}}, "int64",
       qi::Value(-1)},
      {"int8 -128 / -1", false, Operation::Divide, {{"int8", -128}, {"int8", -1}}, "int8", std::nullopt},
      {"int64 min / -1", false, Operation::Divide,
       {{"int64", std::numeric_limits<std::int64_t>::min()}, {"int64", -1}}, "int64", std::nullopt},
      {"negate int32", false, Operation::Negate, {{"int32", 5}}, "int32", qi::Value(-5)},
      {"odd 7", false, Operation::Odd, {{"int64", 7}}, "bool", qi::Value(true)},
      {"1 = 2", false, Operation::Equal, {{"int64", 1}, {"int64", 2}}, "bool", qi::Value(false)},
      {"NaN <> NaN", false, Operation::NotEqual, {{"float64", nan}, {"float64", nan}}, "bool", qi::Value(true)},
      {"NaN < 1", false, Operation::Less, {{"float64", nan}, {"float64", 1.0}}, "bool", qi::Value(false)},
      {"false or false", false, Operation::Or, {{"bool", false}, {"bool", false}}, "bool", qi::Value(false)},
      {"not true", false, Operation::Not, {{"bool", true}}, "bool", qi::Value(false)},
      {"or of two integers", false, Operation::Or, {{"int64", 1}, {"int64", 2}}, "int64", std::nullopt},
      {"float32 0.1 + 0.2 is rounded to float32", false, Operation::Add,
       {{"float32", static_cast<double>(0.1f)}, {"float32", static_cast<double>(0.2f)}}, "float32",
       qi::Value(static_cast<double>(0.1f + 0.2f))},
      {"float64 1e30 to int32 saturates unchecked", false, Operation::Cast, {{"float64", 1e30}}, "int32",
       qi::Value(2147483647)},
      {"float64 NaN to int32 is 0 unchecked", false, Operation::Cast, {{"float64", nan}}, "int32", qi::Value(0)},
      {"float64 1e30 to int32 checked", true, Operation::Cast, {{"float64", 1e30}}, "int32", std::nullopt},
      {"float64 NaN to int32 checked", true, Operation::Cast, {{"float64", nan}}, "int32", std::nullopt},
      {"int32 300 to int8 unchecked", false, Operation::Cast, {{"int32", 300}}, "int8", qi::Value(44)},
      {"int32 300 to int8 checked", true, Operation::Cast, {{"int32", 300}}, "int8", std::nullopt},
      {"int32 -1 to uint64", false, Operation::Cast, {{"int32", -1}}, "uint64",
       qi::Value(std::numeric_limits<std::uint64_t>::max())},
      {"xor is never folded", false, Operation::Xor, {{"int64", 1}, {"int64", 2}}, "int64", std::nullopt},
      {"operands of two shapes", false, Operation::Add, {{"int64", 1}, {"uint64", 2u}}, "int64", std::nullopt},
  };
  for (const Case& c : cases) {
    // Has to come before the fold, since the previous row may have left the other setting in
    // place.
    Checked(c.checked);
    std::vector<const qi::Address*> operands;
    for (const auto& [type, value] : c.operands) operands.push_back(Literal(type, value));
    EXPECT_EQ(Fold(c.operation, operands, c.result), c.expected) << c.what;
  }
}

// Probes both sides of each limit: 2^63 is the first value that uint64 holds and int64 does not,
// and -128 is the last one that int8 holds before -129.
TEST(FitsResultType, SixtyFourBitTypesAndNarrowDomains) {
  auto registry = ostel::typesystem::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                                     ostel::platform::StringEncoding::Utf8);
  auto type = [&](std::string_view name) { return registry->BuiltInDataType(name); };
  EXPECT_FALSE(fitsResultType(qi::Value(-1), type("uint64")));
  EXPECT_TRUE(fitsResultType(qi::Value(std::uint64_t{1} << 63), type("uint64")));
  EXPECT_FALSE(fitsResultType(qi::Value(std::uint64_t{1} << 63), type("int64")));
  EXPECT_TRUE(fitsResultType(qi::Value(std::numeric_limits<std::int64_t>::min()), type("int64")));
  EXPECT_TRUE(fitsResultType(qi::Value(-128), type("int8")));
  EXPECT_FALSE(fitsResultType(qi::Value(-129), type("int8")));
  // Far above the largest float32, yet it fits, because the check only limits integer values.
  EXPECT_TRUE(fitsResultType(qi::Value(1e300), type("float32")));
  EXPECT_TRUE(fitsResultType(qi::Value(), type("int8")));
  EXPECT_TRUE(fitsResultType(qi::Value(5), nullptr));
}

}  // namespace
}  // namespace vorn::compiler
