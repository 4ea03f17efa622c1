#include <gtest/gtest.h>

#include <memory>

#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/wideinteger.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {
namespace {

namespace ts = ostel::typesystem;

// A folded wide-integer literal reaches the unit as a 64-bit integer when it fits one and as its
// decimal text otherwise, the two forms the back end copies into a wide home.
TEST(Literals, AWideIntegerValueIsHeldAsAnIntegerOrItsDecimalText) {
  testing::Analyzed a("program p; begin end.");
  auto* types = a.Root()->TypeRegistry();
  const auto* wide = ts::NewWideIntegerTypeDescriptor(types->Arena(), "W", 128, true, ts::DataTypeOrigin::Vorn,
                                                      types->Abi());
  auto comptime = [](const char* decimal) {
    return std::any(ts::ComptimeIntegerValue{std::make_shared<const mpz_class>(decimal, 10)});
  };
  qi::Value value;
  ASSERT_TRUE(typedLiteralValue(comptime("36893488147419103232"), wide, value));
  EXPECT_EQ(value, qi::Value(std::string("36893488147419103232")));
  ASSERT_TRUE(typedLiteralValue(comptime("-9223372036854775808"), wide, value));
  EXPECT_EQ(value, qi::Value(std::int64_t{INT64_MIN}));
  ASSERT_TRUE(typedLiteralValue(std::any(std::int32_t{-7}), wide, value));
  EXPECT_EQ(value, qi::Value(std::int64_t{-7}));
  // A value of no integer form stays refused; other types keep their own conversion.
  EXPECT_FALSE(typedLiteralValue(std::any(std::string("7")), wide, value));
  EXPECT_FALSE(typedLiteralValue(comptime("7"), types->BuiltInDataType("int64"), value));
  ASSERT_TRUE(typedLiteralValue(std::any(std::int32_t{5}), types->BuiltInDataType("int32"), value));
  EXPECT_EQ(value, qi::Value(std::int32_t{5}));
}

}  // namespace
}  // namespace vorn::generator
