#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::ProgramOptions;

TEST(TemporaryNumbers, EveryTemporaryAndVariableHasItsOwnNumberAndTheNumbersAreDense) {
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
  // The tables list the same numbered records.
  code.ForEachTemporaryAddress([&](std::int64_t, const qi::Address* a) {
    auto found = names.find(a->TemporaryNumber);
    ASSERT_NE(found, names.end()) << a->Name;
    EXPECT_EQ(found->second, a->Name);
  });
  // The variables take their numbers from the same count, one to each name, on the operands of
  // the stream and of the variable tables alike; parameters go by their names alone.
  std::set<std::string> places;
  std::size_t parameters = 0;
  auto place = [&](const qi::Address* a) {
    if (a->Variant == qi::Variant::Parameter) {
      ++parameters;
      EXPECT_EQ(a->TemporaryNumber, 0u) << a->Name;
      return;
    }
    if (a->Variant != qi::Variant::Variable) return;
    ASSERT_NE(a->TemporaryNumber, 0u) << a->Name;
    auto [at, fresh] = names.emplace(std::uint32_t{a->TemporaryNumber}, a->Name);
    EXPECT_EQ(at->second, a->Name);
    places.insert(a->Name);
  };
  for (const qi::Instruction* i : g.Stream()) {
    for (const qi::Address* a : {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result}) place(a);
  }
  code.ForEachVariableAddress([&](std::int64_t, const qi::Address* a) { place(a); });
  EXPECT_GE(places.size(), 3u);
  EXPECT_GT(parameters, 0u);
  // Each numbered symbol's operands carry its number; some (the system unit's) have none in the code.
  code.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    const std::uint32_t number = qi::OperandNumber(*symbol);
    if (number == 0) return;
    auto [at, fresh] = names.emplace(number, symbol->Key());
    EXPECT_EQ(at->second, symbol->Key());
  });
  // Every number handed out names a temporary or variable: the numbers are dense.
  EXPECT_EQ(names.size(), code.TemporaryNumberCount());
  EXPECT_EQ(names.begin()->first, 1u);
  EXPECT_EQ(names.rbegin()->first, code.TemporaryNumberCount());
}

}  // namespace
}  // namespace vorn::generator
