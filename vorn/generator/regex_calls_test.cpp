// Regex literal calls: their recognition, the constant tables of the pattern and their names, the
// hidden variables of the scan, and the calls of the runtime's string routines in both encodings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/fingerprint.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/regex_calls.h"
#include "vorn/generator/regex_library_test.h"

namespace vorn::generator {
namespace {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ostel::platform::StringEncoding;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Analyzed;

constexpr std::int64_t id(RuntimeFunction f) { return static_cast<std::int64_t>(f); }

constexpr const char* kDeclarations =
    "program p;\n"
    "imp Matches, Count, Find : regex;\n"
    "imp Similar : strings;\n"
    "var s : string; b : bool; n : int64;\n";

void PublishRegex(Analyzed& a) { ASSERT_TRUE(testing::PublishRegexLibrary(*a.registry, *a.arena)); }
void PublishRegexWithStart(Analyzed& a) { ASSERT_TRUE(testing::PublishRegexLibrary(*a.registry, *a.arena, true)); }

struct lowered {
  std::unique_ptr<Analyzed> unit;
  std::vector<const qi::Instruction*> code;
  std::size_t hiddenVariables = 0;
};

// Lowers the body's first statement, a literal call, as the generator's visit does.
lowered Lower(const std::string& statement, StringEncoding encoding,
              const std::function<void(Analyzed&)>& publish = PublishRegex) {
  lowered out;
  out.unit = std::make_unique<Analyzed>(testing::ProgramOf(kDeclarations, statement), GeneratorOptions{}, encoding,
                                        std::vector<int>{}, nullptr, publish);
  Analyzed& a = *out.unit;
  a.G().currentRoutine = a.Root();
  const std::size_t before = a.Code().VariableAddresses(a.Root()->Id()).size();
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  for (auto* i : a.Stream()) out.code.push_back(i);
  out.hiddenVariables = a.Code().VariableAddresses(a.Root()->Id()).size() - before;
  return out;
}

// The calls of the string routines the scan decodes and advances with.
std::vector<std::int64_t> StringCallsOf(const lowered& l) {
  std::vector<std::int64_t> calls;
  for (const auto* i : l.code) {
    if (i->Quadruple.Operation != qi::Operation::CallRuntime) continue;
    const std::int64_t number = testing::RuntimeNumber(i);
    if (number == id(RuntimeFunction::StringDecodeAtUtf8) || number == id(RuntimeFunction::StringAdvanceUtf8) ||
        number == id(RuntimeFunction::StringCodePointAtUtf32)) {
      calls.push_back(number);
    }
  }
  return calls;
}

// The names of the tables whose bases the code loads, in order.
std::vector<std::string> TableLoads(const lowered& l) {
  std::vector<std::string> names;
  for (const auto* i : l.code) {
    const auto& q = i->Quadruple;
    if (q.Operation != qi::Operation::CopyLiteral || q.Arg1 == nullptr || q.Arg1->Value.Text() == nullptr) continue;
    if (q.Arg1->Value.Text()->starts_with("regex.")) names.push_back(*q.Arg1->Value.Text());
  }
  return names;
}

std::string Suffix(const std::string& pattern) { return ts::Sha256Hex(pattern).substr(0, 32); }

TEST(RegexLiteralCalls, TheFirstCallRegistersTheTablesUnderTheDigestAndLoadsTheTransitionTableFirst) {
  for (StringEncoding encoding : {StringEncoding::Utf32, StringEncoding::Utf8}) {
    SCOPED_TRACE(encoding == StringEncoding::Utf8 ? "UTF-8" : "UTF-32");
    const lowered l = Lower("n := Count(0r\"a|bc\", s) + Count(0r\"a|bc\", \"x\")", encoding);
    const std::string suffix = Suffix("a|bc");
    ASSERT_EQ(suffix.size(), 32u);
    EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    // Both calls load the same two tables; the unit holds each once.
    EXPECT_THAT(TableLoads(l), ElementsAre("regex.t." + suffix, "regex.f." + suffix, "regex.t." + suffix,
                                           "regex.f." + suffix));
    const auto* tables = l.unit->Code().ConstantTables();
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->size(), 2u);
    const auto machine = regex::Compile("a|bc");
    ASSERT_TRUE(machine.Ok());
    const auto& transitions = tables->at("regex.t." + suffix);
    EXPECT_EQ(transitions.ElementByteSize, 2);
    ASSERT_EQ(transitions.Values.size(), machine->Table.size());
    for (std::size_t k = 0; k < machine->Table.size(); ++k) {
      EXPECT_EQ(*transitions.Values[k].Integer(), machine->Table[k]) << k;
    }
    EXPECT_EQ(tables->at("regex.f." + suffix).ElementByteSize, 1);
  }
}

TEST(RegexLiteralCalls, EachEncodingDecodesThroughItsOwnRoutinesAndDeclaresItsScanVariables) {
  // The context declares start, position, state and the match's end, and for UTF-8 their byte
  // offsets; the verb adds its own (Count's count, Matches' result), the class chain one and the
  // end test one.
  struct Case {
    const char* statement;
    StringEncoding encoding;
    std::vector<std::int64_t> calls;
    std::size_t hidden;
  };
  const std::int64_t decode8 = id(RuntimeFunction::StringDecodeAtUtf8);
  const std::int64_t advance8 = id(RuntimeFunction::StringAdvanceUtf8);
  const std::int64_t decode32 = id(RuntimeFunction::StringCodePointAtUtf32);
  const Case cases[] = {
      {"n := Count(0r\"a\", s)", StringEncoding::Utf32, {decode32}, 4 + 3},
      {"n := Count(0r\"a\", s)", StringEncoding::Utf8, {decode8, advance8, advance8, advance8}, 7 + 3},
      {"b := Matches(0r\"a\", s)", StringEncoding::Utf32, {decode32}, 4 + 3},
      {"b := Matches(0r\"a\", s)", StringEncoding::Utf8, {decode8, advance8, advance8}, 7 + 3},
      // Find's result is a temporary: only the class chain and the end test add variables.
      {"b := Find(0r\"a\", s).Found", StringEncoding::Utf32, {decode32}, 4 + 2},
      {"b := Find(0r\"a\", s).Found", StringEncoding::Utf8, {decode8, advance8, advance8}, 7 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement + std::string(c.encoding == StringEncoding::Utf8 ? " (UTF-8)" : " (UTF-32)"));
    const lowered l = Lower(c.statement, c.encoding);
    EXPECT_THAT(StringCallsOf(l), ElementsAreArray(c.calls));
    EXPECT_EQ(l.hiddenVariables, c.hidden);
  }
}

TEST(RegexLiteralCalls, ClassTablesExistOnlyBeyondEightRanges) {
  // Eight single letters are eight class ranges: a chain of tests. Nine take the bisection over
  // the low, high and class tables, loaded in that order after the automaton's own.
  const lowered chain = Lower("b := Matches(0r\"a|c|e|g|i|k|m|o\", s)", StringEncoding::Utf32);
  EXPECT_EQ(TableLoads(chain).size(), 2u);
  const std::string nine = "a|c|e|g|i|k|m|o|q";
  const lowered bisection = Lower("b := Matches(0r\"" + nine + "\", s)", StringEncoding::Utf32);
  const std::string suffix = Suffix(nine);
  EXPECT_THAT(TableLoads(bisection), ElementsAre("regex.t." + suffix, "regex.f." + suffix, "regex.c.lo." + suffix,
                                                 "regex.c.hi." + suffix, "regex.c.k." + suffix));
  const auto machine = regex::Compile(nine);
  ASSERT_TRUE(machine.Ok());
  ASSERT_EQ(machine->Classes.size(), 9u);
  const auto& lows = bisection.unit->Code().ConstantTables()->at("regex.c.lo." + suffix);
  EXPECT_EQ(lows.ElementByteSize, 4);
  EXPECT_EQ(*lows.Values.back().Integer(), 'q');
  EXPECT_EQ(bisection.unit->Code().ConstantTables()->at("regex.c.k." + suffix).ElementByteSize, 2);
  // The bisection halves with a shift, never a division.
  auto has = [](const lowered& l, qi::Operation op) {
    return std::any_of(l.code.begin(), l.code.end(), [&](const qi::Instruction* i) { return i->Quadruple.Operation == op; });
  };
  EXPECT_TRUE(has(bisection, qi::Operation::ShiftRight));
  EXPECT_FALSE(has(chain, qi::Operation::ShiftRight));
}

// The use of the body's first statement, an assignment of a call.
ast::IdentifierUse* CallOf(Analyzed& a) {
  auto* assignment = dynamic_cast<ast::AssignmentStatement*>(a.Statement(0));
  return assignment != nullptr ? dynamic_cast<ast::IdentifierUse*>(assignment->Expression()) : nullptr;
}

TEST(RegexLiteralCalls, OnlyTheRegexUnitsVerbsWithARegexLiteralAreExpanded) {
  struct Case {
    const char* statement;
    bool recognized;
  };
  const Case cases[] = {
      {"b := Matches(0r\"a+\", s)", true},
      // The literal is the pattern text of a string parameter: an ordinary call.
      {"b := Similar(0r\"a+\", s)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Analyzed a(testing::ProgramOf(kDeclarations, c.statement), GeneratorOptions{}, StringEncoding::Utf32, {}, nullptr,
               PublishRegex);
    ast::IdentifierUse* use = CallOf(a);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(a.G().regexLiteralRealizedCall(use).recognized, c.recognized);
  }
}

// The fields Find stores into its result temporary, in order.
std::vector<std::string> StoredFields(const lowered& l) {
  std::vector<std::string> stored;
  for (const auto* i : l.code) {
    const auto& q = i->Quadruple;
    if (q.Operation != qi::Operation::StoreStructureField) continue;
    EXPECT_EQ(q.Result->Variant, qi::Variant::Temporary);
    if (!q.Result->Projection || q.Result->Projection->Segments.size() != 1) {
      ADD_FAILURE() << "a store without its one field";
      continue;
    }
    stored.push_back(q.Result->Projection->Segments[0].Field->FieldName);
  }
  return stored;
}

TEST(RegexLiteralCalls, FindStoresFoundStartAndStopAndLeavesTheGroupsAlone) {
  const lowered l = Lower("b := Find(0r\"b+\", s).Found", StringEncoding::Utf8);
  // Not found, then found.
  EXPECT_THAT(StoredFields(l), ElementsAre("Found", "Start", "Stop", "Found", "Start", "Stop"));
}

TEST(RegexLiteralCalls, AFindThatTakesAStartWalksToItsByteOffsetAndStoresTheLength) {
  const lowered l = Lower("b := Find(0r\"b+\", s, n).Found", StringEncoding::Utf8, PublishRegexWithStart);
  EXPECT_THAT(StoredFields(l), ElementsAre("Found", "Start", "Length", "Found", "Start", "Length"));
  // The walk to the start's byte offset advances once more than the scans and the start moves.
  const std::int64_t decode8 = id(RuntimeFunction::StringDecodeAtUtf8);
  const std::int64_t advance8 = id(RuntimeFunction::StringAdvanceUtf8);
  EXPECT_THAT(StringCallsOf(l), ElementsAre(advance8, decode8, advance8, advance8));
  // The length is the match's end less its start.
  const auto last = std::find_if(l.code.rbegin(), l.code.rend(), [](const qi::Instruction* i) {
    return i->Quadruple.Operation == qi::Operation::StoreStructureField;
  });
  ASSERT_NE(last, l.code.rend());
  const auto subtract = std::find_if(last, l.code.rend(), [](const qi::Instruction* i) {
    return i->Quadruple.Operation == qi::Operation::Subtract;
  });
  ASSERT_NE(subtract, l.code.rend());
  EXPECT_EQ((*subtract)->Quadruple.Result->TemporaryNumber, (*last)->Quadruple.Arg1->TemporaryNumber);
}

// A one-state machine over one class range, for the checks of what the generator accepts.
regex::Machine Ranges(std::vector<regex::ClassRange> classes) {
  regex::Machine m;
  m.Classes = std::move(classes);
  m.ClassCount = 3;
  m.StateCount = 1;
  m.Table = {-1, -1, -1};
  m.Flags = {regex::StateFlags::Match};
  m.StartAtZero = 0;
  m.StartInside = 0;
  return m;
}

TEST(RegexLiteralCalls, AMachineWithUnsortedOrOverlappingRangesIsAnInternalError) {
  struct Case {
    const char* name;
    regex::Machine machine;
    int code;
  };
  const Case cases[] = {
      {"sorted and disjoint", Ranges({{'a', 'c', 1}, {'d', 'd', 2}}), 0},
      {"unsorted", Ranges({{'d', 'd', 2}, {'a', 'c', 1}}), kMalformedRegexAutomaton},
      {"overlapping", Ranges({{'a', 'd', 1}, {'d', 'e', 2}}), kMalformedRegexAutomaton},
      {"a class past the count", Ranges({{'a', 'c', 3}}), kMalformedRegexAutomaton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analyzed a(testing::ProgramOf(kDeclarations, "b := Matches(0r\"x\", s)"), GeneratorOptions{},
               StringEncoding::Utf32, {}, nullptr, PublishRegex);
    a.G().currentRoutine = a.Root();
    ast::IdentifierUse* use = CallOf(a);
    ASSERT_NE(use, nullptr);
    const auto recognized = a.G().regexLiteralRealizedCall(use);
    ASSERT_TRUE(recognized.recognized);
    EXPECT_EQ(recognized.verb, "Matches");
    EXPECT_EQ(testing::InternalErrorOf([&] {
                a.G().emitRegexLiteralCall(a.Root(), use, "Matches", c.machine);
                (void)a.G().loadExpressionResult();
              }),
              c.code);
  }
}

}  // namespace
}  // namespace vorn::generator
