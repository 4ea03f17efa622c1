#include "vorn/interop/text_impl.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::interop {
namespace {

TEST(ContractText, TrimDropsUnicodeWhiteSpaceAtBothEnds) {
  struct Row {
    std::string text, trimmed;
  } rows[] = {
      {"", ""},
      {" ", ""},
      {"\t\n\v\f\r ", ""},
      {"a", "a"},
      {"name", "name"},
      {" a b ", "a b"},
      {"\ta\r", "a"},
      {"\u00a0a\u3000", "a"},           // white space beyond ASCII at both ends
      {"a\u2028", "a"},                 // at the end only, after an ASCII byte
      {"\u0085\u00e9", "\u00e9"},       // a letter beyond ASCII stays
      {"\u00e9 ", "\u00e9"},
      {"\xff a \xff", "\xff a \xff"},   // a malformed byte is no white space
      {"\x01x\x7f", "\x01x\x7f"},       // nor is an ASCII control outside tab to carriage return
  };
  for (const auto& row : rows) EXPECT_EQ(TrimText(row.text), row.trimmed) << row.text;
}

TEST(ContractText, LowerTakesEveryCodePointToLowerCase) {
  struct Row {
    std::string text, lowered;
  } rows[] = {
      {"", ""},
      {"Pointer_To", "pointer_to"},
      {"@[`{Z", "@[`{z"},               // the bytes around the ASCII letters stay
      {"\u00c0B\u00c9", "\u00e0b\u00e9"},
      {"\u212a", "k"},                  // the Kelvin sign
      {"A\xff" "B", "a\xff" "b"},         // a malformed byte stays as it is
  };
  for (const auto& row : rows) EXPECT_EQ(LowerText(row.text), row.lowered) << row.text;
}

}  // namespace
}  // namespace vorn::interop
