/*
 * Checks that symbolPlace hands out an operand matching each symbol, level, modifier and
 * variable-or-parameter choice it is asked for, and that an immediate repeat returns the very same
 * pointer. It runs 800 symbols through three levels and three modifiers, 7200 combinations a
 * round, so entries of the table must give way to one another. The empty program only supplies a
 * generator and the int64 type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::ProgramOptions;

TEST(PlaceOperands, EachSymbolLevelAndModifierIsOneOperandThatReadsThemAll) {
  testing::Analyzed g("program p; begin end.\n", ProgramOptions());
  const auto* int64 = g.G().builtIn("int64");
  // Far more symbols than the table has slots, variables and parameters passed by constant address.
  std::vector<qi::SymbolPtr> variables;
  std::vector<qi::SymbolPtr> parameters;
  for (int n = 0; n < 400; ++n) {
    variables.push_back(qi::NewSymbol("v9." + std::to_string(n), qi::EntryKind::Variable, int64));
    parameters.push_back(qi::NewSymbol("p9." + std::to_string(n), qi::EntryKind::Parameter, int64));
    // The mode is set on the symbol by hand so that the Mode check below has a known value to find
    // in the operand.
    parameters.back()->Content()->Parameter->PassingMode = ast::ParameterPassingMode::ByConstantAddress;
  }
  const qi::MemoryModifier modifiers[] = {qi::MemoryModifier::Value, qi::MemoryModifier::Address,
                                          qi::MemoryModifier::Indirect};
  // The second round asks again for operands whose entries were displaced in the first, where a
  // match on only part of the key would show as a wrong field.
  for (int round = 0; round < 2; ++round) {
    for (bool parameter : {false, true}) {
      for (const qi::SymbolPtr& symbol : parameter ? parameters : variables) {
        for (std::int64_t depth = 0; depth < 3; ++depth) {
          for (qi::MemoryModifier modifier : modifiers) {
            const qi::Address* place = g.G().symbolPlace(symbol, parameter, depth, modifier);
            ASSERT_EQ(place->Name, symbol->Key());
            ASSERT_EQ(place->Variant, parameter ? qi::Variant::Parameter : qi::Variant::Variable) << place->Name;
            ASSERT_EQ(place->DataType, int64) << place->Name;
            ASSERT_EQ(place->DepthDifference, depth) << place->Name;
            ASSERT_EQ(place->Modifier, modifier) << place->Name;
            if (parameter) {
              ASSERT_EQ(place->Mode, ast::ParameterPassingMode::ByConstantAddress) << place->Name;
            }
            // Pointer identity is asked for only here, with no other request in between; across
            // rounds the operand may be a new one.
            ASSERT_EQ(g.G().symbolPlace(symbol, parameter, depth, modifier), place) << place->Name;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn::generator
