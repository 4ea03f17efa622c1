/*
 * These tests run parsePattern and check its result from outside: a refused pattern by fault
 * reason and rune position, an accepted one by a printed tree, and classes by their stored ranges.
 * Print gives the tree tests a string to compare; it shows a class only by its index, so the
 * ranges are compared separately. The property table is checked for its own structure, then code
 * point by code point against utf8proc. The last tests tie the two together with a complemented
 * property and stress the parser's loop with very long and very deep patterns.
 */
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "ostel/support/format.h"
#include "vorn/regex/regex.h"

namespace vorn::regex {
namespace {

using ostel::support::As;

// A compact print of a tree: literals as themselves, other kinds as kind(children).
std::string Print(const node* n) {
  // A null child stands for an empty branch or an empty group body: "a|" prints as alt(a,-) and
  // "()" as group1(-).
  if (n == nullptr) return "-";
  switch (n->kind) {
    case nodeKind::Literal: {
      std::string s;
      ostel::support::AppendUtf8(s, static_cast<char32_t>(n->payload));
      return s;
    }
    // The payload is an index into the result's classes, not a rune.
    case nodeKind::Class:
      return "class" + std::to_string(n->payload);
    case nodeKind::Any:
      return "any";
    case nodeKind::StartAnchor:
      return "^";
    case nodeKind::EndAnchor:
      return "$";
    // The payload is the group number, handed out when the '(' is read.
    case nodeKind::Group:
      return "group" + std::to_string(n->payload) + "(" + Print(n->left) + ")";
    case nodeKind::Concatenation:
      return "cat(" + Print(n->left) + "," + Print(n->right) + ")";
    case nodeKind::Alternation:
      return "alt(" + Print(n->left) + "," + Print(n->right) + ")";
    case nodeKind::ZeroOrMore:
      return "star(" + Print(n->left) + ")";
    case nodeKind::OneOrMore:
      return "plus(" + Print(n->left) + ")";
    case nodeKind::ZeroOrOne:
      return "quest(" + Print(n->left) + ")";
  }
  // Reached only by a value outside the cases above, since each of them returns.
  return "?";
}

TEST(ParsePattern, RefusesMalformedPatternsAtTheFirstFault) {
  struct Case {
    std::string pattern;
    parseReason reason;
    std::int64_t at;
  };
  // Positions follow the parser's rules. A bad quantifier is reported at the operator, an unclosed
  // group at the end of the pattern, an unclosed class at its '[', and a reversed range at its
  // upper end: in "[z-a]" the 'a' is rune 3. A refused escape points at the rune after the
  // backslash, but a lone trailing backslash outside a class points at itself. "(?:a)" fails as a
  // quantifier because '?' finds no atom in the newly opened group.
  const Case cases[] = {
      {"", parseReason::EmptyPattern, 0},
      {")", parseReason::UnbalancedParenthesis, 0},
      {"(a", parseReason::UnbalancedParenthesis, 2},
      {"a)b", parseReason::UnbalancedParenthesis, 1},
      {"((a)", parseReason::UnbalancedParenthesis, 4},
      {"\xC3\xA9\xC3\xA9)", parseReason::UnbalancedParenthesis, 2},  // rune, not byte, positions
      {"*a", parseReason::BadQuantifier, 0},
      {"a|*", parseReason::BadQuantifier, 2},
      {"(?:a)", parseReason::BadQuantifier, 1},
      {"(?<a)", parseReason::BadQuantifier, 1},
      {"(?=a)", parseReason::Lookaround, 0},
      {"(?!a)", parseReason::Lookaround, 0},
      {"(?<=a)", parseReason::Lookaround, 0},
      {"x(?<!a)", parseReason::Lookaround, 1},
      {"\\r", parseReason::BadEscape, 1},
      {"ab\\", parseReason::BadEscape, 2},
      {"\\D", parseReason::BadEscape, 1},
      {"\\{", parseReason::BadEscape, 1},
      {"\\/", parseReason::BadEscape, 1},
      {"\\1", parseReason::BadEscape, 1},
      {"[z-a]", parseReason::BadClass, 3},
      {"[z-\\]]", parseReason::BadClass, 4},
      {"[\\n-\\t]", parseReason::BadClass, 5},
      {"[abc", parseReason::BadClass, 0},
      {"x[]", parseReason::BadClass, 1},
      {"[^]", parseReason::BadClass, 0},
      {"[a-", parseReason::BadClass, 0},
      {"[a\\", parseReason::BadClass, 2},
      {"[\\q]", parseReason::BadEscape, 2},
      {"[a-\\d]", parseReason::BadEscape, 4},
      {"[a-\\p{L}]", parseReason::BadEscape, 4},
      {"[a-\\", parseReason::BadEscape, 4},
      {"\\pL", parseReason::BadProperty, 1},
      {"\\p{Greek}", parseReason::BadProperty, 1},
      {"\\p{lu}", parseReason::BadProperty, 1},
      {"\\p{Lu", parseReason::BadProperty, 1},
      {"\\P", parseReason::BadProperty, 1},
      {"\\p{Cn}", parseReason::BadProperty, 1},
      {"[a\\P{Letter}]", parseReason::BadProperty, 3},
      // Only the first fault counts.
      {"(?=a)\\r", parseReason::Lookaround, 0},
      {"\\r(", parseReason::BadEscape, 1},
  };
  for (const Case& c : cases) {
    auto result = parsePattern(c.pattern);
    ASSERT_FALSE(result.Ok()) << c.pattern;
    auto err = As<patternError>(result.Err());
    // Stops here if the error is of another type, before the pointer is read.
    ASSERT_TRUE(err) << c.pattern;
    EXPECT_EQ(err->reason, c.reason) << c.pattern;
    EXPECT_EQ(err->at, c.at) << c.pattern;
  }
}

TEST(ParsePattern, ErrorText) {
  auto result = parsePattern("");
  ASSERT_FALSE(result.Ok());
  EXPECT_EQ(result.Err()->Text(),
            "the pattern is refused by the shared regex grammar: empty pattern at rune position 0");
  auto bad = parsePattern("[z-a]");
  EXPECT_EQ(bad.Err()->Text(),
            "the pattern is refused by the shared regex grammar: bad class at rune position 3");
  EXPECT_EQ(String(parseReason::Lookaround), "lookaround");
}

TEST(ParsePattern, TreeShapes) {
  // Concatenation and alternation lean left, and a postfix operator wraps only the last atom, so
  // "ab*" is cat(a,star(b)). In "a*?" the '?' is a further operator around the star, and braces
  // are plain literals because the grammar has no counted repeats. The literal with \xFF is split
  // in two since 'b' is a hex digit and would otherwise join the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"a", "a"},
      {"abc", "cat(cat(a,b),c)"},
      {"a|b|c", "alt(alt(a,b),c)"},
      {"ab|c", "alt(cat(a,b),c)"},
      {"a|", "alt(a,-)"},
      {"|a", "alt(-,a)"},
      {"|", "alt(-,-)"},
      {"()", "group1(-)"},
      {"(a|)b", "cat(group1(alt(a,-)),b)"},
      {"ab*", "cat(a,star(b))"},
      {"a*?", "quest(star(a))"},
      {"a**+", "plus(star(star(a)))"},
      {"(ab)+c", "cat(plus(group1(cat(a,b))),c)"},
      {"a{2}", "cat(cat(cat(a,{),2),})"},
      {"]-\"", "cat(cat(],-),\")"},
      {"^.$", "cat(cat(^,any),$)"},
      {"\\n\\t\\$\\.\\\\\\-\\\"", "cat(cat(cat(cat(cat(cat(\n,\t),$),.),\\),-),\")"},
      {"a\xFF"
       "b",
       "cat(cat(a,\xEF\xBF\xBD),b)"},  // an invalid byte reads as U+FFFD
  };
  for (const auto& [pattern, tree] : cases) {
    auto result = parsePattern(pattern);
    // The streamed message is evaluated only when the assertion fails, so Err() is not touched for
    // a parsed pattern.
    ASSERT_TRUE(result.Ok()) << pattern << ": " << result.Err()->Text();
    EXPECT_EQ(Print(result->root), tree) << pattern;
  }
}

TEST(ParsePattern, GroupsAreNumberedByTheirOpeningParenthesis) {
  auto result = parsePattern("(a(b))(c)");
  ASSERT_TRUE(result.Ok());
  EXPECT_EQ(Print(result->root), "cat(group1(cat(a,group2(b))),group3(c))");
  // The count includes group 0, the whole pattern: three parentheses give 4, and a pattern without
  // groups gives 1.
  EXPECT_EQ(result->groupCount, 4);
  auto none = parsePattern("abc");
  EXPECT_EQ(none->groupCount, 1);
}

TEST(ParsePattern, Classes) {
  using R = std::vector<runeRange>;
  struct Case {
    std::string pattern;
    bool negate;
    R ranges;
  };
  // A ']' right after '[' or '[^' is a member, and a '-' before the closing ']' is a literal. In
  // "[a-c-e]" the range a-c is complete when the second '-' is read, so that '-' becomes a member
  // of its own, followed by 'e'. After a shorthand such as \d a '-' cannot start a range either.
  const Case cases[] = {
      {"\\d", false, R{{'0', '9'}}},
      {"\\w", false, R{{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}}},
      {"\\s", false, R{{' ', ' '}, {'\t', '\t'}, {'\n', '\n'}, {'\r', '\r'}}},
      {"[]a]", false, R{{']', ']'}, {'a', 'a'}}},
      {"[^]]", true, R{{']', ']'}}},
      {"[a-]", false, R{{'a', 'a'}, {'-', '-'}}},
      {"[-a]", false, R{{'-', '-'}, {'a', 'a'}}},
      {"[a-c-e]", false, R{{'a', 'c'}, {'-', '-'}, {'e', 'e'}}},
      {"[\\d-z]", false, R{{'0', '9'}, {'-', '-'}, {'z', 'z'}}},
      {"[\\t-\\n]", false, R{{'\t', '\n'}}},
      {"[a\\-z]", false, R{{'a', 'a'}, {'-', '-'}, {'z', 'z'}}},
      {"[+-\\]]", false, R{{'+', ']'}}},
      {"[zaz]", false, R{{'z', 'z'}, {'a', 'a'}, {'z', 'z'}}},  // as written, not merged
      {"[a^[]", false, R{{'a', 'a'}, {'^', '^'}, {'[', '['}}},
      {"[\\p{Zl}\\s]", false, R{{0x2028, 0x2028}, {' ', ' '}, {'\t', '\t'}, {'\n', '\n'}, {'\r', '\r'}}},
      {"\\p{Zp}", false, R{{0x2029, 0x2029}}},
      {"[\\P{Zp}]", false, R{{0, 0x2028}, {0x202A, 0x10FFFF}}},
  };
  for (const Case& c : cases) {
    auto result = parsePattern(c.pattern);
    ASSERT_TRUE(result.Ok()) << c.pattern << ": " << result.Err()->Text();
    ASSERT_EQ(result->classes.size(), 1u) << c.pattern;
    EXPECT_EQ(Print(result->root), "class0") << c.pattern;
    // A leading '^' only sets this flag and leaves the ranges as written, whereas \P stores ranges
    // that are already complemented.
    EXPECT_EQ(result->classes[0].negate, c.negate) << c.pattern;
    EXPECT_EQ(result->classes[0].ranges, c.ranges) << c.pattern;
  }
  auto several = parsePattern("\\d[x]\\s");
  ASSERT_TRUE(several.Ok());
  EXPECT_EQ(Print(several->root), "cat(cat(class0,class1),class2)");
}

TEST(PropertyTable, HasTheThirtySixCategoriesSortedAndDisjoint) {
  auto table = propertyTable();
  // Seven one-letter families and 29 two-letter categories; Cn has no entry.
  ASSERT_EQ(table.size(), 36u);
  std::map<std::string, std::span<const runeRange>> byName;
  for (const auto& entry : table) {
    byName[std::string(entry.name)] = entry.ranges;
    ASSERT_FALSE(entry.ranges.empty()) << entry.name;
    for (std::size_t i = 0; i < entry.ranges.size(); ++i) {
      EXPECT_LE(entry.ranges[i].lo, entry.ranges[i].hi) << entry.name;
      if (i > 0) {
        // complementOf walks the ranges with one rising cursor, so they must ascend without
        // overlap. Ranges that merely touch would still pass.
        EXPECT_GT(entry.ranges[i].lo, entry.ranges[i - 1].hi) << entry.name;
      }
    }
  }
  // Duplicate names would collapse in the map and make it smaller than the table.
  EXPECT_EQ(byName.size(), 36u);
  EXPECT_EQ(byName["Lu"].size(), 646u);
  // A family is the union of its categories.
  for (const char* family : {"L", "M", "N", "P", "S", "Z", "C"}) {
    std::size_t familyCount = 0, memberCount = 0;
    // Both ends belong to a range, hence the + 1: {'0', '9'} counts 10.
    for (const auto& r : byName[family]) familyCount += r.hi - r.lo + 1;
    for (const auto& [name, ranges] : byName) {
      // The length test keeps the family's own entry out of the member sum.
      if (name.size() == 2 && name[0] == family[0]) {
        for (const auto& r : ranges) memberCount += r.hi - r.lo + 1;
      }
    }
    EXPECT_EQ(familyCount, memberCount) << family;
  }
  // Unicode 15.1 additions are present.
  EXPECT_TRUE(lookupProperty("Lo").has_value());
  // An unknown name would be inserted into the map as an empty span and yield false.
  auto in = [&](const char* name, std::int32_t cp) {
    for (const auto& r : byName[name]) {
      if (r.lo <= cp && cp <= r.hi) return true;
    }
    return false;
  };
  EXPECT_TRUE(in("Lo", 0x2EBF0));
  EXPECT_TRUE(in("Lo", 0x2EE5D));
  EXPECT_FALSE(in("Lo", 0x2EE5E));
  EXPECT_TRUE(in("So", 0x2FFC));
  EXPECT_TRUE(in("So", 0x31EF));
  EXPECT_TRUE(in("Cs", 0xD800));
  EXPECT_TRUE(in("Co", 0x10FFFD));
}

// Every code point of the 15.0 repertoire carries the category that utf8proc gives it.
TEST(PropertyTable, AgreesWithUtf8procOutsideTheNewestAdditions) {
  int major = 0, minor = 0;
  std::sscanf(utf8proc_unicode_version(), "%d.%d", &major, &minor);
  // If the version cannot be parsed, major stays 0 and the test is skipped as well.
  if (major != 15) GTEST_SKIP() << "utf8proc holds Unicode " << utf8proc_unicode_version();
  // Code points the table assigns but the 15.0 data does not; comparing them would report false
  // mismatches.
  auto isNewest = [](std::int32_t cp) {
    return (cp >= 0x2FFC && cp <= 0x2FFF) || cp == 0x31EF || (cp >= 0x2EBF0 && cp <= 0x2EE5D);
  };
  // One slot per code point, starting as Cn, so whatever the table leaves out is compared as
  // unassigned.
  std::vector<std::string> ours(0x110000, "Cn");
  for (const auto& entry : propertyTable()) {
    // Families repeat the code points of their categories and would trip the overlap check below.
    if (entry.name.size() != 2) continue;
    for (const auto& r : entry.ranges) {
      for (std::int32_t cp = r.lo; cp <= r.hi; ++cp) {
        ASSERT_EQ(ours[cp], "Cn") << "two categories hold " << cp;
        ours[cp] = std::string(entry.name);
      }
    }
  }
  int mismatches = 0;
  for (std::int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (isNewest(cp)) continue;
    std::string theirs = utf8proc_category_string(cp);
    // The counter rises only on a mismatch; the first five are printed and the rest just counted.
    if (theirs != ours[cp] && ++mismatches <= 5) {
      ADD_FAILURE() << ostel::support::Format("U+%04X: %v here, %v in utf8proc", cp, ours[cp], theirs);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ParsePattern, ComplementedPropertyCoversTheRest) {
  auto upper = parsePattern("\\p{Lu}");
  auto notUpper = parsePattern("\\P{Lu}");
  ASSERT_TRUE(upper.Ok() && notUpper.Ok());
  const auto& u = upper->classes[0].ranges;
  const auto& n = notUpper->classes[0].ranges;
  EXPECT_EQ(u.size(), 646u);
  // Merged together the two alternate and cover U+0000..U+10FFFF exactly once.
  std::vector<runeRange> all(u.begin(), u.end());
  all.insert(all.end(), n.begin(), n.end());
  std::sort(all.begin(), all.end(), [](const runeRange& a, const runeRange& b) { return a.lo < b.lo; });
  std::int32_t next = 0;
  // next is the first code point not yet covered, so a gap or an overlap shows up as a different
  // lo. It goes from 0 to 0x41 after the range before 'A', then to 0x5B after A-Z.
  for (const auto& r : all) {
    EXPECT_EQ(r.lo, next);
    next = r.hi + 1;
  }
  EXPECT_EQ(next, 0x110000);
  EXPECT_EQ(n.front().lo, 0);
  EXPECT_EQ(n.front().hi, 'A' - 1);
}

TEST(ParsePattern, HugeAndDeepPatternsParseWithoutRecursion) {
  std::string literal(100000, 'x');
  auto flat = parsePattern(literal);
  ASSERT_TRUE(flat.Ok());
  // n literals need n - 1 concatenations to join them: 199,999 nodes for 100,000 runes.
  EXPECT_EQ(flat->nodes.size(), 2 * literal.size() - 1);

  std::string nested = std::string(50000, '(') + "a" + std::string(50000, ')');
  auto deep = parsePattern(nested);
  ASSERT_TRUE(deep.Ok());
  EXPECT_EQ(deep->groupCount, 50001);

  auto unbalanced = parsePattern(std::string(50000, '('));
  ASSERT_FALSE(unbalanced.Ok());
  // No single '(' is at fault until the input ends, so the position is the pattern's length.
  EXPECT_EQ(As<patternError>(unbalanced.Err())->at, 50000);
}

}  // namespace
}  // namespace vorn::regex
