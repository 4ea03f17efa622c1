// The format-string validation over write and read mode and both string encodings, and the
// start-up check of the intrinsic rule table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/format_strings.h"
#include "vorn/analyzer/intrinsics.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

namespace ts = ostel::typesystem;
using ostel::platform::StringEncoding;
using ::testing::ElementsAreArray;

struct Types {
  std::unique_ptr<ts::TypeRegistry> registry =
      ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, StringEncoding::Utf8);
  const ts::TypeDescriptor* Named(const std::string& name) {
    if (name.rfind("ptr.", 0) == 0) {
      return ts::NewPointerTypeDescriptor(registry->Arena(), Named(name.substr(4)), ts::DataTypeOrigin::Vorn,
                                          registry->Abi());
    }
    return registry->BuiltInDataType(name);
  }
};

struct formatCase {
  std::string_view format;
  std::vector<const char*> types;
  formatStringMode mode;
  StringEncoding encoding;
  // The details in order; none for a valid format.
  std::vector<std::string> details;
  const char* rewritten = "";
};

constexpr auto W = formatStringMode::Write;
constexpr auto R = formatStringMode::Read;
constexpr auto U8 = StringEncoding::Utf8;
constexpr auto U32 = StringEncoding::Utf32;

TEST(FormatStrings, SpecifiersAgainstTheirArgumentsInEachModeAndEncoding) {
  const formatCase cases[] = {
      // Integers by width and modifier; 'l' never fits a 32-bit integer, long being 64 bits.
      {"%lld %d %hd %hhd", {"int64", "int32", "int16", "int8"}, W, U8, {}},
      {"%d %d", {"int16", "uint8"}, W, U8, {}},
      {"%ld", {"int32"}, W, U8, {"format specifier '%ld' at position 1 incompatible with type: int32"}},
      {"%lu", {"uint32"}, W, U8, {"format specifier '%lu' at position 1 incompatible with type: uint32"}},
      {"%ld", {"int64"}, W, U8, {"format specifier '%ld' at position 1 incompatible with type: int64"}},
      {"%d", {"uint32"}, W, U8, {"format specifier '%d' at position 1 incompatible with type: uint32"}},
      {"%hhu", {"bool"}, W, U8, {}},
      {"%lf %f", {"float64", "float32"}, W, U8, {}},
      {"%f", {"float64"}, W, U8, {"format specifier '%f' at position 1 incompatible with type: float64"}},
      {"%jd", {"int64"}, W, U8, {"format specifier '%jd' at position 1 incompatible with type: int64"}},
      // Characters and strings by encoding.
      {"%lc", {"unicode"}, W, U8, {}},
      {"%c", {"unicode"}, W, U32,
       {"character format specifier at position 1 must use '%lc' for Unicode code points (found '%c')"}},
      {"%s", {"string"}, W, U8, {}},
      {"%ls", {"string"}, W, U32, {}},
      {"%s", {"string"}, W, U32, {"string format specifier at position 1 must use '%ls' for UTF-32 encoding (found '%s')"}},
      {"%ls", {"string"}, W, U8, {"string format specifier at position 1 must use '%s' for UTF-8 encoding (found '%ls')"}},
      // Stringparts travel with a computed precision.
      {"a %s b %d", {"stringpart", "int32"}, W, U8, {}, "a %.*s b %d"},
      {"%ls", {"stringpart"}, W, U32, {}, "%.*ls"},
      {"%5s", {"stringpart"}, W, U8,
       {"a stringpart at position 1 travels only through the plain '%s' verb, whose precision bound the compiler "
        "computes — spell no flags, width, or precision, or materialize an owned string with ToString"}},
      // Star forms, malformed specifiers, argument indexes and stray percent signs.
      {"%*d", {"int32"}, W, U8,
       {"the star form '%*d' at position 1 takes its bound from an argument this call does not count, so the value "
        "slot would read past the arguments given — spell the width or precision as a literal, or print the whole "
        "value"}},
      {"%n", {"ptr.int32"}, W, U8, {"malformed format specifier at position 1: '%n'"}},
      {"%1$d", {"int32"}, W, U8, {"malformed format specifier at position 1: '%1$d'"}},
      {"%S", {"int32"}, W, U8, {"malformed format specifier at position 1: '%S'"}},
      {"100%", {"int32"}, W, U8, {"malformed format specifier at position 1: '%'"}},
      {"100%% %d", {"int32"}, W, U8, {}},
      // U+0000 is an ordinary character: the whole length is read.
      {std::string_view("%d\0%d", 5), {"int32", "int32"}, W, U8, {}},
      // Read mode: pointers to cells, no strings, one character per cell.
      {"%d %hhu %lf", {"ptr.int32", "ptr.uint8", "ptr.float64"}, R, U8, {}},
      {"%hd", {"ptr.int16"}, R, U8, {}},
      {"%d", {"ptr.int16"}, R, U8, {"format specifier '%d' at position 1 incompatible with type: int16"}},
      {"%d", {"int32"}, R, U8, {"format specifier '%d' at position 1 requires a pointer type, got: int32"}},
      {"%s", {"ptr.string"}, R, U8, {"format specifier '%s' at position 1 is not supported in read mode"}},
      {"%lc", {"ptr.unicode"}, R, U32, {}},
      {"%10lc", {"ptr.unicode"}, R, U32,
       {"format specifier '%10lc' at position 1 reads more than one character into one character cell: in read mode "
        "a character conversion takes no field width"}},
  };
  Types types;
  for (const formatCase& c : cases) {
    std::vector<const ts::TypeDescriptor*> arguments;
    for (const char* name : c.types) arguments.push_back(types.Named(name));
    const formatStringValidation result = validateFormatString(c.format, arguments, c.mode, c.encoding);
    EXPECT_THAT(result.errorDetails, ElementsAreArray(c.details)) << c.format;
    EXPECT_EQ(result.valid, c.details.empty()) << c.format;
    EXPECT_EQ(result.rewrittenFormat, c.rewritten) << c.format;
  }
}

TEST(FormatStrings, ACountMismatchHasNoDetailButAFirstPassDetailStandsBesideIt) {
  Types types;
  const auto int32 = types.Named("int32");
  formatStringValidation more = validateFormatString("%d", {int32, int32}, W, U8);
  EXPECT_FALSE(more.valid);
  EXPECT_EQ(more.expectedCount, 1);
  EXPECT_EQ(more.actualCount, 2);
  EXPECT_TRUE(more.errorDetails.empty());
  // The malformed second specifier has no argument: the caller reports it at the format.
  formatStringValidation fewer = validateFormatString("%d %S", {int32}, W, U8);
  EXPECT_EQ(fewer.errorPositions, std::vector<std::int64_t>{2});
}

TEST(FormatStrings, LengthModifiersAreReadBeforeTheConversion) {
  const std::pair<const char*, const char*> cases[] = {{"%lld", "ll"}, {"%hhx", "hh"}, {"%ld", "l"},
                                                      {"%Lf", "L"},    {"%5.2f", ""},  {"%d", ""}};
  for (auto [raw, modifier] : cases) EXPECT_EQ(extractLengthModifier(raw), modifier) << raw;
}

TEST(IntrinsicRules, EveryKindHasARuleAndTheCheckNamesTheFirstMissingOne) {
  EXPECT_EQ(testing::InternalErrorOf([] { CheckIntrinsicRules(BuildIntrinsicRules()); }), 0);
  intrinsicRuleTable rules = BuildIntrinsicRules();
  rules[static_cast<std::size_t>(ts::IntrinsicKind::Hash)].reset();
  rules[static_cast<std::size_t>(ts::IntrinsicKind::Span)]->check = nullptr;
  EXPECT_EQ(testing::InternalErrorOf([&] { CheckIntrinsicRules(rules); }), 5221);
  try {
    CheckIntrinsicRules(rules);
  } catch (const ostel::support::Panic& panic) {
    EXPECT_NE(panic.Diagnostic()->Text().find("'hash'"), std::string::npos) << panic.Diagnostic()->Text();
  }
}

}  // namespace
}  // namespace vorn::analyzer
