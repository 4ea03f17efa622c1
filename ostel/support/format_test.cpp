#include "ostel/support/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "ostel/support/json.h"
#include "ostel/support/names.h"

namespace ostel::support {
namespace {

enum class Colour : std::uint64_t { kRed = 1, kGreen = 2, kBlue = 4 };
OSTEL_BITSET_OPERATORS(Colour)
constexpr NameEntry<Colour> kColourNames[] = {{Colour::kBlue, "blue"}, {Colour::kRed, "red"}, {Colour::kGreen, "green"}};
std::string String(Colour c) { return BitNames<Colour>(kColourNames, c); }

TEST(Format, VerbsWidthsAndIndexes) {
  struct Case {
    std::string got;
    std::string want;
  };
  Case cases[] = {
      {Format("%6v: %v", 7, "x"), "     7: x"},
      {Format("%-5v|", "ab"), "ab   |"},
      {Format("%x", 45), "2d"},
      {Format("%X", 255), "FF"},
      {Format("%#x", 255), "0xff"},
      {Format("%d", -42), "-42"},
      {Format("%05d", -42), "-0042"},
      {Format("%+d", 3), "+3"},
      {Format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Format("%t", true), "true"},
      {Format("%-*s|", 4, "a"), "a   |"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%.3f", 3.14159), "3.142"},
      {Format("%10.3f|", 2.5), "     2.500|"},
      {Format("%5.1f%%", 12.345), " 12.3%"},
      {Format("%[2]v %[1]v", "a", "b"), "b a"},
      {Format("%T %T %T", 1, "s", 2.0), "int string float64"},
      {Format("%c %U", 0x41, 0x1F600), "A U+1F600"},
      {Format("%v", Colour::kRed | Colour::kBlue), "red|blue"},
      {Format("%d", Colour::kRed | Colour::kBlue), "5"},
      {Format("%v %v %v", 0.5, 1e6, 123456.0), "0.5 1e+06 123456"},
      {Format("%v", 1e-5), "1e-05"},
      {Format("%v", 1.0f / 3.0f), "0.33333334"},
      {Format("%e", 1234.5), "1.234500e+03"},
      {Format("%3v|", "é"), "  é|"},
      {Format("%.2s", "héllo"), "hé"},
      {Format("%d"), "%!d(MISSING)"},
      {Format("%d", 1, 2), "1%!(EXTRA int=2)"},
      {Format("100%%"), "100%"},
      {Format("%v", nullptr), "<nil>"},
      {Format("%v", NewError("boom")), "boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WrapKeepsCause) {
  Error cause = NewError("disk full");
  Error err = MakeError("write failed: %w", cause);
  EXPECT_EQ(err->Text(), "write failed: disk full");
  EXPECT_TRUE(Is(err, cause));
  EXPECT_FALSE(Is(cause, err));
}

TEST(Format, StarWidthsAndPrecisionsOutOfRange) {
  struct Case {
    std::string got;
    std::string want;
  };
  Case cases[] = {
      {Format("%*d|", -3, 7), "7  |"},
      {Format("%.*d", 3, 7), "007"},
      {Format("%*d", std::numeric_limits<std::int64_t>::min(), 7), "%!(BADWIDTH)7"},
      {Format("%*d", std::numeric_limits<std::int64_t>::max(), 7), "%!(BADWIDTH)7"},
      {Format("%*d", std::numeric_limits<std::uint64_t>::max(), 7), "%!(BADWIDTH)7"},
      {Format("%*d", 1'000'001, 7), "%!(BADWIDTH)7"},
      {Format("%*d", std::int64_t{1} << 32, 7), "%!(BADWIDTH)7"},
      {Format("%.*d", std::int64_t{-1} << 40, 7), "%!(BADPREC)7"},
      {Format("%*d", "wide", 7), "%!(BADWIDTH)7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(Format("%*d", 1'000'000, 7).size(), 1'000'000u);
  EXPECT_EQ(Format("%.*d", 1'000'000, 7).size(), 1'000'000u);
}

TEST(Format, LongFloatFormsAreWhole) {
  // Forms longer than any fixed buffer are written in full.
  struct Case {
    const char* format;
    int precision;
    double value;
  };
  const Case cases[] = {
      {"%.*f", 300, 1e300},
      {"%.*f", 6, -1.7976931348623157e308},
      {"%.*e", 700, 1.0 / 3.0},
      {"%.*g", 900, 2.0 / 3.0},
  };
  for (const auto& c : cases) {
    std::string plain(c.format);
    plain.replace(plain.find('*'), 1, std::to_string(c.precision));
    int length = std::snprintf(nullptr, 0, plain.c_str(), c.value);
    std::string want(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(want.data(), want.size(), plain.c_str(), c.value);
    want.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(Format(c.format, c.precision, c.value), want) << plain;
  }
}

TEST(Json, EscapingIndentationAndNumbers) {
  Json doc = Json::object();
  doc["text"] = "<a&b>\u2028";
  doc["list"] = Json::array();
  doc["none"] = nullptr;
  doc["numbers"] = Json::array({1, -2, 0.5, 1e21, 1e-7, 3.0});
  doc["bad"] = std::string("a\xff" "b");
  EXPECT_EQ(WriteJson(doc),
            "{\n  \"text\": \"<a&b>\u2028\",\n  \"list\": [],\n  \"none\": null,\n  \"numbers\": [\n"
            "    1,\n    -2,\n    0.5,\n    1e+21,\n    1e-7,\n    3\n  ],\n  \"bad\": \"a\\ufffdb\"\n}");
  JsonWriteOptions escaped{.indent = -1, .escapeHtml = true, .escapeLineSeparators = true};
  EXPECT_EQ(WriteJson(Json{{"t", "<a&b>\u2028"}}, escaped), "{\"t\":\"\\u003ca\\u0026b\\u003e\\u2028\"}");
  // An escaped record keeps its escaping inside a plain document.
  Json mixed = Json::object();
  mixed["plain"] = "<";
  mixed["record"] = EscapedRecord(Json{{"error", "<"}});
  EXPECT_EQ(WriteJson(mixed, {.indent = -1}), "{\"plain\":\"<\",\"record\":{\"error\":\"\\u003c\"}}");
}

}  // namespace
}  // namespace ostel::support
