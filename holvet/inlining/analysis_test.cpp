/*
 * Builds small instruction lists from text rows and checks how calls in them are classified and
 * whether they would be expanded. Fixture assembles a unit with a callee f and a main that calls
 * it; a test may then edit operands or symbols in place before asking for results. Analyze gives
 * the per-reason counters, while Planned asks the stricter question of whether a copy would really
 * be made, so a call can count as inlinable and still not be planned. The last test runs Inline
 * itself, which classifies and substitutes in one pass.
 */
#include "holvet/inlining/analysis.h"
#include "holvet/inlining/inlining.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "holvet/testing/units.h"
#include "ostel/typesystem/structure.h"
#include "quarvel/intermediate/symbol.h"

namespace holvet::inlining {
namespace {

namespace ts = ostel::typesystem;

// A unit of the callee "f" (one parameter "f.p" passed by the mode given, its body rows between
// the prologue and the epilogue), the enclosing "g" and "main", which calls f after its argument.
struct Fixture {
  testing::TestUnit built;

  // The row order fixes the indexes the tests use later: f's prologue is instruction 0, so the
  // first body row is instruction 1 and body row n is instruction n. The #1 and #0 on the
  // prologues are the depths of f and main.
  Fixture(const std::vector<std::string>& body, ts::ParameterPassingMode mode = ts::ParameterPassingMode::ByValue,
          const std::vector<std::string>& mainRows = {"argument - t1.1", "call - @f #0", "storeReturnVariable t1.2 @f"}) {
    std::vector<std::string> rows{"prologue - @f #1"};
    rows.insert(rows.end(), body.begin(), body.end());
    rows.push_back("epilogue - @f");
    rows.push_back("prologue - @main #0");
    rows.push_back("copyLiteral t1.1 #3");
    rows.insert(rows.end(), mainRows.begin(), mainRows.end());
    rows.push_back("epilogue - @main");
    for (const auto& row : rows) built.Append(row);
    auto f = qi::NewSymbol("f", qi::EntryKind::Function, built.int64);
    // The parameter is tied to f by name: f lists "f.p", and the symbol inserted under that same
    // name carries the passing mode. A body row reads it as p:f.p.
    f->Content()->Function->ParameterNames = {"f.p"};
    built.unit->Insert("f", f);
    auto p = qi::NewSymbol("f.p", qi::EntryKind::Parameter, built.int64);
    p->Content()->Parameter->PassingMode = mode;
    built.unit->Insert("f.p", p);
  }
  OptimizationResult Analyze() {
    return analyze(*built.unit, collectFunctionBodies(*built.unit, built.unit->Instructions()));
  }
  // True when planInline accepts at least one call of f. Bodies and counts are collected afresh
  // from the current list, so edits made to the unit beforehand are seen. The caller is given as
  // "main" for every site, so this suits units whose calls of f stand in main, not a recursive f.
  bool Planned() {
    const auto& list = built.unit->Instructions();
    FunctionBodies bodies = collectFunctionBodies(*built.unit, list);
    CallCounts counts = countCalls(list);
    bool any = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i]->Quadruple.Operation == qi::Operation::Call && list[i]->Quadruple.Arg1->Value.Text() &&
          *list[i]->Quadruple.Arg1->Value.Text() == "f") {
        // planInline stands on the left of the or, so it runs for each call of f even after one
        // was accepted.
        any = planInline(*built.unit, list, static_cast<std::int64_t>(i), bodies, counts, "main").second || any;
      }
    }
    return any;
  }
};

std::int64_t OptimizationResult::*const kInlinable = &OptimizationResult::InlinableCallSites;

TEST(InliningAnalysis, CallSitesAreClassifiedAndPlanned) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
    // A pointer to member, so each row names the one counter it expects to rise.
    std::int64_t OptimizationResult::*counter;
    bool planned;
    // Where f's own call is counted too (main called back is inlinable by the counters).
    std::int64_t expected = 1;
  };
  const std::vector<Case> cases = {
      {"leaf", {"loadVariable t2.1 p:f.p", "loadReturnVariable - @f v:f.r"}, kInlinable, true},
      {"two returns", {"loadReturnVariable - @f v:f.r", "loadReturnVariable - @f v:f.r"},
       &OptimizationResult::DeclinedMultipleReturns, false},
      {"calls a unit function", {"argument - t2.1", "call - @main #1"}, kInlinable, false, 2},
      {"calls an external function", {"argument - t2.1", "call - @puts #1"}, kInlinable, true},
      {"spawns", {"taskSchedule - t2.1"}, &OptimizationResult::DeclinedTaskScope, false},
      {"escaping jump", {"jump @elsewhere"}, kInlinable, false},
      {"leave label", {"jump @Lf", "branchTarget @Lf"}, kInlinable, true},
  };
  for (const Case& c : cases) {
    Fixture fixture(c.body);
    OptimizationResult r = fixture.Analyze();
    // main's call of f is one site. A body whose second row is a call adds another: "calls a unit
    // function" gives 2, while "leave label" also has two rows but stays at 1.
    EXPECT_EQ(r.CallSites, c.body.size() >= 2 && c.body[1].starts_with("call") ? 2 : 1) << c.name;
    EXPECT_EQ(r.*c.counter, c.expected) << c.name;
    EXPECT_EQ(fixture.Planned(), c.planned) << c.name;
  }
}

TEST(InliningAnalysis, DeclinesByCallee) {
  // Unknown, recursive and variadic calls.
  Fixture unknown({}, ts::ParameterPassingMode::ByValue, {"call - @nowhere #0"});
  EXPECT_EQ(unknown.Analyze().DeclinedExternal, 1);
  Fixture recursive({"argument - t2.1", "call - @f #0"});
  // Just the call inside f counts as recursive; main's default call of the same f does not, hence
  // 1 and not 2.
  EXPECT_EQ(recursive.Analyze().DeclinedRecursive, 1);
  // The t1.5 stands where the other calls have a dash, and it is what makes this call variadic.
  Fixture variadic({}, ts::ParameterPassingMode::ByValue, {"argument - t1.1", "call t1.5 @f #0"});
  EXPECT_EQ(variadic.Analyze().DeclinedVariadic, 1);
  EXPECT_FALSE(variadic.Planned());

  // A parameter not passed by value, or arguments that do not stand right before the call.
  Fixture byAddress({}, ts::ParameterPassingMode::ByConstantAddress);
  // The passing mode does not affect the counters; it is planning that refuses the call.
  EXPECT_EQ(byAddress.Analyze().InlinableCallSites, 1);
  EXPECT_FALSE(byAddress.Planned());
  // The copyLiteral between the argument and the call breaks their adjacency, though the argument
  // itself is unchanged.
  Fixture apart({}, ts::ParameterPassingMode::ByValue, {"argument - t1.1", "copyLiteral t1.3 #4", "call - @f #0"});
  EXPECT_FALSE(apart.Planned());
}

TEST(InliningAnalysis, LocalsScopesAndAddresses) {
  // A program-level variable (depth difference equal to the callee's depth) is fine; a variable
  // of an enclosing function is not.
  {
    Fixture f({"loadVariable t2.1 v:u.n"});
    // Operands are reached through const pointers, so the cast is needed to set what the text row
    // does not state. It must happen before Analyze reads the list.
    const_cast<qi::Address*>(f.built.At(1)->Quadruple.Arg1)->DepthDifference = 1;
    EXPECT_EQ(f.Analyze().InlinableCallSites, 1);
  }
  {
    // The second prologue row puts f at depth 2, so a difference of 1 reaches an enclosing
    // function and not the program level. It also moves the load to instruction 2.
    Fixture f({"prologue - @f #2", "loadVariable t2.1 v:g.n"});
    const_cast<qi::Address*>(f.built.At(2)->Quadruple.Arg1)->DepthDifference = 1;
    EXPECT_EQ(f.Analyze().DeclinedEnclosingScope, 1);
  }
  {
    Fixture f({"loadVariable t2.1 v:f.x"});
    const_cast<qi::Address*>(f.built.At(1)->Quadruple.Arg1)->Modifier = qi::MemoryModifier::Address;
    EXPECT_EQ(f.Analyze().DeclinedOwnAddress, 1);
  }
  {
    // A local record cannot be reset by one store, unless it is static.
    Fixture f({"loadVariable t2.1 v:f.rec"});
    std::vector<ts::StructureField*> fields{ts::NewStructureField(f.built.arena, "a", f.built.int64)};
    auto* record = ts::NewStructureTypeDescriptor(f.built.arena, "R", fields, false, ts::DataTypeOrigin::UserDefined,
                                                  f.built.abi);
    auto symbol = qi::NewSymbol("f.rec", qi::EntryKind::Variable, record);
    f.built.unit->Insert("f.rec", symbol);
    EXPECT_EQ(f.Analyze().DeclinedZeroStart, 1);
    // The flag is set after Insert, so the second Analyze relies on the unit holding this same
    // symbol.
    symbol->Content()->Variable->Static = true;
    EXPECT_EQ(f.Analyze().InlinableCallSites, 1);
  }
  EXPECT_TRUE(zeroStartRestorable(Fixture({}).built.float64));
  EXPECT_FALSE(zeroStartRestorable(nullptr));
}

// Gives exactly size rows, each loading f.p into its own temporary t2.1, t2.2 and so on, so the
// size can be set without bringing in another reason to decline.
std::vector<std::string> Body(int size) {
  std::vector<std::string> rows;
  for (int i = 1; i <= size; ++i) rows.push_back("loadVariable t2." + std::to_string(i) + " p:f.p");
  return rows;
}

// Each argument directly precedes its call, as planning requires, so the number of sites is all
// that varies.
std::vector<std::string> Calls(int sites) {
  std::vector<std::string> rows;
  for (int i = 0; i < sites; ++i) {
    rows.push_back("argument - t1.1");
    rows.push_back("call - @f #0");
  }
  return rows;
}

TEST(InliningAnalysis, SizeAndExpansionBudgets) {
  // The limit is inclusive: 256 body rows pass and 257 are declined.
  Fixture atSize(Body(256));
  EXPECT_EQ(atSize.Analyze().InlinableCallSites, 1);
  Fixture overSize(Body(257));
  EXPECT_EQ(overSize.Analyze().DeclinedSizeBudget, 1);
  EXPECT_FALSE(overSize.Planned());
  // 64 instructions at 4 sites fit the budget of 256; at 5 sites no site is expanded, yet each
  // still counts as inlinable.
  Fixture four(Body(64), ts::ParameterPassingMode::ByValue, Calls(4));
  EXPECT_TRUE(four.Planned());
  // 64 rows at 5 sites make 320 copied instructions, over 256, and all five sites are refused
  // together.
  Fixture five(Body(64), ts::ParameterPassingMode::ByValue, Calls(5));
  EXPECT_EQ(five.Analyze().InlinableCallSites, 5);
  EXPECT_FALSE(five.Planned());
}

TEST(InliningAnalysis, ABodyOverTheSizeBudgetKeepsEveryEarlierDecline) {
  // The classification reads these before the size, so a large body must still show them.
  auto large = [](std::vector<std::string> rows) {
    // 300 rows exceed the size limit by themselves. The rows under test come after them, so they
    // are still noticed only if the scan goes on past the limit.
    std::vector<std::string> body = Body(300);
    body.insert(body.end(), rows.begin(), rows.end());
    return body;
  };
  EXPECT_EQ(Fixture(large({})).Analyze().DeclinedSizeBudget, 1);
  EXPECT_EQ(Fixture(large({"loadReturnVariable - @f v:f.r", "loadReturnVariable - @f v:f.r"}))
                .Analyze()
                .DeclinedMultipleReturns,
            1);
  EXPECT_EQ(Fixture(large({"taskSchedule - t2.1"})).Analyze().DeclinedTaskScope, 1);
  {
    std::vector<std::string> body = large({"loadVariable t2.400 v:g.n"});
    body.insert(body.begin(), "prologue - @f #2");
    Fixture f(body);
    // With the prologue put in front, body holds 1 + 300 + 1 = 302 rows, and its last row is
    // instruction 302, which is body.size().
    const_cast<qi::Address*>(f.built.unit->Instructions()[body.size()]->Quadruple.Arg1)->DepthDifference = 1;
    EXPECT_EQ(f.Analyze().DeclinedEnclosingScope, 1);
  }
  {
    Fixture f(large({"loadVariable t2.400 v:f.x"}));
    // Instructions 1 to 300 are the filler loads, so the added row is instruction 301.
    const_cast<qi::Address*>(f.built.At(301)->Quadruple.Arg1)->Modifier = qi::MemoryModifier::Address;
    EXPECT_EQ(f.Analyze().DeclinedOwnAddress, 1);
  }
  {
    Fixture f(large({"loadVariable t2.400 v:f.rec", "loadVariable t2.401 v:f.rec"}));
    std::vector<ts::StructureField*> fields{ts::NewStructureField(f.built.arena, "a", f.built.int64)};
    auto* record = ts::NewStructureTypeDescriptor(f.built.arena, "R", fields, false, ts::DataTypeOrigin::UserDefined,
                                                  f.built.abi);
    f.built.unit->Insert("f.rec", qi::NewSymbol("f.rec", qi::EntryKind::Variable, record));
    EXPECT_EQ(f.Analyze().DeclinedZeroStart, 1);
  }
}

// Two sites of 130 rows make 260 instructions, over the expansion budget of 256, so
// FunctionsInlined stays 0 in both rounds and the counters show the frame decision alone. Two uses
// of one name bound the growth at about 80,000 bytes, but the frame really grows by about 40,000
// and both sites stay inlinable. Two names really add about 80,000, and both sites are declined.
TEST(InliningAnalysis, AFrameGrowthBoundOverTheBudgetIsSettledByName) {
  // Called at two sites, 130 instructions are never copied; each use of a 40,000-byte temporary
  // counts in the bound, but the frame grows by each name once.
  for (const bool twoNames : {false, true}) {
    std::vector<std::string> body = Body(128);
    body.push_back("copyLiteral t2.900 #1");
    body.push_back(twoNames ? "copyLiteral t2.901 #1" : "copyLiteral t2.900 #1");
    Fixture f(body, ts::ParameterPassingMode::ByValue, Calls(2));
    std::vector<ts::StructureField*> fields;
    // 5,000 fields of 8 bytes give the record its 40,000 bytes.
    for (int i = 0; i < 5000; ++i) fields.push_back(ts::NewStructureField(f.built.arena, "a" + std::to_string(i), f.built.int64));
    auto* record = ts::NewStructureTypeDescriptor(f.built.arena, "R", fields, false, ts::DataTypeOrigin::UserDefined,
                                                  f.built.abi);
    // Body(128) fills instructions 1 to 128, so 129 and 130 are the two copyLiteral rows. Both
    // results get the record type, so in the round with one name its two uses agree.
    for (std::size_t i : {129u, 130u}) const_cast<qi::Address*>(f.built.At(i)->Quadruple.Result)->DataType = record;
    OptimizationResult inlined = Inline(*f.built.unit);
    EXPECT_EQ(inlined.DeclinedFrameGrowth, twoNames ? 2 : 0) << twoNames;
    EXPECT_EQ(inlined.InlinableCallSites, twoNames ? 0 : 2) << twoNames;
    EXPECT_EQ(inlined.FunctionsInlined, 0);
  }
}

}  // namespace
}  // namespace holvet::inlining
