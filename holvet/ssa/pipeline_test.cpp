/*
 * Drives ConstructForm over fixture units and generated ones and checks which steps run, which
 * laps they record, what the counters say and what the two resulting units contain. Most tests go
 * through one helper that prepares a fixture's unit, builds its control flow graph, derives
 * liveness and dominance from that graph and only then runs the pipeline, so input and result can
 * both be inspected afterwards. PipelineOptions is the lever on a run: its hook observes or
 * damages the context between steps, and its tables replace or switch off single passes. Units are
 * compared as text, through rows, printed listings or exports.
 */
#include "holvet/ssa/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "holvet/ssa/test_fixtures.h"
#include "holvet/testing/generated.h"

namespace holvet::ssa {
namespace {

using testing::Fixture;
using testing::Rows;
using testing::RowsOf;

// Joins the JSON and the text export into one string, so a change visible in either format makes
// two results differ. A failed export is recorded as a test failure, but the function still
// returns what was written.
std::string Export(const qi::IntermediateCodeUnit& unit) {
  std::ostringstream out;
  EXPECT_EQ(unit.Export(ostel::exporting::kJsonFormat, out), nullptr);
  EXPECT_EQ(unit.Export(ostel::exporting::kTextFormat, out), nullptr);
  return out.str();
}

// A fixture's unit with its analyses, run through the pipeline.
struct Piped {
  // The order is fixed by what each step reads: Prepare may add symbols and tables to the unit,
  // the graph is built from the unit, and liveness and dominance are computed from the built
  // graph. The unit is declared as the first member, so it is destroyed after the graph and the
  // analyses made from it.
  Piped(const Fixture& fixture, bool optimize, bool loops, const PipelineOptions* options = nullptr,
        ostel::profiling::Timings* timings = nullptr, std::optional<Utf8IndexRewrite> rewrite = std::nullopt,
        bool keepExport = false)
      : t(fixture.Code) {
    // Prepare is optional; the generated fixtures pass null for it.
    if (fixture.Prepare) fixture.Prepare(t);
    graph = cfg::NewControlFlowGraph(t.unit.get());
    graph->Build();
    liveness = dataflow::ComputeLiveness(*t.unit, *graph);
    dominance = ComputeDominance(*graph).Dominance;
    // Taken after graph building and the analyses, so a later difference can only come from what
    // follows this point.
    if (keepExport) before = Export(*t.unit);
    // An error is not asserted here but stays in form.Err, because one test runs the pipeline in
    // order to see it fail.
    form = ConstructForm(*t.unit, *graph, *dominance, *liveness, optimize, loops, rewrite, nullptr, timings, options);
  }

  holvet::testing::TestUnit t;
  std::shared_ptr<cfg::ControlFlowGraph> graph;
  std::shared_ptr<const dataflow::LivenessResult> liveness;
  std::shared_ptr<const Dominance> dominance;
  // The input's export just before the pipeline ran, when asked for.
  std::string before;
  ConstructedForm form;
};

Rows InstructionRows(const qi::IntermediateCodeUnit& unit) { return RowsOf(unit.Instructions()); }

std::string Listing(const qi::IntermediateCodeUnit& unit) {
  std::ostringstream out;
  EXPECT_EQ(unit.Print(out), nullptr);
  return out.str();
}

// The laps recorded under the pipeline's path, by lap name, with their counts.
std::map<std::string, std::int64_t> Laps(const ostel::profiling::Timings& timings) {
  // Keeps the paths under the prefix and cuts it off: "controlflow/ssa/rename" with count 1
  // becomes {"rename", 1}. A map forgets the order in which laps were recorded, so the order of
  // the steps needs its own check through AfterStep.
  std::map<std::string, std::int64_t> laps;
  const std::string prefix = "controlflow/ssa/";
  for (const auto& entry : timings.Entries()) {
    if (entry.Path.starts_with(prefix)) laps[entry.Path.substr(prefix.size())] = entry.Count;
  }
  return laps;
}

// ---- The steps ----------------------------------------------------------------------------------

TEST(Pipeline, TheStepsThatRunAndTheirLaps) {
  // Laps expected at each level. The whole map is compared later, so an additional lap fails the
  // test just as a missing one does.
  const std::map<std::string, std::int64_t> always = {
      {"verify-versionable", 1},
      {"place-phis", 1},
      {"build-blocks", 1},
      {"rename", 1},
      {"verify-form", 1},
      {"verify-forwarding-preconditions", 1},
      {"verify-load-forwarding-preconditions", 1},
      {"verify-fold-preconditions", 1},
      {"verify-branch-preconditions", 1},
      {"destruct", 1},
      {"verify-resolved", 1},
      {"verify-conventional", 1},
      {"build-out-of-ssa", 1},
      {"flatten", 1}};
  const std::vector<std::string> optimizing = {"forward-eliminate", "fold-constants", "value-numbering",
                                               "bounds-dedup",      "nil-checks",     "prune-branches",
                                               "value-ranges",      "jump-elimination"};
  struct Case {
    const char* what;
    bool optimize, loops;
    std::optional<Utf8IndexRewrite> rewrite;
  };
  // The cases build on each other: first nothing, then the passes, then loops and the rewrite
  // together. Only the last one may therefore show the loop laps and utf8-cursor.
  const Case cases[] = {
      {"an export at O0", false, false, std::nullopt},
      {"O1", true, false, std::nullopt},
      {"O2 on a UTF-8 target", true, true, Utf8IndexRewrite{33, 34, 35, 36, 100, 105, 106}},
  };
  for (const Case& c : cases) {
    auto timings = ostel::profiling::NewTimings();
    std::vector<Step> ran;
    PipelineOptions options;
    // Records each step once it has run, giving the true order. Capturing by reference works
    // because Piped finishes the pipeline inside its constructor, while ran is still in scope.
    options.AfterStep = [&](Step step, PassContext&) { ran.push_back(step); };
    Piped p(testing::kDiamond, c.optimize, c.loops, &options, timings.get(), c.rewrite);
    ASSERT_EQ(p.form.Err, nullptr) << c.what;
    // The nil-check step runs exactly when optimizing.
    EXPECT_EQ(p.form.NilChecksExplicit, c.optimize) << c.what;
    // A fresh copy for each case, since the edits below must not leak into the next one.
    auto expected = always;
    // The form is checked again after the passes.
    if (c.optimize) {
      // The check after the passes is a step of its own but shares its lap name with the first
      // check, so the count rises to 2 and no second key appears.
      expected["verify-form"] = 2;
      for (const std::string& lap : optimizing) expected[lap] = 1;
      if (c.loops) {
        for (const char* lap : {"natural-loops", "strength-reduction", "rotate-loops"}) expected[lap] = 1;
      }
      if (c.rewrite) expected["utf8-cursor"] = 1;
    } else {
      expected["verify-destruct"] = 1;
    }
    EXPECT_EQ(Laps(*timings), expected) << c.what;
    // AbsoluteNames is listed here but not among the laps: the step reaches the hook without
    // leaving a lap under the pipeline's path.
    std::vector<Step> order = {Step::AbsoluteNames,
                               Step::VerifyVersionable,
                               Step::PlacePhis,
                               Step::BuildBlocks,
                               Step::Rename,
                               Step::VerifyForm,
                               Step::VerifyForwardingPreconditions,
                               Step::VerifyLoadForwardingPreconditions};
    if (c.optimize) {
      order.insert(order.end(), {Step::ForwardEliminate, Step::FoldConstants, Step::ValueNumbering, Step::BoundsDedup,
                                 Step::NilChecks, Step::PruneBranches});
      if (c.loops) order.push_back(Step::NaturalLoops);
      if (c.rewrite) order.push_back(Step::Utf8Cursor);
      // Ranges run at both optimizing levels, strength reduction only with loops, and the second
      // form check closes the passes that come before Destruct.
      order.push_back(Step::ValueRanges);
      if (c.loops) order.push_back(Step::StrengthReduction);
      order.push_back(Step::VerifyOptimizedForm);
    }
    order.insert(order.end(), {Step::VerifyFoldPreconditions, Step::VerifyBranchPreconditions, Step::Destruct,
                               Step::VerifyResolved});
    // Rotation is the one loop step placed after Destruct; the others have to be done before the
    // optimized form is checked.
    if (c.loops) order.push_back(Step::RotateLoops);
    // The two share one slot: jump elimination when optimizing, the check of the destruction
    // otherwise.
    order.push_back(c.optimize ? Step::JumpElimination : Step::VerifyDestruct);
    order.insert(order.end(), {Step::VerifyConventional, Step::BuildOutOfSSA, Step::Flatten});
    EXPECT_EQ(ran, order) << c.what;
    // Without optimization there is no statistics object, so the counter checks below do not
    // apply.
    if (!c.optimize) {
      EXPECT_EQ(p.form.Statistics, nullptr);
      continue;
    }
    ASSERT_NE(p.form.Statistics, nullptr) << c.what;
    // The join's load of x is read nowhere.
    const ostel::support::Json counters = p.form.Statistics->ExportJson();
    // Walks all exported counters, so a pass that starts to count something on this fixture fails
    // here under its key.
    for (const auto& [key, value] : counters.items()) EXPECT_EQ(value, key == "dead_loads_eliminated" ? 1 : 0) << key;
  }
}

TEST(Pipeline, PassEntriesRunThroughTheTable) {
  // A pass that marks the else arm dead and counts, and a nil-check pass.
  PipelineOptions options;
  // The replacement has to keep code and flags consistent by itself. It marks block 2 dead and
  // also drops the last instruction of block 0, the jump to that block; otherwise live code would
  // still branch to a label that the out-of-SSA unit no longer holds.
  options.Replaced[Step::PruneBranches] = [](PassContext& context) {
    context.Dead[2] = true;
    context.Map.Find(0)->pop_back();
    context.Statistics->DeadBlocksEliminated++;
    return Error();
  };
  options.Replaced[Step::NilChecks] = [](PassContext&) { return Error(); };
  auto timings = ostel::profiling::NewTimings();
  Piped p(testing::kDiamond, true, false, &options, timings.get());
  ASSERT_EQ(p.form.Err, nullptr);
  // The replacement for NilChecks does nothing, yet the flag is set: it follows the step having
  // run, not its effect.
  EXPECT_TRUE(p.form.NilChecksExplicit);
  EXPECT_EQ(p.form.Statistics->DeadBlocksEliminated, 1);
  // A replaced pass is still timed under the step's usual lap name.
  EXPECT_EQ(Laps(*timings).count("prune-branches"), 1u);
  EXPECT_EQ(Laps(*timings).count("nil-checks"), 1u);
  // The dead block keeps its code in the SSA unit and has none in the out-of-SSA unit.
  const Rows ssa = InstructionRows(*p.form.SSAForm);
  const Rows out = InstructionRows(*p.form.OutOfSSAForm);
  EXPECT_NE(std::find(ssa.begin(), ssa.end(), "branchTarget #ELSE"), ssa.end());
  EXPECT_EQ(std::find(out.begin(), out.end(), "branchTarget #ELSE"), out.end());
  // Gone too: the entry's jump to the else arm, and the then arm's jump to the join that now follows
  // it.
  EXPECT_EQ(out.size(), InstructionRows(*p.t.unit).size() - 4) << ::testing::PrintToString(out);

  // Switched off, an entry does nothing and records no lap; not optimizing, none runs.
  options.Disabled = {Step::NilChecks};
  // The options still hold a replacement for NilChecks, so this run also shows that Disabled wins
  // over Replaced.
  auto off = ostel::profiling::NewTimings();
  Piped q(testing::kDiamond, true, false, &options, off.get());
  EXPECT_FALSE(q.form.NilChecksExplicit);
  EXPECT_EQ(Laps(*off).count("nil-checks"), 0u);
  Piped o0(testing::kDiamond, false, false, &options);
  EXPECT_EQ(o0.form.Statistics, nullptr);
  // Had the PruneBranches replacement run here, the else arm would be gone and the rows would
  // differ.
  EXPECT_EQ(InstructionRows(*o0.form.OutOfSSAForm), InstructionRows(*o0.t.unit));
}

TEST(Pipeline, AFailedCheckEndsThePipelineWithItsText) {
  struct Case {
    const char* what;
    PipelineOptions options;
    const char* text;
  };
  // Each case holds its options by value, and the lambdas stored in them capture nothing, so they
  // stay valid after the blocks that build them end.
  std::vector<Case> cases;
  {
    PipelineOptions options;
    // The text has to arrive unchanged, with nothing added by the pipeline.
    options.Replaced[Step::VerifyFoldPreconditions] = [](PassContext&) { return ostel::support::NewError("ssa x"); };
    cases.push_back({"a pass's check", options, "ssa x"});
  }
  {
    PipelineOptions options;
    // A definition lost after renaming, which the form's check finds.
    options.AfterStep = [](Step step, PassContext& context) {
      // Drops the fourth instruction of block 0, the definition of x#0 that the expected text
      // complains about. The hook runs after Rename and before VerifyForm, the next step, so that
      // check is the first to meet the damage.
      if (step == Step::Rename) context.Map.Find(0)->erase(context.Map.Find(0)->begin() + 3);
    };
    cases.push_back({"a dropped definition", options,
                     "ssa verifier failed in function \"f\": versioned value \"x#0\" is used but never defined"});
  }
  for (const Case& c : cases) {
    auto timings = ostel::profiling::NewTimings();
    Piped p(testing::kStraight, false, false, &c.options, timings.get());
    ASSERT_NE(p.form.Err, nullptr) << c.what;
    EXPECT_EQ(p.form.Err->Text(), c.text) << c.what;
    EXPECT_EQ(p.form.SSAForm, nullptr);
    EXPECT_EQ(p.form.OutOfSSAForm, nullptr);
    // Both failing steps come before Destruct, so a lap for it would mean that the pipeline went
    // on after the error.
    EXPECT_EQ(Laps(*timings).count("destruct"), 0u) << "no step runs after the failure";
  }
}

// ---- The units ----------------------------------------------------------------------------------

TEST(Pipeline, TheSSAUnitHoldsThePhisAndBothUnitsNumberTheirValues) {
  Piped p(testing::kDiamond, false, false);
  std::vector<std::int32_t> inputIds;
  for (const auto* instruction : p.t.unit->Instructions()) inputIds.push_back(instruction->ValueId);
  ASSERT_EQ(p.form.Err, nullptr);
  std::ostringstream listing;
  ASSERT_EQ(p.form.SSAForm->Print(listing), nullptr);
  // The join's phi takes x#0 when entered from block 1 and x#1 from block 2, and defines x#2.
  EXPECT_NE(listing.str().find("x#2:int64 = phi 1: x#0:int64, 2: x#1:int64"), std::string::npos) << listing.str();
  EXPECT_NE(listing.str().find("loadVariable c#0:int64"), std::string::npos) << listing.str();
  for (const auto& unit : {p.form.SSAForm, p.form.OutOfSSAForm}) {
    // Ids start at 1 and rise by one for each instruction that defines a value, in unit order.
    // NextValueId gives the last id handed out: with three such instructions the ids are 1, 2 and
    // 3 and the call returns 3.
    std::int32_t next = 0;
    for (const auto* instruction : unit->Instructions()) {
      if (qi::DefinesValue(instruction->Quadruple.Operation)) {
        EXPECT_EQ(instruction->ValueId, ++next);
      }
    }
    EXPECT_EQ(unit->NextValueId(), next);
  }
  EXPECT_GT(p.form.SSAForm->NextValueId(), p.form.OutOfSSAForm->NextValueId()) << "the phi is a value";
  std::vector<std::int32_t> after;
  for (const auto* instruction : p.t.unit->Instructions()) after.push_back(instruction->ValueId);
  EXPECT_EQ(after, inputIds);
}

TEST(Pipeline, TheOutOfSSAUnitCarriesEverythingOfTheInput) {
  // Borrows the straight fixture's code and fills the unit's other tables, several with more than
  // one entry so that their order can be compared too.
  Fixture tables{"tables", testing::kStraight.Code, [](holvet::testing::TestUnit& t) {
                   qi::IntermediateCodeUnit& unit = *t.unit;
                   auto function = qi::NewSymbol("f", qi::EntryKind::Function, t.int64);
                   function->Content()->AbstractSyntax = qi::AbstractSyntax{1, 4};
                   unit.Insert("f", function);
                   unit.Insert("x", qi::NewSymbol("x", qi::EntryKind::Variable, t.int64));
                   unit.Insert("t1", qi::NewSymbol("t1", qi::EntryKind::Temporary, t.int64));
                   for (int i = 0; i < 3; ++i) (void)unit.NewTemporaryNumber();
                   // The keys go in as 4 and then 2. The entries are later compared as sequences,
                   // so the copy has to be walked in the same order as the input.
                   unit.AppendTemporaryAddress(4, t.Operand("t1"));
                   unit.AppendTemporaryAddress(2, t.Operand("t2"));
                   unit.AppendVariableAddress(4, t.Operand("v:x"));
                   unit.AppendLiteralAddress(4, t.Operand("#1"), t.Operand("@l1"));
                   unit.RegisterEnumNameTable("colours", {"red", "green"});
                   unit.RegisterEnumNameTable("animals", {"cat"});
                   unit.RegisterConstantTable("squares", 8, false, {qi::Value(1), qi::Value(4)});
                   unit.RegisterDataObject("blob", qi::DataObject{{1, 2, 3}, {{0, "f", 8}}, 16});
                   unit.SetInitializerLabel("init.f");
                   unit.RecordInlineSite({"g", 30, 2});
                   unit.RecordInlineSite({"h", 40, 1});
                 }};
  Piped p(tables, true, false);
  ASSERT_EQ(p.form.Err, nullptr);
  const qi::IntermediateCodeUnit& input = *p.t.unit;
  const qi::IntermediateCodeUnit& out = *p.form.OutOfSSAForm;
  std::vector<const qi::Symbol*> inputSymbols, outSymbols;
  input.ForEachSymbol([&](const qi::SymbolPtr& s) { inputSymbols.push_back(s.get()); });
  out.ForEachSymbol([&](const qi::SymbolPtr& s) { outSymbols.push_back(s.get()); });
  EXPECT_EQ(outSymbols, inputSymbols) << "the same objects, in the same order";
  EXPECT_EQ(out.TemporaryNumberCount(), input.TemporaryNumberCount());

  using Entry = std::tuple<std::int64_t, std::string, std::string>;
  // Returns the entries as comparable text beside their address pointers in the same order, so
  // that contents can be tested for equality and pointers for inequality. Of a literal entry only
  // the literal's pointer is kept; its label is compared by text alone.
  auto table = [](const qi::IntermediateCodeUnit& unit) {
    std::vector<Entry> entries;
    std::vector<const qi::Address*> seen;
    unit.ForEachTemporaryAddress([&](std::int64_t b, const qi::Address* a) {
      entries.emplace_back(b, "temporary", a->Name);
      seen.push_back(a);
    });
    unit.ForEachVariableAddress([&](std::int64_t b, const qi::Address* a) {
      entries.emplace_back(b, "variable", a->Name);
      seen.push_back(a);
    });
    unit.ForEachLiteralAddress([&](std::int64_t b, const qi::Address* l, const qi::Address* label) {
      entries.emplace_back(b, "literal", l->Value.String() + " " + label->Value.String());
      seen.push_back(l);
    });
    return std::make_pair(entries, seen);
  };
  auto [inputEntries, inputAddresses] = table(input);
  auto [outEntries, outAddresses] = table(out);
  EXPECT_EQ(outEntries, inputEntries);
  // Two temporaries, one variable and one literal were appended above. The count also keeps the
  // pointer loop below from passing on empty tables.
  ASSERT_EQ(outEntries.size(), 4u);
  for (std::size_t i = 0; i < outAddresses.size(); ++i) EXPECT_NE(outAddresses[i], inputAddresses[i]) << "copies";
  ASSERT_NE(out.EnumNameTables(), nullptr);
  EXPECT_EQ(*out.EnumNameTables(), *input.EnumNameTables());
  ASSERT_NE(out.ConstantTables(), nullptr);
  EXPECT_EQ(out.ConstantTables()->at("squares").Values, input.ConstantTables()->at("squares").Values);
  ASSERT_NE(out.DataObjects(), nullptr);
  EXPECT_EQ(out.DataObjects()->at("blob").Bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(out.DataObjects()->at("blob").Relocations.at(0).Symbol, "f");
  EXPECT_EQ(out.DataObjects()->at("blob").Alignment, 16);
  EXPECT_EQ(out.InitializerLabel(), "init.f");
  ASSERT_EQ(out.InlineSites().size(), 2u);
  EXPECT_EQ(out.InlineSites()[1].Callee, "h");
  EXPECT_EQ(out.InlineSites()[0].TokenStreamIndex, 30);
  EXPECT_EQ(out.InlineSites()[0].SourceFileIdentifier, 2);
  EXPECT_EQ(verifyOutOfSSAUnit(input, out), nullptr);

  // A clone that lost a symbol.
  auto clone = qi::NewIntermediateCodeUnit();
  // The clone receives symbols and nothing else, yet the expected text names x: the missing symbol
  // is what gets reported.
  input.ForEachSymbol([&](const qi::SymbolPtr& s) {
    if (s->Name() != "x") clone->Insert(s->Name(), s);
  });
  Error err = verifyOutOfSSAUnit(input, *clone);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "ssa out-of-ssa unit self-check failed: symbol \"x\" is missing from the cloned unit");
}

TEST(OptimizationResult, ExportsItsCountersInFieldOrder) {
  OptimizationResult result;
  result.StoreToLoadForwards = 3;
  result.Utf8PartWindows = 7;
  // This member is a map and not a counter; it is filled to show that it adds no key to the
  // export.
  result.HoistedLiteralTemporaries["t1.1"] = true;
  const ostel::support::Json json = result.ExportJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  const auto expected = OptimizationCounterKeys();
  EXPECT_EQ(keys, (std::vector<std::string>(expected.begin(), expected.end())));
  // A new counter needs this figure changed as well.
  EXPECT_EQ(keys.size(), 31u);
  EXPECT_EQ(json["store_to_load_forwards"], 3);
  EXPECT_EQ(json["utf8_part_windows"], 7);
  // A counter nobody touched is exported as 0 and not left out.
  EXPECT_EQ(json["loops_rotated"], 0);
}

// ---- Properties over every fixture and generated units ------------------------------------------

TEST(Pipeline, TheInputStaysAndComesBackAtEveryLevel) {
  std::vector<Fixture> fixtures;
  for (const Fixture* fixture : testing::kFixtures) fixtures.push_back(*fixture);
  for (std::size_t size : {2000u, 20000u}) {
    fixtures.push_back({"generated " + std::to_string(size), holvet::testing::UnitGenerator(size).Generate().Rows,
                        nullptr});
  }
  for (const Fixture& fixture : fixtures) {
    // One flag drives both optimize and loops, so each fixture runs with everything off and with
    // everything on, apart from the rewrite.
    for (bool optimize : {false, true}) {
      auto timings = ostel::profiling::NewTimings();
      Piped timed(fixture, optimize, optimize, nullptr, timings.get(), std::nullopt, true);
      ASSERT_EQ(timed.form.Err, nullptr) << fixture.Name;
      EXPECT_EQ(Export(*timed.t.unit), timed.before) << fixture.Name << ": the input is not changed";
      // With every pass left out, the way there and back gives the input's code.
      PipelineOptions noPasses;
      for (const StepInfo& step : Steps()) {
        // Switches off only entries that have a pass and a condition. Steps marked Always stay, so
        // the unit still goes into SSA form and back, and any difference in the rows comes from
        // that way itself.
        if (step.Pass && step.Condition != StepCondition::Always) noPasses.Disabled.insert(step.Step);
      }
      Piped bare(fixture, optimize, optimize, &noPasses);
      ASSERT_EQ(bare.form.Err, nullptr) << fixture.Name;
      EXPECT_EQ(InstructionRows(*bare.form.OutOfSSAForm), InstructionRows(*bare.t.unit)) << fixture.Name;
      // Without a timing table the same units come out.
      Piped untimed(fixture, optimize, optimize);
      // Each run builds its own units, so they are compared by listing and not by pointer.
      EXPECT_EQ(Listing(*untimed.form.SSAForm), Listing(*timed.form.SSAForm)) << fixture.Name;
      EXPECT_EQ(Listing(*untimed.form.OutOfSSAForm), Listing(*timed.form.OutOfSSAForm)) << fixture.Name;
    }
  }
}

}  // namespace
}  // namespace holvet::ssa
