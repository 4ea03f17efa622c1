// The parser always ends: on every prefix of a valid program, on random token streams and on
// input nested far deeper than any program, it makes diagnostics and a tree, never a crash or a
// hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "vorn/parser/testing_test.h"
#include "vorn/scanner/scanner.h"

namespace vorn::parser {
namespace {

using testing::Parsed;
using testing::ParseText;

constexpr std::string_view kProgram = R"(program sample;
imp io;
imp w = write, read : io;
gen T is Numeric;
const limit = 10; exp shared : int64 = 3;
type
  Color = (red, green, blue);
  Point = record x, y : float64; end;
  Flags = bitrecord[8] ready : bool readonly; code : uint4 at 1; end;
  Grid of E = array[0..3, Color] of E;
  Weights = matrix[2, 2] of float32;
  Lanes = vector[4] of float32 on gpu;
  Wide = int[128];
  Faults = error (Broken, Lost);
var
  total : int64 := 0;
  p : owning pointer Point;
  buffer : array[0 .. 7] of uint8;
generator count(n : int64): stream of int64;
var i : int64;
begin
  for i := 1 to n do emit(i)
end;
function area(const a : Point, v : array[lo..hi : int64] of float64): float64 fails Faults;
begin
  area := a.x * a.y + v[lo];
  if area < 0.0 then fail Broken
end;
task worker(s : stream of int64);
begin
  select on x in s do total := total + x; on timeout 5 do leave end
end;
begin
  p := new Point until program;
  value p.x := -1.5;
  case total of
    1, 2: io.write(total);
    3 .. 9: w(total)
  else
    total := 0
  end;
  outer: while total < limit do
  begin
    var k : int64;
    k := total shl 1 mod 3;
    repeat k := k - 1 until k <= 0;
    next outer when odd k
  end;
  for e in count(3) do io.write(e) on fail leave;
  concurrent worker(count(2)) on fail err do io.write(err) end;
  defer dispose p;
  total := area((x: 1.0, y: 2.0), buffer) on fail use 0;
  if not (total = 0) and [1, 2..4] # [] then total := total as int64 else synchronized total := 1
end.
)";

TEST(Robustness, TheSampleProgramParsesCleanly) {
  Parsed p = ParseText(kProgram);
  EXPECT_THAT(p.Codes(), ::testing::IsEmpty());
  EXPECT_EQ(p.result.Name, "sample");
}

TEST(Robustness, EveryPrefixEndsInDiagnostics) {
  auto handler = ostel::errors::NewErrorHandler();
  auto tokens = scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler).Scan(kProgram);
  ASSERT_GT(tokens.Size(), 100u);
  for (const auto& token : tokens) {
    auto prefix = kProgram.substr(0, static_cast<std::size_t>(token.SourceOffset));
    Parsed p = ParseText(prefix);
    if (p.result.Err) continue;  // the empty prefix
    EXPECT_FALSE(p.Codes().empty()) << prefix;
  }
}

// A token of the kind with a value that keeps the parser's context words in play.
ostel::token::TokenDescription RandomToken(std::mt19937& random) {
  static const std::string_view words[] = {"x",     "emit", "on",       "fail",   "task",   "generator",
                                           "tape",  "next", "schedule", "select", "vector", "matrix",
                                           "span",  "int",  "error",    "stream", "use",    "continue",
                                           "tracked", "absolute", "into", "buffer", "when", "gpu"};
  ostel::token::TokenDescription d;
  // Every kind code from 0 to 86 except the unused 76.
  std::int32_t code = static_cast<std::int32_t>(random() % 86);
  if (code >= 76) ++code;
  d.Token = static_cast<ostel::token::Token>(code);
  if (d.Token == ostel::token::Token::Identifier) d.TokenValue = words[random() % std::size(words)];
  if (d.Token == ostel::token::Token::Integer) d.TokenValue = "7";
  d.Line = 1;
  d.Column = 1;
  d.CurrentLine = "random";
  return d;
}

TEST(Robustness, RandomTokenStreamsEndInTime) {
  std::mt19937 random(20261221);
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < 3000; ++round) {
    TokenStream stream;
    // Half the streams open like a program, so the parse goes past the header.
    if (round % 2 == 0) {
      for (auto t : {ostel::token::Token::Program, ostel::token::Token::Identifier, ostel::token::Token::Semicolon}) {
        ostel::token::TokenDescription d;
        d.Token = t;
        d.TokenValue = t == ostel::token::Token::Identifier ? "p" : "";
        stream.Append(d);
      }
    }
    const auto length = 1 + random() % 120;
    for (std::uint32_t i = 0; i < length; ++i) stream.Append(RandomToken(random));
    ast::NodeArena arena;
    auto handler = ostel::errors::NewErrorHandler();
    auto parser = NewParser(std::make_shared<const TokenStream>(std::move(stream)), handler, testing::Registry(), arena);
    EXPECT_NO_THROW(parser->Parse(0)) << "round " << round;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

std::string Repeat(std::string_view piece, int count) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(Robustness, DeepNestingIsRefusedWithOneDiagnostic) {
  constexpr int kDeep = 100'000;
  const std::string sources[] = {
      "program p; begin x := " + Repeat("(", kDeep) + "1" + Repeat(")", kDeep) + " end.",
      "program p; begin x := " + Repeat("not ", kDeep) + "a end.",
      "program p; begin x := " + Repeat("[", kDeep) + " end.",
      "program p; begin " + Repeat("begin ", kDeep) + Repeat("end ", kDeep) + "end.",
      "program p; begin " + Repeat("if c then ", kDeep) + "x := 1 end.",
      "program p; var v : List" + Repeat(" of List", kDeep) + "; begin end.",
  };
  for (const auto& source : sources) {
    Parsed p = ParseText(source);
    auto codes = p.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 2004), 1) << source.substr(0, 40);
    EXPECT_NE(p.result.Root, nullptr);
  }
  // Forms that report every level on the way down end all the same. (One line per level: every
  // diagnostic carries its source line.)
  for (const auto& source : {"program p; type T = " + Repeat("array of\n", kDeep) + "real; begin end.",
                             "program p; " + Repeat("procedure q();\n", kDeep) + "begin end."}) {
    Parsed p = ParseText(source);
    EXPECT_TRUE(p.handler->HasErrors());
    EXPECT_NE(p.result.Root, nullptr);
  }
}

TEST(Robustness, LongOperatorChainsAreBoundedLikeNesting) {
  // Chains are built in loops, but each operator is one more level of the tree that later passes
  // walk recursively: a chain of a hundred thousand operators is refused once, and a long but
  // reasonable one is not.
  constexpr int kLong = 100'000;
  const std::string refused[] = {
      "program p; begin x := 1" + Repeat(" + 1", kLong) + " end.",
      "program p; begin x := a" + Repeat(" and a", kLong) + " end.",
      "program p; begin x := a" + Repeat(" * a", kLong) + " end.",
      "program p; begin x := a" + Repeat(".b", kLong) + " end.",
      "program p; begin x := a" + Repeat("[1]", kLong) + " end.",
  };
  for (const auto& source : refused) {
    Parsed p = ParseText(source);
    auto codes = p.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 2004), 1) << source.substr(0, 40);
    EXPECT_NE(p.result.Root, nullptr);
  }
  Parsed fine = ParseText("program p; begin x := 1" + Repeat(" + 1", 5'000) + " end.");
  EXPECT_TRUE(fine.Codes().empty());
}

}  // namespace
}  // namespace vorn::parser
