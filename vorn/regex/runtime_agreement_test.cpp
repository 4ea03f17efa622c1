// The regex unit of the standard library (C, matching at run time) against this compiler's own
// automata: for a table of patterns and every short text over a small alphabet, and for a table
// of longer texts, both give the same first match, the same answer to whether one exists, and the
// same count, in both string encodings. The automata are run the way the inline code of a regex
// literal runs them: one anchored scan per start position, the last accepting position winning.
// A program of regex literal calls over the same table, compiled in both encodings, gives the
// same answers again.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::vector<std::string> AgreementTexts() {
  std::vector<std::string> texts = ShortTexts();
  texts.insert(texts.end(), {"xxaabxx", "Émile and Zoë", "a.b$c", "ab\nab", "€€é€", "12 ab 345", "  \t x"});
  return texts;
}

TEST(RegexRuntimeAgreement, FirstMatchAndCountAgreeWithTheAutomataInBothEncodings) {
  const std::vector<std::string> texts = AgreementTexts();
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

#ifdef VORN_BINARY
// The exit status and the standard output of a command.
std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A program that reads the texts (one a line, '~' standing for a line feed) and prints, for each
// text and each pattern of the table as a regex literal, what Find, Count and Matches answer.
std::string LiteralProgram() {
  std::string text =
      "program agree;\n"
      "imp WriteLn : std;\n"
      "imp Arg : process;\n"
      "imp Open, ReadAllText, Close, File, ModeRead : files;\n"
      "imp OsError : posix;\n"
      "imp Split, Replace, Parts : strings;\n"
      "imp Matches, Count, Find, Match : regex;\n"
      "var f : File; e : OsError; all, line, t : string; lines : Parts;\n";
  int k = 0;
  for (const char* pattern : kPatterns) {
    // A regex literal keeps its backslashes as they stand (none of the patterns holds a quote).
    const std::string literal = "0r\"" + std::string(pattern) + "\"";
    text += "procedure p" + std::to_string(k++) + "(t : string);\nvar m : Match;\nbegin\n  m := Find(" + literal +
            ", t);\n  WriteLn(\"%hhu %lld %lld %lld %hhu\", m.Found, m.Start, m.Stop, Count(" + literal +
            ", t), Matches(" + literal + ", t))\nend;\n";
  }
  text +=
      "begin\n"
      "  f := Open(Arg(0), ModeRead) on fail e do exit := 2;\n"
      "  all := ReadAllText(address f) on fail e do exit := 2;\n"
      "  Close(address f) on fail e do exit := 2;\n"
      "  lines := Split(all, \"\\n\");\n"
      "  for line in lines do\n"
      "  begin\n"
      "    t := Replace(line, \"~\", \"\\n\");\n";
  for (int i = 0; i < k; ++i) text += "    p" + std::to_string(i) + "(t);\n";
  text += "  end\nend.\n";
  return text;
}

TEST(RegexRuntimeAgreement, RegexLiteralsAgreeWithTheAutomataInBothEncodings) {
  const std::vector<std::string> texts = AgreementTexts();
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "vorn-regex-literal-agreement";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  std::ofstream(work / "agree.vorn") << LiteralProgram();
  {
    std::ofstream lines(work / "texts.txt");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string line = texts[i];
      for (char& c : line) {
        if (c == '\n') c = '~';
      }
      lines << line << (i + 1 < texts.size() ? "\n" : "");
    }
  }
  for (const char* platform : {"linux,amd64,utf-32", "linux,amd64,utf-8"}) {
    SCOPED_TRACE(platform);
    const std::string build = (work / platform).string();
    const auto [built, log] = RunCommand("'" VORN_BINARY "' -c -l -o O1 -pf " + std::string(platform) + " -s '" +
                                  (work / "agree.vorn").string() + "' -b '" + build + "' 2>&1");
    ASSERT_EQ(built, 0) << log;
    const auto [status, printed] = RunCommand("'" + build + "/agree' '" + (work / "texts.txt").string() + "' 2>&1");
    ASSERT_EQ(status, 0) << printed;
    std::istringstream lines(printed);
    for (const std::string& text : texts) {
      for (const char* pattern : kPatterns) {
        auto machine = Compile(pattern);
        ASSERT_TRUE(machine.Ok()) << pattern;
        const answer want = Literal(*machine, Runes(text));
        int found = 0, matches = 0;
        answer got;
        ASSERT_TRUE(lines >> found >> got.start >> got.stop >> got.count >> matches) << pattern << " '" << text << "'";
        got.found = found != 0;
        EXPECT_EQ(matches != 0, got.found) << "Matches and Find differ for '" << pattern << "' over '" << text << "'";
        ASSERT_EQ(got, want) << "pattern '" << pattern << "' text '" << text << "': " << Show(got)
                             << ", the automaton gives " << Show(want);
      }
    }
  }
  std::filesystem::remove_all(work);
}
#endif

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
