#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ostel/support/format.h"
#include "vorn/regex/regex.h"

namespace vorn::regex {

void PrintTo(const ClassRange& r, std::ostream* os) {
  *os << ostel::support::Format("{%U..%U: %d}", r.Lo, r.Hi, r.Class);
}

namespace {

using ostel::support::As;

std::vector<int> FlagBytes(const Machine& m) {
  std::vector<int> out;
  for (StateFlags f : m.Flags) out.push_back(static_cast<int>(f));
  return out;
}

int ClassOf(const Machine& m, std::int32_t cp) {
  for (const ClassRange& r : m.Classes) {
    if (r.Lo <= cp && cp <= r.Hi) return r.Class;
  }
  return 0;
}

int Step(const Machine& m, int state, std::int32_t cp) {
  return m.Table[static_cast<std::size_t>(state) * m.ClassCount + ClassOf(m, cp)];
}

bool Has(StateFlags flags, StateFlags bit) { return (flags & bit) != StateFlags::None; }

// The length of the preferred match that starts at pos, as the generated scanner finds it: the
// last place where a match ends before the automaton dies; -1 for none.
int MatchLength(const Machine& m, const std::string& input, std::size_t pos) {
  int state = pos == 0 ? m.StartAtZero : m.StartInside;
  int best = -1;
  for (std::size_t p = pos;; ++p) {
    if (state < 0) break;
    const StateFlags f = m.Flags[state];
    if (p == input.size()) {
      if (Has(f, p == 0 ? StateFlags::MatchAtEndOfEmpty : StateFlags::MatchAtEnd))
        best = static_cast<int>(p - pos);
      break;
    }
    if (Has(f, StateFlags::Match)) best = static_cast<int>(p - pos);
    state = Step(m, state, static_cast<unsigned char>(input[p]));
  }
  return best;
}

Machine MustCompile(const std::string& pattern) {
  auto result = Compile(pattern);
  if (!result.Ok()) {
    ADD_FAILURE() << pattern << ": " << result.Err()->Text();
    return Machine{};
  }
  return *result;
}

TEST(Compile, SingleRune) {
  Machine m = MustCompile("a");
  EXPECT_EQ(m.Classes, (std::vector<ClassRange>{{'a', 'a', 1}}));
  EXPECT_EQ(m.ClassCount, 2);
  EXPECT_EQ(m.StateCount, 2);
  EXPECT_EQ(m.Table, (std::vector<std::int16_t>{-1, 1, -1, -1}));
  EXPECT_EQ(FlagBytes(m), (std::vector<int>{0, 15}));
  EXPECT_EQ(m.StartAtZero, 0);
  EXPECT_EQ(m.StartInside, 0);
}

TEST(Compile, AnchoredRune) {
  Machine m = MustCompile("^a$");
  EXPECT_EQ(m.Classes, (std::vector<ClassRange>{{'a', 'a', 1}}));
  EXPECT_EQ(m.ClassCount, 2);
  EXPECT_EQ(m.Table, (std::vector<std::int16_t>{-1, 1, -1, -1}));
  EXPECT_EQ(FlagBytes(m), (std::vector<int>{0, 12}));
  EXPECT_EQ(m.StartAtZero, 0);
  EXPECT_EQ(m.StartInside, -1);
}

TEST(Compile, ClassPartition) {
  struct Case {
    std::string pattern;
    std::vector<ClassRange> classes;
    int classCount;
  };
  const Case cases[] = {
      // Any rune but the line feed: only the line feed is listed.
      {".", {{'\n', '\n', 1}}, 2},
      {"[a-z]m", {{'a', 'l', 1}, {'m', 'm', 2}, {'n', 'z', 1}}, 3},
      {"ab|ba", {{'a', 'a', 1}, {'b', 'b', 2}}, 3},
      // A negated class splits like its positive form; outside code points stay in class 0.
      {"[^b-d]c", {{'b', 'b', 1}, {'c', 'c', 2}, {'d', 'd', 1}}, 3},
      // Overlapping and repeated ranges are collected as written.
      {"[a-fc-h]x*[d]",
       {{'a', 'b', 1}, {'c', 'c', 1}, {'d', 'd', 2}, {'e', 'f', 1}, {'g', 'h', 1}, {'x', 'x', 3}},
       4},
      {"[aa]a", {{'a', 'a', 1}}, 2},
  };
  for (const Case& c : cases) {
    Machine m = MustCompile(c.pattern);
    EXPECT_EQ(m.Classes, c.classes) << c.pattern;
    EXPECT_EQ(m.ClassCount, c.classCount) << c.pattern;
  }
}

TEST(Compile, ClassZeroWithoutRepresentativeAcceptsNothing) {
  Machine m = MustCompile("[\\p{L}\\P{L}]");
  ASSERT_FALSE(m.Classes.empty());
  EXPECT_EQ(m.Classes.front().Lo, 0);
  EXPECT_EQ(m.Classes.front().Class, 1);
  EXPECT_EQ(m.Classes.back().Hi, 0x10FFFF);
  EXPECT_EQ(m.ClassCount, 2);
  for (std::size_t i = 1; i < m.Classes.size(); ++i) {
    EXPECT_EQ(m.Classes[i].Lo, m.Classes[i - 1].Hi + 1);  // listed separately, not merged
  }
  EXPECT_EQ(m.Table[0], -1);  // class 0: values outside the code space
  EXPECT_GE(m.Table[1], 0);
}

TEST(Compile, PriorityCutsThreadsAfterTheMatch) {
  // a|ab: after a the match is first, so ab is dropped.
  Machine shortFirst = MustCompile("a|ab");
  int s = Step(shortFirst, shortFirst.StartAtZero, 'a');
  ASSERT_GE(s, 0);
  EXPECT_EQ(static_cast<int>(shortFirst.Flags[s]), 15);
  EXPECT_EQ(Step(shortFirst, s, 'b'), -1);
  // ab|a: the match waits behind the thread of ab.
  Machine longFirst = MustCompile("ab|a");
  s = Step(longFirst, longFirst.StartAtZero, 'a');
  ASSERT_GE(s, 0);
  EXPECT_EQ(static_cast<int>(longFirst.Flags[s]), 13);
  s = Step(longFirst, s, 'b');
  ASSERT_GE(s, 0);
  EXPECT_EQ(static_cast<int>(longFirst.Flags[s]), 15);
}

TEST(Compile, EndAnchorFlags) {
  // After x the list holds an end anchor whose match needs the start to hold only for "^" paths.
  struct Case {
    std::string pattern;
    int startFlags;
  };
  const Case cases[] = {
      {"$", 12},    // the empty input, and any end
      {"$^", 8},    // only the empty input
      {"a*$", 12},  // the end anchor is reachable at once
      {"a|$", 12},
  };
  for (const Case& c : cases) {
    Machine m = MustCompile(c.pattern);
    EXPECT_EQ(static_cast<int>(m.Flags[m.StartAtZero]), c.startFlags) << c.pattern;
  }
}

TEST(BuildProgram, EmitsPrioritizedBranches) {
  using I = std::vector<inst>;
  struct Case {
    std::string pattern;
    I insts;
  };
  const inst save0{opKind::Save, 0, 0}, save1{opKind::Save, 1, 0}, match{opKind::Match, 0, 0};
  auto rune = [](char c) { return inst{opKind::Rune, c, 0}; };
  const Case cases[] = {
      {"a|b", I{save0, {opKind::Split, 2, 4}, rune('a'), {opKind::Jump, 5, 0}, rune('b'), save1, match}},
      {"a*", I{save0, {opKind::Split, 2, 4}, rune('a'), {opKind::Jump, 1, 0}, save1, match}},
      {"a+", I{save0, rune('a'), {opKind::Split, 1, 3}, save1, match}},
      {"a?", I{save0, {opKind::Split, 2, 3}, rune('a'), save1, match}},
      {"(a)", I{save0, {opKind::Save, 2, 0}, rune('a'), {opKind::Save, 3, 0}, save1, match}},
      {"a|", I{save0, {opKind::Split, 2, 4}, rune('a'), {opKind::Jump, 4, 0}, save1, match}},
      {"^.$",
       I{save0, {opKind::StartAnchor, 0, 0}, {opKind::Any, 0, 0}, {opKind::EndAnchor, 0, 0}, save1, match}},
      {"[x]", I{save0, {opKind::Class, 0, 0}, save1, match}},
  };
  for (const Case& c : cases) {
    auto parsed = parsePattern(c.pattern);
    ASSERT_TRUE(parsed.Ok()) << c.pattern;
    EXPECT_EQ(buildProgram(*parsed).insts, c.insts) << c.pattern;
  }
}

std::vector<std::string> ShortInputs(const std::string& alphabet, std::size_t maxLength) {
  std::vector<std::string> inputs{""};
  for (std::size_t begin = 0, length = 0; length < maxLength; ++length) {
    const std::size_t end = inputs.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char c : alphabet) inputs.push_back(inputs[i] + c);
    }
    begin = end;
  }
  return inputs;
}

// Compares the preferred match at every start of every input with a backtracking engine, whose
// alternatives and greedy repetitions take the same priorities; the unminimized automaton too.
// Returns the number of comparisons.
int CompareWithBacktracking(const std::string& pattern, const std::regex& oracle,
                            const std::vector<std::string>& inputs) {
  Machine m = MustCompile(pattern);
  auto parsed = parsePattern(pattern);
  auto raw = determinize(buildProgram(*parsed), pattern);
  if (!raw.Ok()) {
    ADD_FAILURE() << pattern;
    return 0;
  }
  int compared = 0;
  for (const std::string& input : inputs) {
    for (std::size_t pos = 0; pos <= input.size(); ++pos) {
      std::smatch found;
      auto flags = std::regex_constants::match_continuous;
      if (pos > 0) flags |= std::regex_constants::match_prev_avail;
      const int expected = std::regex_search(input.begin() + pos, input.end(), found, oracle, flags)
                               ? static_cast<int>(found.length(0))
                               : -1;
      if (MatchLength(m, input, pos) != expected || MatchLength(*raw, input, pos) != expected) {
        ADD_FAILURE() << pattern << " on '" << input << "' at " << pos << ": expected " << expected
                      << ", minimized " << MatchLength(m, input, pos) << ", unminimized "
                      << MatchLength(*raw, input, pos);
        return compared;
      }
      ++compared;
    }
  }
  return compared;
}

TEST(Compile, AgreesWithABacktrackingMatcher) {
  const char* patterns[] = {
      "a",        "ab|a",    "a|ab",           "(a|ab)(c|bcd)", "a*b",      "(ab)+",
      "a+b?c*",   "[^a]b",   "a.c",            "^ab",           "ab$",      "^a*$",
      "(a|b)*c",  "[a-c]+a", "\\w+",           "a?a?aa",        "(a|b|c)*(ab|c)",
      "b(a|$)",   "x|$",     "(^a|b)+",        "a(b|^c)d",      "[b-d]*d$", "(a|ba)*b",
      "(a*)*b",   "(a|)+c",  "((a?)(b?))*c?",
  };
  const auto inputs = ShortInputs("abcd", 5);
  int compared = 0;
  for (const char* pattern : patterns) {
    compared += CompareWithBacktracking(pattern, std::regex(pattern, std::regex::ECMAScript), inputs);
  }
  EXPECT_GT(compared, 50000);
}

// The same over random patterns of the grammar's operators. A quantifier followed by '?' is left
// out: here it repeats again, where the backtracking engine reads a lazy quantifier.
TEST(Compile, AgreesWithABacktrackingMatcherOnRandomPatterns) {
  const std::string alphabet = "ab|()*+?.^$[]";
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const auto inputs = ShortInputs("abc", 3);
  int patterns = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    const int length = 1 + static_cast<int>(next() % 8);
    for (int i = 0; i < length; ++i) pattern += alphabet[next() % alphabet.size()];
    if (pattern.find("*?") != std::string::npos || pattern.find("+?") != std::string::npos ||
        pattern.find("??") != std::string::npos || !Compile(pattern).Ok()) {
      continue;
    }
    std::regex oracle;
    try {
      oracle = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      continue;  // beyond the backtracking engine's own grammar
    }
    ++patterns;
    CompareWithBacktracking(pattern, oracle, inputs);
  }
  EXPECT_GT(patterns, 300);
}

TEST(Minimize, MergesEquivalentStates) {
  auto parsed = parsePattern("ab|cb");
  auto raw = determinize(buildProgram(*parsed), "ab|cb");
  ASSERT_TRUE(raw.Ok());
  Machine m = minimize(*raw);
  // Start, after a or c (one state), after b.
  EXPECT_EQ(raw->StateCount, 4);
  EXPECT_EQ(m.StateCount, 3);
  EXPECT_EQ(m.Classes, raw->Classes);
  EXPECT_EQ(m.ClassCount, raw->ClassCount);
  EXPECT_EQ(Step(m, 0, 'a'), Step(m, 0, 'c'));
  EXPECT_EQ(m.StartAtZero, 0);
}

TEST(Compile, StateCeiling) {
  // A literal of n runes needs n + 1 states.
  auto fits = Compile(std::string(1023, 'a'));
  ASSERT_TRUE(fits.Ok()) << fits.Err()->Text();
  EXPECT_EQ(fits->StateCount, 1024);

  const std::string over(1024, 'a');
  auto refused = Compile(over);
  ASSERT_FALSE(refused.Ok());
  auto ceiling = As<CeilingError>(refused.Err());
  ASSERT_TRUE(ceiling);
  EXPECT_EQ(ceiling->Limit, 1024);
  EXPECT_EQ(ceiling->Pattern, over);
  EXPECT_EQ(refused.Err()->Text(), "the pattern '" + over + "' compiles to more than 1024 automaton states");

  // The ceiling counts states before minimization: the two chains of a's after x and after y
  // are equivalent and merge, but only after the ceiling has been checked.
  auto chains = [](int n) { return "x" + std::string(n, 'a') + "|y" + std::string(n, 'a'); };
  auto under = Compile(chains(500));  // 1002 states, 502 after merging
  ASSERT_TRUE(under.Ok());
  EXPECT_EQ(under->StateCount, 502);
  auto merged = Compile(chains(600));  // 1202 states, 602 after merging
  ASSERT_FALSE(merged.Ok());
  EXPECT_TRUE(As<CeilingError>(merged.Err()));
}

TEST(Compile, MalformedPatternsKeepTheirParseError) {
  auto result = Compile("(a");
  ASSERT_FALSE(result.Ok());
  auto err = As<patternError>(result.Err());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->reason, parseReason::UnbalancedParenthesis);
  EXPECT_EQ(err->at, 2);
}

TEST(Compile, HugeAndDeepPatternsNeverCrash) {
  auto literal = Compile(std::string(100000, 'x'));
  ASSERT_FALSE(literal.Ok());
  EXPECT_TRUE(As<CeilingError>(literal.Err()));

  std::string distinct;
  for (std::int32_t cp = 0x4E00; cp < 0x4E00 + 100000; ++cp) ostel::support::AppendUtf8(distinct, cp);
  auto wide = Compile(distinct);
  ASSERT_FALSE(wide.Ok());
  EXPECT_TRUE(As<CeilingError>(wide.Err()));

  auto nested = Compile(std::string(50000, '(') + "a" + std::string(50000, ')'));
  ASSERT_TRUE(nested.Ok()) << nested.Err()->Text();
  EXPECT_EQ(nested->StateCount, 2);

  std::string stars = std::string(50000, '(') + "a";
  for (int i = 0; i < 50000; ++i) stars += ")*";
  auto loops = Compile(stars);
  ASSERT_TRUE(loops.Ok()) << loops.Err()->Text();

  std::string alternatives = "a";
  for (int i = 0; i < 50000; ++i) alternatives += "|a";
  auto wideAlternation = Compile(alternatives);
  ASSERT_TRUE(wideAlternation.Ok());
  EXPECT_EQ(wideAlternation->StateCount, 2);
}

// Random strings over the grammar's own runes either compile or are refused with one of the two
// errors; they never crash or hang.
TEST(Compile, RandomPatternsCompileOrAreRefused) {
  const std::string alphabet = "ab()|*+?[]^-\\.$dsnp{L}P";
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int compiled = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    const int length = 1 + static_cast<int>(next() % 12);
    for (int i = 0; i < length; ++i) pattern += alphabet[next() % alphabet.size()];
    auto result = Compile(pattern);
    if (result.Ok()) {
      ++compiled;
      const Machine& m = *result;
      ASSERT_GE(m.StateCount, 1) << pattern;
      ASSERT_EQ(m.Table.size(), static_cast<std::size_t>(m.StateCount) * m.ClassCount) << pattern;
      for (std::int16_t t : m.Table) ASSERT_LT(t, m.StateCount) << pattern;
    } else {
      ASSERT_TRUE(As<patternError>(result.Err()) || As<CeilingError>(result.Err())) << pattern;
    }
  }
  EXPECT_GT(compiled, 1000);
}

TEST(Compile, IsTheSameFromEveryThread) {
  const std::vector<std::string> patterns{
      "a", "^a$", "(a|ab)(c|bcd)*$", "[\\p{L}\\d_]+", "\\P{Lu}.\\s", "(x|y|z)*[^q]?", std::string(300, 'k'),
  };
  std::vector<Result<Machine>> expected;
  for (const auto& p : patterns) expected.push_back(Compile(p));
  std::vector<std::vector<Machine>> seen(8);
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 5; ++round) {
        for (const auto& p : patterns) seen[w].push_back(*Compile(p));
      }
    });
  }
  for (auto& t : workers) t.join();
  for (int w = 0; w < 8; ++w) {
    ASSERT_EQ(seen[w].size(), 5 * patterns.size());
    for (std::size_t i = 0; i < seen[w].size(); ++i) {
      EXPECT_EQ(seen[w][i], *expected[i % patterns.size()]) << patterns[i % patterns.size()];
    }
  }
}

}  // namespace
}  // namespace vorn::regex
