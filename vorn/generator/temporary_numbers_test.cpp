#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::ProgramOptions;

TEST(TemporaryNumbers, EveryTemporaryHasItsOwnNumberAndTheNumbersAreDense) {
  // Temporaries of the main body and of two routines, one nested in the other; a field store
  // makes a second operand record for a temporary that serves as a selection base.
  testing::Analyzed g(
      "program p;\n"
      "type R = record a, b : int64; end;\n"
      "     PR = pointer R;\n"
      "var x, y : int64; q : PR;\n"
      "function f(n : int64) : int64;\n"
      "  function g(m : int64) : int64; begin g := m * 2 + n end;\n"
      "begin if n > 1 then f := g(n - 1) + f(n - 2) else f := n end;\n"
      "begin x := f(3) + y * 4; q.a := x + 1; q.b := q.a - y end.\n",
      ProgramOptions());
  ASSERT_FALSE(g.made->Generate());
  const qi::IntermediateCodeUnit& code = g.Code();
  EXPECT_EQ(qi::TemporaryNumberDisagreement(code), "");
  std::map<std::uint32_t, std::string> names;
  std::size_t temporaries = 0;
  for (const qi::Instruction* i : g.Stream()) {
    for (const qi::Address* a : {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result}) {
      if (a->Variant != qi::Variant::Temporary) continue;
      ++temporaries;
      EXPECT_NE(a->TemporaryNumber, 0u) << a->Name;
      names.emplace(std::uint32_t{a->TemporaryNumber}, a->Name);
    }
  }
  ASSERT_GT(names.size(), 10u) << ::testing::PrintToString(g.Lines());
  EXPECT_GT(temporaries, names.size());
  // Every number handed out names a temporary of the stream: the numbers are dense.
  EXPECT_EQ(names.size(), code.TemporaryNumberCount());
  EXPECT_EQ(names.begin()->first, 1u);
  EXPECT_EQ(names.rbegin()->first, code.TemporaryNumberCount());
  // The tables list the same numbered records.
  code.ForEachTemporaryAddress([&](std::int64_t, const qi::Address* a) {
    auto found = names.find(a->TemporaryNumber);
    ASSERT_NE(found, names.end()) << a->Name;
    EXPECT_EQ(found->second, a->Name);
  });
}

}  // namespace
}  // namespace vorn::generator
