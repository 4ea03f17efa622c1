// The regex unit of the standard library (C, matching at run time) against this compiler's own
// automata: for a table of patterns and every short text over a small alphabet, and for a table
// of longer texts, both give the same first match, the same answer to whether one exists, and the
// same count, in both string encodings. The automata are run the way the inline code of a regex
// literal runs them: one anchored scan per start position, the last accepting position winning.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostel/support/format.h"
#include "vorn/regex/regex.h"

extern "C" {
struct vornString {
  const void* data;
  std::uint64_t length;
};
struct vornArray {
  void* data;
  std::int64_t length, capacity, head;
};
struct runtimeRegex {
  vornArray program;
  std::int32_t groupCount;
  std::uint8_t anchored;
};
struct runtimeMatch {
  std::uint8_t found;
  std::int64_t start, stop;
  vornArray groups;
};
runtimeRegex regex__Compile__utf8(vornString pattern);
runtimeRegex regex__Compile(vornString pattern);
runtimeMatch regex__Find__utf8(runtimeRegex* r, vornString text);
runtimeMatch regex__Find(runtimeRegex* r, vornString text);
std::uint8_t regex__Matches__utf8(runtimeRegex* r, vornString text);
std::uint8_t regex__Matches(runtimeRegex* r, vornString text);
std::int64_t regex__Count__utf8(runtimeRegex* r, vornString text);
std::int64_t regex__Count(runtimeRegex* r, vornString text);
}

namespace vorn::regex {
namespace {

struct answer {
  bool found = false;
  std::int64_t start = 0, stop = 0, count = 0;
  bool operator==(const answer&) const = default;
};

std::u32string Runes(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, width] = ostel::support::DecodeRune(text, i);
    out.push_back(cp);
    i += width;
  }
  return out;
}

// The end of the match that starts at start, or -1: the scan of a regex literal.
std::int64_t Scan(const Machine& m, const std::u32string& text, std::int64_t start) {
  auto classOf = [&m](char32_t c) {
    for (const ClassRange& r : m.Classes) {
      if (r.Lo <= static_cast<std::int64_t>(c) && static_cast<std::int64_t>(c) <= r.Hi) return r.Class;
    }
    return 0;
  };
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t state = start == 0 ? m.StartAtZero : m.StartInside, end = -1, at = start;
  auto flags = [&m](std::int64_t s) { return static_cast<int>(m.Flags[s]); };
  if (state < 0) return -1;
  if (flags(state) & 1) end = at;
  if (flags(state) & 2) return end;
  for (; at < length; ++at) {
    state = m.Table[state * m.ClassCount + classOf(text[at])];
    if (state < 0) return end;
    if (flags(state) & 1) end = at + 1;
    if (flags(state) & 2) return end;
  }
  if (flags(state) & (length == 0 ? 8 : 4)) end = at;
  return end;
}

answer Literal(const Machine& m, const std::u32string& text) {
  answer a;
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t start = 0; start <= length;) {
    const std::int64_t end = Scan(m, text, start);
    if (end < 0) {
      ++start;
      continue;
    }
    if (a.count++ == 0) {
      a.found = true;
      a.start = start;
      a.stop = end;
    }
    start = end > start ? end : start + 1;
  }
  return a;
}

struct compiled {
  runtimeRegex utf8, utf32;
};

compiled CompileBoth(const std::string& pattern) {
  const std::u32string wide = Runes(pattern);
  return {regex__Compile__utf8({pattern.c_str(), wide.size()}), regex__Compile({wide.c_str(), wide.size()})};
}

answer Runtime(compiled& r, const std::string& text, bool utf8) {
  const std::u32string wide = Runes(text);
  const vornString s = utf8 ? vornString{text.c_str(), wide.size()} : vornString{wide.c_str(), wide.size()};
  runtimeRegex* p = utf8 ? &r.utf8 : &r.utf32;
  const runtimeMatch m = utf8 ? regex__Find__utf8(p, s) : regex__Find(p, s);
  answer a;
  a.found = m.found != 0;
  a.start = m.found ? m.start : 0;
  a.stop = m.found ? m.stop : 0;
  a.count = utf8 ? regex__Count__utf8(p, s) : regex__Count(p, s);
  const bool any = (utf8 ? regex__Matches__utf8(p, s) : regex__Matches(p, s)) != 0;
  EXPECT_EQ(any, a.found) << "Matches and Find differ for '" << text << "'";
  return a;
}

std::string Show(const answer& a) {
  return ostel::support::Format("found %v at %v..%v, count %v", a.found, a.start, a.stop, a.count);
}

const char* const kPatterns[] = {
    "a",        "ab",        "a|ab",        "ab|a",      "a*",         "a+",         "a?",        "(a|b)*",
    "(a|a)*b",  "a*b*",      "(ab)+",       "^a",        "a$",         "^$",         "$",         "^",
    "a^",       "$a",        "^a|b$",       "(^|b)a",    "a($|b)",     "[ab]+",      "[^a]",      "[^ab\\n]+",
    ".",        ".*",        "a.b",         "\\s",       "\\w+",       "\\d*",       "é+",        "[é-ë]",
    "\\p{L}+",  "\\P{L}",    "\\p{Lu}|\\n", "(a*)*",     "(a*|b)*",    "(a|b|é)*é", "((a)|b)+",  "a*?",
    "[-a]",     "[a-]+",     "\\.|\\$",     "b*$",       "(a?)+",      "(|a)+",      "a||b",      "\\n",
    "\\n?$",    "(a|\\n)b?$",
};

// Every text of up to four code points over an alphabet that the patterns above tell apart.
std::vector<std::string> ShortTexts() {
  const char* const alphabet[] = {"a", "b", "é", "\n"};
  std::vector<std::string> texts{""};
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const char* c : alphabet) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  return texts;
}

TEST(RegexRuntimeAgreement, FirstMatchAndCountAgreeWithTheAutomataInBothEncodings) {
  std::vector<std::string> texts = ShortTexts();
  texts.insert(texts.end(), {"xxaabxx", "Émile and Zoë", "a.b$c", "ab\nab", "€€é€", "12 ab 345", "  \t x"});
  for (const char* pattern : kPatterns) {
    auto machine = Compile(pattern);
    ASSERT_TRUE(machine.Ok()) << pattern;
    compiled r = CompileBoth(pattern);
    ASSERT_GT(r.utf8.program.length, 0) << pattern;
    for (const std::string& text : texts) {
      const answer want = Literal(*machine, Runes(text));
      for (bool utf8 : {true, false}) {
        const answer got = Runtime(r, text, utf8);
        ASSERT_EQ(got, want) << "pattern '" << pattern << "' text '" << text << "' (" << (utf8 ? "UTF-8" : "UTF-32")
                             << "): " << Show(got) << ", the automaton gives " << Show(want);
      }
    }
  }
}

TEST(RegexRuntimeAgreement, RefusesWhatTheParserRefuses) {
  // The parser's verdict decides; the run-time unit refuses a pattern with an empty program.
  const char* const patterns[] = {"",      "(",       ")",     "a)",     "(?=a)", "(?<!a)b", "\\1",  "\\",
                                  "[a",    "[b-a]",   "*",     "a|*",    "\\p{Q}", "\\pL",   "\\p{L", "[\\q]",
                                  "[]a]",  "(a|b)",   "[\\p{Lu}-]", "a{2}"};
  for (const char* pattern : patterns) {
    const bool accepted = parsePattern(pattern).Ok();
    compiled r = CompileBoth(pattern);
    EXPECT_EQ(r.utf8.program.length > 0, accepted) << pattern;
    EXPECT_EQ(r.utf32.program.length > 0, accepted) << pattern;
  }
}

TEST(RegexRuntimeAgreement, GeneralCategoriesAreTheCompilersOwn) {
  // Each category's ranges decide at both ends of every range and just outside them.
  for (const propertyEntry& property : propertyTable()) {
    const std::string pattern = "\\p{" + std::string(property.name) + "}";
    const std::u32string wide = Runes(pattern);
    runtimeRegex r = regex__Compile({wide.c_str(), wide.size()});
    auto inside = [&property](std::int32_t c) {
      for (const runeRange& range : property.ranges) {
        if (range.lo <= c && c <= range.hi) return true;
      }
      return false;
    };
    for (const runeRange& range : property.ranges) {
      for (std::int32_t c : {range.lo - 1, range.lo, range.hi, range.hi + 1}) {
        if (c < 1 || c > 0x10FFFF) continue;
        const char32_t text[2] = {static_cast<char32_t>(c), 0};
        ASSERT_EQ(regex__Matches(&r, {text, 1}) != 0, inside(c)) << pattern << " at U+" << std::hex << c;
      }
    }
  }
}

}  // namespace
}  // namespace vorn::regex
