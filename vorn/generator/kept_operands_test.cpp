/*
 * Checks that the generator reuses operands: a repeated request for the same scalar literal,
 * symbol place or unprojected clone gives the same pointer, and a different request gives an
 * operand with its own contents. All tests but one call literalOperand, symbolPlace or
 * cloneSelectionBaseAddress directly on an empty program; the other generates a whole program and
 * inspects its literal copies. The bulk tests run two rounds over more requests than the tables
 * have slots, so the second round meets tables already filled by other entries. Pointers are
 * compared only between back-to-back requests, not across rounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::ProgramOptions;

// Asks for 2010 pairs of type and value, twice over, and checks each answer for contents first and
// for reuse second.
TEST(LiteralOperands, AValueOfOneTypeIsOneOperandAndEveryOtherValueOrTypeItsOwn) {
  testing::Analyzed g("program p; begin end.\n", ProgramOptions());
  const auto* int32 = g.G().builtIn("int32");
  const auto* int64 = g.G().builtIn("int64");
  const auto* boolean = g.G().builtIn("bool");
  const auto* real = g.G().builtIn("float64");
  ASSERT_NE(int32, nullptr);
  ASSERT_NE(real, nullptr);
  // Values whose bits agree across kinds or types (one, true and 1u; zero and minus zero), and
  // far more values than the table has slots: each answer holds the value and type asked for.
  struct asked {
    const ostel::typesystem::TypeDescriptor* type;
    qi::Value value;
  };
  std::vector<asked> values = {{int32, qi::Value(std::int64_t{1})}, {int64, qi::Value(std::int64_t{1})},
                               {int64, qi::Value(std::uint64_t{1})}, {boolean, qi::Value(true)},
                               {boolean, qi::Value(false)},         {real, qi::Value(0.0)},
                               {real, qi::Value(-0.0)},             {real, qi::Value(1.0)},
                               {int64, qi::Value(std::int64_t{-1})}, {int64, qi::Value(std::uint64_t{~0ull})}};
  // Types alternate with n: 2 gives the int32 15838 and 3 the int64 23757. The largest product,
  // 1999 * 7919 = 15830081, still fits an int32.
  for (std::int64_t n = 0; n < 2000; ++n) values.push_back({n % 2 == 0 ? int32 : int64, qi::Value(n * 7919)});
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The request gets a copy of the value, so the expected one in the list stays intact for the
      // comparisons below and for the next round.
      const qi::Address* operand = g.G().literalOperand(values[i].type, qi::Value(values[i].value));
      ASSERT_EQ(operand->Variant, qi::Variant::Literal);
      ASSERT_EQ(operand->DataType, values[i].type) << i;
      // This compares the kind held as well as the number, so a signed 1 and an unsigned 1 of type
      // int64 count as different.
      ASSERT_EQ(operand->Value.data(), values[i].value.data) << i;
      // Equal doubles of unlike bits are told apart by their sign.
      if (const auto* d = std::get_if<double>(&values[i].value.data)) {
        ASSERT_EQ(std::signbit(std::get<double>(operand->Value.data())), std::signbit(*d)) << i;
      }
      // Only an immediate repeat must give the same pointer. An operand from the earlier round may
      // have lost its slot since, so it is not compared.
      ASSERT_EQ(g.G().literalOperand(values[i].type, qi::Value(values[i].value)), operand) << i;
    }
  }
  // A text is no scalar: each literal of one gets an operand of its own.
  const auto* string = g.G().builtIn("string");
  EXPECT_NE(g.G().literalOperand(string, qi::Value(std::string("a"))),
            g.G().literalOperand(string, qi::Value(std::string("a"))));
}

// Generates a program that writes the literal 1 five times and checks that integer copies of equal
// type and value share their source operand, while each copy has its own label as destination.
TEST(LiteralOperands, TheCopiesOfOneValueInAProgramReadOneOperandUnderLabelsOfTheirOwn) {
  testing::Analyzed g(
      "program p;\n"
      "var x, i : int64;\n"
      "function f(n : int64) : int64; begin f := n + 1 end;\n"
      "begin\n"
      "  x := 1;\n"
      "  for i := 1 to 10 do x := x + f(1);\n"
      "  x := x + 1\n"
      "end.\n",
      ProgramOptions());
  ASSERT_FALSE(g.made->Generate());
  // The type is part of the key because equal numbers of different types must not share an
  // operand.
  std::map<std::tuple<const ostel::typesystem::TypeDescriptor*, std::int64_t>, const qi::Address*> byValue;
  std::map<std::string, int> labels;
  std::size_t copies = 0;
  for (const qi::Instruction* i : g.Stream()) {
    if (i->Quadruple.Operation != qi::Operation::CopyLiteral) continue;
    const qi::Address* literal = i->Quadruple.Arg1;
    const auto integer = literal->Value.Integer();
    if (!integer) continue;
    ++copies;
    // emplace keeps an entry that is already there, so the first copy of a value is compared with
    // itself and each later one with that first operand.
    auto [at, made] = byValue.emplace(std::make_tuple(literal->DataType, *integer), literal);
    EXPECT_EQ(at->second, literal) << *integer;
    ASSERT_NE(i->Quadruple.Arg2->Value.Text(), nullptr);
    ++labels[*i->Quadruple.Arg2->Value.Text()];
  }
  // Requires at least one repeated value; without it the pointer comparison above would have
  // proved nothing.
  ASSERT_GT(copies, byValue.size()) << ::testing::PrintToString(g.Lines());
  // Every copy keeps a label of its own.
  EXPECT_EQ(labels.size(), copies);
}

// Each round makes 7200 distinct requests: 800 symbols, three depths and three modifiers.
TEST(PlaceOperands, EachSymbolLevelAndModifierIsOneOperandThatReadsThemAll) {
  testing::Analyzed g("program p; begin end.\n", ProgramOptions());
  const auto* int64 = g.G().builtIn("int64");
  // Far more symbols than the table has slots, variables and parameters passed by constant address.
  std::vector<qi::SymbolPtr> variables;
  std::vector<qi::SymbolPtr> parameters;
  for (int n = 0; n < 400; ++n) {
    variables.push_back(qi::NewSymbol("v9." + std::to_string(n), qi::EntryKind::Variable, int64));
    parameters.push_back(qi::NewSymbol("p9." + std::to_string(n), qi::EntryKind::Parameter, int64));
    // Set to a specific mode so that the check below can tell whether the place took it over from
    // the symbol.
    parameters.back()->Content()->Parameter->PassingMode = ast::ParameterPassingMode::ByConstantAddress;
  }
  const qi::MemoryModifier modifiers[] = {qi::MemoryModifier::Value, qi::MemoryModifier::Address,
                                          qi::MemoryModifier::Indirect};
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
            // The same four arguments must give the same operand while its entry is fresh.
            ASSERT_EQ(g.G().symbolPlace(symbol, parameter, depth, modifier), place) << place->Name;
          }
        }
      }
    }
  }
}

// Only a plain read, by value and without a projection, may return the temporary itself; a changed
// modifier or an added projection must leave the original untouched and give a copy.
TEST(PlaceOperands, ATemporaryReadAsItIsIsItsOwnPlaceAndEveryOtherReadACopy) {
  testing::Analyzed g("program p; begin end.\n", ProgramOptions());
  const auto* int64 = g.G().builtIn("int64");
  auto& memory = g.G().intermediateCode->Memory();
  const qi::Address* temporary = qi::NewTemporaryAddress(memory, "t1.4", int64);
  EXPECT_EQ(g.G().cloneSelectionBaseAddress(temporary, qi::MemoryModifier::Value, nullptr), temporary);
  const qi::AddressProjection element = qi::NewArrayElementProjection(int64, 1);
  struct read {
    qi::MemoryModifier modifier;
    const qi::AddressProjection* projection;
  };
  // The three ways to differ from a plain read: by modifier alone, by projection alone and by
  // both.
  for (const read& r : {read{qi::MemoryModifier::Indirect, nullptr}, read{qi::MemoryModifier::Value, &element},
                        read{qi::MemoryModifier::Indirect, &element}}) {
    const qi::Address* copy = g.G().cloneSelectionBaseAddress(temporary, r.modifier, r.projection);
    EXPECT_NE(copy, temporary);
    EXPECT_EQ(copy->Name, "t1.4");
    EXPECT_EQ(copy->Modifier, r.modifier);
    // Checks only whether a projection is present, not which one.
    EXPECT_EQ(static_cast<bool>(copy->Projection), r.projection != nullptr);
  }
}

// Covers 4500 places, each cloned under two modifiers, which makes 9000 distinct clones a round.
TEST(PlaceOperands, APlaceReadWithoutAProjectionSharesTheCloneOfItsModifier) {
  testing::Analyzed g("program p; begin end.\n", ProgramOptions());
  const auto* int64 = g.G().builtIn("int64");
  auto& memory = g.G().intermediateCode->Memory();
  // Far more places than the table has slots, of every variant that clones: each answer is a
  // copy of the place and modifier asked for.
  std::vector<const qi::Address*> places;
  // The depth of the variables cycles through 0, 1 and 2, so a clone that dropped it would be
  // noticed.
  for (int n = 0; n < 1500; ++n) {
    const std::string name = std::to_string(n);
    places.push_back(qi::NewVariableAddress(memory, "v3." + name, int64, n % 3, qi::MemoryModifier::Value));
    places.push_back(qi::NewParameterAddress(memory, "p3." + name, int64, 1, ast::ParameterPassingMode::ByValue,
                                             qi::MemoryModifier::Value));
    places.push_back(qi::NewTemporaryAddress(memory, "t3." + name, int64));
  }
  // Value is left out because a temporary read that way is returned as it is, which would break
  // the check that the clone is a different address.
  const qi::MemoryModifier modifiers[] = {qi::MemoryModifier::Address, qi::MemoryModifier::Indirect};
  for (int round = 0; round < 2; ++round) {
    for (const qi::Address* place : places) {
      for (qi::MemoryModifier modifier : modifiers) {
        const qi::Address* clone = g.G().cloneSelectionBaseAddress(place, modifier, nullptr);
        ASSERT_NE(clone, place);
        ASSERT_EQ(clone->Name, place->Name);
        ASSERT_EQ(clone->Variant, place->Variant);
        ASSERT_EQ(clone->DepthDifference, place->DepthDifference);
        ASSERT_EQ(clone->Modifier, modifier) << clone->Name;
        ASSERT_FALSE(clone->Projection);
      }
      // Asked for anew, since the loop above ended with the Indirect clone; the second request
      // then has to find this one.
      const qi::Address* first = g.G().cloneSelectionBaseAddress(place, qi::MemoryModifier::Address, nullptr);
      ASSERT_EQ(g.G().cloneSelectionBaseAddress(place, qi::MemoryModifier::Address, nullptr), first) << place->Name;
    }
  }
}

}  // namespace
}  // namespace vorn::generator
