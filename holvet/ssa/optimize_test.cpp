/*
 * Builds small functions from rows of text, runs them through the SSA pipeline or straight through
 * one pass, and compares the resulting rows and statistics counters with exact expected values.
 * Most tests construct an Optimized, whose constructor does the whole run with the named
 * optimization steps switched on and takes text snapshots of the blocks through the pipeline's
 * step hook. Tests that need a particular graph or an edited instruction list use testing::Formed
 * and call the pass or its self-check themselves. The pipeline stops with an error in form.Err
 * when a self-check objects, so a test looks at that before it reads a snapshot. Because rows are
 * compared as whole text, the names a pass invents and the order in which it draws their numbers
 * are part of what is pinned down here.
 */
#include "holvet/ssa/optimize.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "holvet/ssa/pipeline.h"
#include "holvet/ssa/test_fixtures.h"

namespace holvet::ssa {
namespace {

using testing::Rows;
using testing::RowsOf;

// The optimization steps; a test switches on only those it looks at (every self-check runs).
const Step kOptimizations[] = {Step::ForwardEliminate, Step::FoldConstants, Step::ValueNumbering, Step::BoundsDedup,
                               Step::NilChecks,        Step::PruneBranches, Step::NaturalLoops,   Step::Utf8Cursor,
                               Step::ValueRanges,      Step::StrengthReduction, Step::RotateLoops, Step::JumpElimination};

// Folds int64 add and multiply, equal, and not of a bool; refuses everything else.
class fakeFolder final : public ConstantFolder {
 public:
  // Works on operands that are already literals. std::get throws when the literal holds another
  // kind, so rows that reach this folder need int64 operands for add, multiply and equal, and a
  // bool for not. Results take the C++ type of the expression: 2 + 3 gives an int64 5, while 4 ==
  // 4 gives a bool.
  std::pair<qi::Value, bool> Fold(qi::Operation operation, std::span<const qi::Address* const> operands,
                                  const ostel::typesystem::TypeDescriptor*) const override {
    ++calls;
    auto integer = [&](std::size_t i) { return std::get<std::int64_t>(operands[i]->Value.get().data); };
    switch (operation) {
      case qi::Operation::Add:
        return {qi::Value(integer(0) + integer(1)), true};
      case qi::Operation::Multiply:
        return {qi::Value(integer(0) * integer(1)), true};
      case qi::Operation::Equal:
        return {qi::Value(integer(0) == integer(1)), true};
      case qi::Operation::Not:
        return {qi::Value(!std::get<bool>(operands[0]->Value.get().data)), true};
      // The false tells the caller that nothing was folded; the Value beside it is only a filler.
      // In these tests the and operation ends here, which is why it survives in the expected rows
      // of the folding cases.
      default:
        return {qi::Value(), false};
    }
  }
  mutable int calls = 0;
};

// A folder that is present but declines each request, so that a test can tell refusal apart from
// having no folder at all.
class refusingFolder final : public ConstantFolder {
 public:
  std::pair<qi::Value, bool> Fold(qi::Operation, std::span<const qi::Address* const>,
                                  const ostel::typesystem::TypeDescriptor*) const override {
    return {qi::Value(), false};
  }
};

// The rows run through the pipeline at O1 with only the steps given on: the SSA map after the
// passes, the out-of-SSA map after jump elimination, and the statistics.
struct Optimized {
  // Does the whole run in the constructor body, not in the initializer list, because the step hook
  // writes to blocks, out and dead, which are declared after form and must exist by then. After a
  // failed run the snapshots may be empty, so callers assert on form.Err before they index them.
  Optimized(const Rows& rows, std::set<Step> on, const ConstantFolder* folder = nullptr,
            std::function<void(Step, PassContext&)> plant = nullptr,
            std::optional<Utf8IndexRewrite> rewrite = std::nullopt)
      : t(rows) {
    // The function's symbol names block 7 as its own, where the loop rewrites list their names.
    qi::SymbolPtr function = qi::NewSymbol("f", qi::EntryKind::Function, nullptr);
    // The 7 comes back as the BlockIdentifier of variables a pass creates, and the test of new
    // names asks the unit for the addresses of block 7. Both must keep the same number.
    function->Content()->AbstractSyntax = qi::AbstractSyntax{1, 7};
    t.unit->Insert("f", function);
    graph = cfg::NewControlFlowGraph(t.unit.get());
    graph->Build();
    liveness = dataflow::ComputeLiveness(*t.unit, *graph);
    dominance = ComputeDominance(*graph).Dominance;
    PipelineOptions options;
    // Works by exclusion: a step is disabled when it is in kOptimizations and not in the given
    // set. An optimization missing from that array can therefore not be switched off here and
    // would take part in every run, changing expected rows throughout.
    for (Step step : kOptimizations) {
      if (!on.contains(step)) options.Disabled.insert(step);
    }
    // Runs synchronously inside ConstructForm, so capturing the constructor's parameters by
    // reference is enough. The planted change comes before the snapshots, so an edit made at a
    // step is visible in the snapshot taken at that same step and to the steps that follow.
    options.AfterStep = [&](Step step, PassContext& context) {
      if (plant) plant(step, context);
      // Copies the rows as text at this moment, so later steps cannot alter what the test
      // compares. Blocks are appended in graph order, and the tests use the position in the vector
      // as the block number.
      if (step == Step::VerifyOptimizedForm) {
        for (const cfg::BasicBlock* block : graph->Blocks()) blocks.push_back(RowsOf(context.Map.Of(block->Id())));
        dead = context.Dead;
      }
      // The second snapshot shows the code after versions are gone: a row such as storeVariable
      // i#0 #0 in blocks reads storeVariable i #0 in out. Effects of rotation and jump elimination
      // are looked up here.
      if (step == Step::VerifyConventional) {
        for (const cfg::BasicBlock* block : graph->Blocks()) out.push_back(RowsOf(context.Out.Of(block->Id())));
      }
    };
    // Natural loops are controlled in two places, by the Disabled set and by this separate
    // argument. Both are derived from the same set so that they cannot disagree.
    form = ConstructForm(*t.unit, *graph, *dominance, *liveness, true, on.contains(Step::NaturalLoops), rewrite, folder,
                         nullptr, &options);
  }

  // The counters that are not zero.
  std::map<std::string, std::int64_t> Counters() const {
    // Dropping the zeros lets a case list just the counters it expects to move. The comparison
    // with the full map then also fails when some other counter moves, so an empty expected map
    // means that nothing at all was counted.
    std::map<std::string, std::int64_t> counters;
    // Statistics may be null, which reads as no counters instead of a crash.
    if (!form.Statistics) return counters;
    const ostel::support::Json exported = form.Statistics->ExportJson();
    for (const auto& [key, value] : exported.items()) {
      if (value != 0) counters[key] = value.get<std::int64_t>();
    }
    return counters;
  }

  // Owns the unit that the graph holds by raw pointer. It is declared first so that it is built
  // before the graph and the form, and destroyed after them.
  holvet::testing::TestUnit t;
  std::shared_ptr<cfg::ControlFlowGraph> graph;
  std::shared_ptr<const dataflow::LivenessResult> liveness;
  std::shared_ptr<const Dominance> dominance;
  ConstructedForm form;
  std::vector<Rows> blocks, out;
  // One flag per block, indexed by block id, copied from the pass context at the same step as
  // blocks.
  std::vector<bool> dead;
};

// Wraps body rows into a complete function. In input rows @ marks a label or symbol, # a literal,
// p: a parameter and v: a variable; & takes an address, * goes through a pointer, - leaves an
// operand empty, and %type sets a type, with int64 when it is left out.
Rows Function(Rows body) {
  Rows rows = {"branchTarget @F", "prologue - @f"};
  rows.insert(rows.end(), body.begin(), body.end());
  rows.push_back("epilogue - @f");
  return rows;
}

// The expected side of Function in printed form: labels and symbols show as #, empty operands and
// types disappear, and a#0 is version 0 of a, while a variable printed without a number has no
// versions. It fits only functions whose code stays in one block, as it adds both the opening rows
// and the epilogue.
Rows Block0(Rows body) {
  Rows rows = {"branchTarget #F", "prologue #f"};
  rows.insert(rows.end(), body.begin(), body.end());
  rows.push_back("epilogue #f");
  return rows;
}

// ---- Forwarding ----------------------------------------------------------------------------------

TEST(Forwarding, StoresAndLoadsInOneBlock) {
  // The counters field is compared with the complete set of non-zero counters, not just with those
  // named.
  struct Case {
    const char* what;
    Rows body;
    Rows expected;
    std::map<std::string, std::int64_t> counters;
  };
  // In the first case t1 holds a, x#0 stores t1, and t2 loads x#0. The add is made to read t1
  // directly, so the load and then the store have no reader left: one forward, one dead load, one
  // dead store. In the second case the store's source is int32 and the loads are int64; that
  // excludes the version as a whole, so even t3 is not made to reuse t2 although these two agree.
  const Case cases[] = {
      {"a load of a stored version reads the store's source, and both go",
       {"loadVariable t1 p:a", "storeVariable v:x t1", "loadVariable t2 v:x", "add t3 t2 #1"},
       {"loadVariable t1 a#0", "add t3 t1 #1"},
       {{"dead_loads_eliminated", 1}, {"dead_stores_eliminated", 1}, {"store_to_load_forwards", 1}}},
      {"types that Equal tells apart: no forwarding of the version at all",
       {"loadVariable t1%int32 p:a", "storeVariable v:x t1%int32", "loadVariable t2 v:x", "loadVariable t3 v:x",
        "add t4 t2 t3"},
       {"loadVariable t1 a#0", "storeVariable x#0 t1", "loadVariable t2 x#0", "loadVariable t3 x#0", "add t4 t2 t3"},
       {}},
      {"a second load of a version reads the first one's result",
       {"loadVariable t1 p:a", "loadVariable t2 p:a", "add t3 t1 t2"},
       {"loadVariable t1 a#0", "add t3 t1 t1"},
       {{"dead_loads_eliminated", 1}, {"load_to_load_forwards", 1}}},
      {"a store to a variable that is not versioned stays",
       {"loadVariable t1 p:a", "storeVariable v:m t1", "loadVariable t2 &v:m", "loadVariable t3 v:m",
        "add t4 t3 #1"},
       {"loadVariable t1 a#0", "storeVariable m t1", "loadVariable t2 m", "loadVariable t3 m", "add t4 t3 #1"},
       {}},
      {"a load of a record is neither forwarded nor removed",
       {"loadVariable t1%record p:a%record", "storeVariable v:x%record t1%record", "loadVariable t2%record v:x%record"},
       {"loadVariable t1 a#0", "storeVariable x#0 t1", "loadVariable t2 x#0"},
       {}},
  };
  for (const Case& c : cases) {
    Optimized o(Function(c.body), {Step::ForwardEliminate});
    // ASSERT returns from the test function, which keeps the next line from indexing an empty
    // snapshot. It also means that the cases after a failing one are not run.
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.blocks[0], Block0(c.expected)) << c.what;
    EXPECT_EQ(o.Counters(), c.counters) << c.what;
  }
}

// Reuse needs dominance, not mere order in the listing. The else arm comes after the then arm in
// the rows, but no path runs through both, so t4 must load b for itself; in the join the value of
// b could have come from either arm.
TEST(Forwarding, LoadsForwardOnlyToLoadsThatDominateThem) {
  // Block 0 loads a; the arms (1 and 2) each load b, the join (3) loads a and b again.
  Optimized o(Function({"loadVariable t1 p:a", "loadVariable t9 p:c", "jumpEqual @ELSE t9 #0", "loadVariable t2 p:b",
                        "add t3 t2 t1", "jump @JOIN", "branchTarget @ELSE", "loadVariable t4 p:b", "add t5 t4 #1",
                        "branchTarget @JOIN", "loadVariable t6 p:a", "loadVariable t7 p:b", "add t8 t6 t7"}),
              {Step::ForwardEliminate});
  ASSERT_EQ(o.form.Err, nullptr);
  EXPECT_EQ(o.blocks[1], (Rows{"loadVariable t2 b#0", "add t3 t2 t1", "jump #JOIN"}));
  EXPECT_EQ(o.blocks[2], (Rows{"branchTarget #ELSE", "loadVariable t4 b#0", "add t5 t4 #1"}));
  // a's load in block 0 dominates the join; neither arm's load of b does.
  EXPECT_EQ(o.blocks[3], (Rows{"branchTarget #JOIN", "loadVariable t7 b#0", "add t8 t1 t7", "epilogue #f"}));
  // The single forward is t6, whose reader in the join now takes t1, and the single dead load is
  // t6's own row. The loads of b and c add nothing.
  EXPECT_EQ(o.Counters(), (std::map<std::string, std::int64_t>{{"dead_loads_eliminated", 1},
                                                                {"load_to_load_forwards", 1}}));
}

// Calls the cleanup directly, since the shift marks and the phi that matter here are set by hand.
// The results t6, t7 and t8 have no reader either, yet the three divisions stay: what this cleanup
// takes away here is literal copies.
TEST(Forwarding, TheCleanupKeepsWhatAPhiOrAnUnshiftedDivisorReads) {
  testing::Formed f({"phis and divisors",
                     Function({"copyLiteral t1 #4", "copyLiteral t2 #8", "copyLiteral t3 #16", "loadVariable t4 p:a",
                               "loadVariable t5 p:a", "divide t6 t4 t1", "modulo t7 t4 t2", "modulo t8 t4 t3"}),
                     nullptr});
  InstructionSequence& block = *f.map.Find(0);
  // Index 7 is the divide: the label, the prologue, three literal copies and two loads fill 0 to
  // 6. A marked division works by shifting, 2 for 4 = 2^2 and 3 for 8 = 2^3, so it no longer
  // counts as a reader of its divisor and the copies into t1 and t2 can go, although the printed
  // rows still name them.
  block[7]->NonNegativeDividendShift = 2;   // divide by 4
  block[8]->NonNegativeDividendShift = 3;   // modulo by 8
  block[9]->NonNegativeDividendShift = 40;  // a modulo marked 32 or more still reads its divisor
  // A phi that reads t5 keeps its load although nothing else does.
  qi::Instruction* phi = qi::NewInstruction(f.holder->Memory(), qi::Operation::Phi, qi::EmptyAddress(),
                                            qi::EmptyAddress(), f.Address("z#1"), 0);
  phi->PhiInputs = {qi::PhiOperand{0, f.Address("t5")}};
  // Appending behind the epilogue leaves the positions of the earlier instructions unchanged; the
  // expected rows list the phi last for that reason.
  block.push_back(phi);
  OptimizationResult statistics;
  const std::vector<std::int64_t> order = f.dominance->ReversePostorder("f");
  eliminateDeadInstructions(order, f.map, statistics);
  EXPECT_EQ(f.Block(0), (Rows{"branchTarget #F", "prologue #f", "copyLiteral t3 #16", "loadVariable t4 a#0",
                              "loadVariable t5 a#0", "divide t6 t4 t1", "modulo t7 t4 t2", "modulo t8 t4 t3",
                              "epilogue #f", "phi z#1 0:t5"}));
  // The two are the copies of 4 and 8. The copy of 16 is still read by the modulo marked 40, and
  // both loads of a have readers: t4 the divisions, t5 the phi.
  EXPECT_EQ(statistics.DeadLiteralsEliminated, 2);
  EXPECT_EQ(statistics.DeadLoadsEliminated, 0);
}

// No optimization is switched on in either run, so the precondition of forwarding is checked even
// when forwarding itself is disabled.
TEST(Forwarding, TheChecksFindAForwardedSourceThatDoesNotDominateItsLoad) {
  // t1 is stored in block 0; the planted fault moves its definition into the else arm.
  const Rows rows = Function({"loadVariable t1 p:a", "storeVariable v:x t1", "loadVariable t9 p:c",
                              "jumpEqual @ELSE t9 #0", "jump @JOIN", "branchTarget @ELSE", "copyLiteral t7 #1",
                              "branchTarget @JOIN", "loadVariable t2 v:x", "add t3 t2 #1"});
  // The same rows without the edit must pass. This shows that the error below comes from the
  // swapped instructions and not from the rows themselves.
  Optimized clean(rows, {});
  ASSERT_EQ(clean.form.Err, nullptr);
  // The edit is made once VerifyForm has finished, so that check has already accepted the form and
  // the forwarding check is the one that has to notice.
  Optimized planted(rows, {}, nullptr, [](Step step, PassContext& context) {
    if (step != Step::VerifyForm) return;
    InstructionSequence& entry = *context.Map.Find(0);
    InstructionSequence& arm = *context.Map.Find(2);
    // entry[2] is the load of t1, after the label and the prologue; arm[1] is the literal copy
    // behind the ELSE label. After the swap t1 is defined only in block 2, and the path through
    // block 1 reaches the load in block 3 without it.
    std::swap(entry[2], arm[1]);
  });
  ASSERT_NE(planted.form.Err, nullptr);
  EXPECT_EQ(planted.form.Err->Text(),
            "ssa forwarding precondition failed in function \"f\": definition of forward source \"t1\" in block 2 "
            "does not dominate its load reaching block 3");
}

// ---- Value numbering ---------------------------------------------------------------------------

TEST(Numbering, EqualComputationsInDominatingPlaces) {
  struct Case {
    const char* what;
    Rows body;
    Rows expected;
    std::int64_t numbered;
  };
  // In the first case t3 = a + b and t4 = b + a get one number, so the multiply reads t3 twice,
  // while the add into t4 stays because no cleanup of arithmetic follows. Subtract must keep the
  // order: with a = 5 and b = 3 the results are 2 and -2. An operand needs one fixed definition to
  // have a number, which rules out memory behind a pointer, an address-taken variable and a
  // temporary written twice. The signed zeros compare equal as numbers but act differently, for
  // instance as divisors, so they may not be merged.
  const Case cases[] = {
      {"a commutative operation in either order, over a version and a temporary",
       {"loadVariable t1 p:a", "loadVariable t2 p:b", "add t3 t1 t2", "add t4 t2 t1", "multiply t5 t4 t3"},
       {"loadVariable t1 a#0", "loadVariable t2 b#0", "add t3 t1 t2", "add t4 t2 t1", "multiply t5 t3 t3"},
       1},
      {"subtract is not commutative",
       {"loadVariable t1 p:a", "loadVariable t2 p:b", "subtract t3 t1 t2", "subtract t4 t2 t1",
        "multiply t5 t4 t3"},
       {"loadVariable t1 a#0", "loadVariable t2 b#0", "subtract t3 t1 t2", "subtract t4 t2 t1",
        "multiply t5 t4 t3"},
       0},
      {"int32 and int64 results stay apart",
       {"loadVariable t1 p:a", "add t3%int32 t1 #1", "add t4 t1 #1", "multiply t5 t4 t3"},
       {"loadVariable t1 a#0", "add t3 t1 #1", "add t4 t1 #1", "multiply t5 t4 t3"},
       0},
      {"a literal copy and the literal itself are one value",
       {"loadVariable t1 p:a", "copyLiteral t2 #7", "add t3 t1 t2", "add t4 t1 #7", "multiply t5 t4 t3"},
       {"loadVariable t1 a#0", "copyLiteral t2 #7", "add t3 t1 t2", "add t4 t1 #7", "multiply t5 t3 t3"},
       1},
      {"operands read through a pointer are no value",
       {"add t3 *p:q #1", "add t4 *p:q #1", "multiply t5 t4 t3"},
       {"add t3 q #1", "add t4 q #1", "multiply t5 t4 t3"},
       0},
      {"a variable that is not a version is no value",
       {"loadVariable t0 &v:x", "add t3 v:x #1", "add t4 v:x #1", "multiply t5 t4 t3"},
       {"loadVariable t0 x", "add t3 x #1", "add t4 x #1", "multiply t5 t4 t3"},
       0},
      {"a temporary defined twice is no value",
       {"loadVariable t1 p:a", "loadVariable t1 p:b", "add t3 t1 #1", "add t4 t1 #1", "multiply t5 t4 t3"},
       {"loadVariable t1 a#0", "loadVariable t1 b#0", "add t3 t1 #1", "add t4 t1 #1", "multiply t5 t4 t3"},
       0},
      {"equal floating literal copies in one block: the second goes",
       {"copyLiteral t1%float64 #2.5", "copyLiteral t2%float64 #2.5", "add t3%float64 t1%float64 t2%float64"},
       {"copyLiteral t1 #2.5", "add t3 t1 t1"},
       1},
      {"0.0 and -0.0 are different literals",
       {"copyLiteral t1%float64 #0.0", "copyLiteral t2%float64 #-0.0", "add t3%float64 t1%float64 t2%float64"},
       {"copyLiteral t1 #0", "copyLiteral t2 #-0", "add t3 t1 t2"},
       0},
  };
  for (const Case& c : cases) {
    Optimized o(Function(c.body), {Step::ValueNumbering});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.blocks[0], Block0(c.expected)) << c.what;
    EXPECT_EQ(o.form.Statistics->RedundantComputationsNumbered, c.numbered) << c.what;
  }
}

// Combines both steps that rely on dominance. The additions of a + 1 in the arms cannot serve the
// join, because neither arm lies on every path to it, while block 0's check of t1 covers
// everything after it.
TEST(Numbering, SiblingBlocksAndDominatedBoundsChecks) {
  // Block 0 tests c; the arms 1 and 2 compute a + 1 and check t1 against the bound t9; the join (3)
  // does both again.
  Optimized o(Function({"loadVariable t1 p:a", "loadVariable t9 p:n", "boundsCheck - t1 t9", "loadVariable t8 p:c",
                        "jumpEqual @ELSE t8 #0", "add t2 t1 #1", "boundsCheck - t1 t9", "jump @JOIN",
                        "branchTarget @ELSE", "add t3 t1 #1", "branchTarget @JOIN", "add t4 t1 #1",
                        "multiply t5 t4 t4", "boundsCheck - t5 t9", "boundsCheck - t5 t9", "loadVariable t7 &v:x",
                        "boundsCheck - v:x t9", "boundsCheck - v:x t9"}),
              {Step::ValueNumbering, Step::BoundsDedup});
  ASSERT_EQ(o.form.Err, nullptr);
  // The arm's own check of t1 against t9 is gone because block 0 made the same one. The addition
  // stays, as this arm is the first to compute it on its path.
  EXPECT_EQ(o.blocks[1], (Rows{"add t2 t1 #1", "jump #JOIN"}));
  // An index that is not a version is checked every time.
  EXPECT_EQ(o.blocks[3], (Rows{"branchTarget #JOIN", "add t4 t1 #1", "multiply t5 t4 t4", "boundsCheck t5 t9",
                               "loadVariable t7 x", "boundsCheck x t9", "boundsCheck x t9", "epilogue #f"}));
  EXPECT_EQ(o.form.Statistics->RedundantComputationsNumbered, 0);
  // One is the check of t1 in block 1, the other the second check of t5 in the join. The two
  // checks of x remain, since x has its address taken and may change between them.
  EXPECT_EQ(o.form.Statistics->RedundantBoundsChecksErased, 2);
}

TEST(Numbering, LiteralKeysTellKindsAndSeparatorsApart) {
  // Equal numbers of different kinds must give different keys; otherwise a signed 1, an unsigned 1
  // and true could be merged into one value of one type.
  EXPECT_NE(literalValueKey(qi::Value(std::int64_t{1})), literalValueKey(qi::Value(std::uint64_t{1})));
  EXPECT_NE(literalValueKey(qi::Value(true)), literalValueKey(qi::Value(std::int64_t{1})));
  // The number before the # equals the length of what follows it, str=a|b being seven characters.
  // The bar inside the string appears in the key unchanged.
  EXPECT_EQ(literalValueKey(qi::Value("a|b")), "7#str=a|b");
}

// ---- Nil checks ----------------------------------------------------------------------------------

TEST(NilChecks, PlantedBeforeEveryDereferenceAndDroppedWhereKnown) {
  // planted counts the checks put in before any is dropped, so the nilCheck rows left in a case
  // number planted minus erased.
  struct Case {
    const char* what;
    Rows body;
    Rows expected;
    std::int64_t planted, erased;
  };
  // Checks are first planted for each instruction that goes through a pointer and then dropped
  // where the pointer is already known. The first case plants two for t1 and drops the store's, as
  // the load's check has passed by then. In the fourth case q has its address taken and is no
  // version, so a check of q says nothing about the next read. For an allocation the one planted
  // check goes again, which gives 1 and 1 with no row left.
  const Case cases[] = {
      {"a load and a store through one pointer: the second check goes",
       {"loadVariable t1%pointer p:p%pointer", "loadVariable t2 *t1%pointer", "storeVariable *t1%pointer t2"},
       {"loadVariable t1 p#0", "nilCheck t1", "loadVariable t2 t1", "storeVariable t1 t2"},
       2, 1},
      {"one instruction reading through a pointer twice gets one check",
       {"loadVariable t1%pointer p:p%pointer", "add t2 *t1%pointer *t1%pointer"},
       {"loadVariable t1 p#0", "nilCheck t1", "add t2 t1 t1"},
       1, 0},
      {"a pointer into a constant table gets none",
       {"loadVariable t1%constants p:p%constants", "loadVariable t2 *t1%constants"},
       {"loadVariable t1 p#0", "loadVariable t2 t1"},
       0, 0},
      {"a pointer variable written twice keeps every check",
       {"loadVariable t0 &v:q", "loadVariable t1%pointer p:p%pointer", "storeVariable v:q%pointer t1%pointer",
        "storeVariable v:q%pointer t1%pointer", "loadVariable t2 *v:q%pointer", "loadVariable t3 *v:q%pointer"},
       {"loadVariable t0 q", "loadVariable t1 p#0", "storeVariable q t1", "storeVariable q t1", "nilCheck q",
        "loadVariable t2 q", "nilCheck q", "loadVariable t3 q"},
       2, 0},
      {"an allocated pointer is known not to be nil",
       {"allocate t1%pointer", "loadVariable t2 *t1%pointer"},
       {"allocate t1", "loadVariable t2 t1"},
       1, 1},
  };
  for (const Case& c : cases) {
    Optimized o(Function(c.body), {Step::NilChecks});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    // The flag is expected in each case, including the constant-table one in which no check is
    // planted at all.
    EXPECT_TRUE(o.form.NilChecksExplicit) << c.what;
    EXPECT_EQ(o.blocks[0], Block0(c.expected)) << c.what;
    EXPECT_EQ(o.form.Statistics->NilChecksPlanted, c.planted) << c.what;
    EXPECT_EQ(o.form.Statistics->RedundantNilChecksErased, c.erased) << c.what;
  }
}

// What is known about a pointer travels down the dominator tree. A check in one arm says nothing
// about the path through the other, while the store of the allocation in block 0 lies on both.
TEST(NilChecks, AStoredVersionIsKnownInTheBlocksItDominatesOnly) {
  // The entry stores an allocation into q and tests c; the then arm (1) and the else arm (2) read
  // through p, the join (3) through q and p.
  Optimized o(Function({"allocate t1%pointer", "storeVariable v:q%pointer t1%pointer", "loadVariable t8 p:c",
                        "jumpEqual @ELSE t8 #0", "loadVariable t2 *p:p%pointer", "jump @JOIN", "branchTarget @ELSE",
                        "loadVariable t3 *p:p%pointer", "branchTarget @JOIN", "loadVariable t4 *v:q%pointer",
                        "loadVariable t5 *p:p%pointer"}),
              {Step::NilChecks});
  ASSERT_EQ(o.form.Err, nullptr);
  EXPECT_EQ(o.blocks[1], (Rows{"nilCheck p", "loadVariable t2 p", "jump #JOIN"}));
  EXPECT_EQ(o.blocks[2], (Rows{"branchTarget #ELSE", "nilCheck p", "loadVariable t3 p"}));
  // Neither arm's check dominates the join; the stored allocation does.
  EXPECT_EQ(o.blocks[3], (Rows{"branchTarget #JOIN", "loadVariable t4 q", "nilCheck p", "loadVariable t5 p", "epilogue #f"}));
  // One check is planted in each arm and two in the join, for q and for p. Only the one for q is
  // erased, because q's version was stored from an allocation in block 0.
  EXPECT_EQ(o.form.Statistics->NilChecksPlanted, 4);
  EXPECT_EQ(o.form.Statistics->RedundantNilChecksErased, 1);
}

// ---- Natural loops -------------------------------------------------------------------------------

TEST(Loops, DetectionAndPreheaders) {
  // 0 -> 1 (header) -> 2 -> 1 and 1 -> 3 -> 1: two back edges, one loop; 1 -> 4 leaves it.
  testing::Formed twoLatches({"two latches", holvet::testing::FunctionOf({{1}, {2, 3, 4}, {1}, {1}, {}}), nullptr});
  // One flag per block id, none of them set. Both graphs below have five blocks, so the same
  // vector serves for both.
  std::vector<bool> none(5, false);
  // Each inner list given to FunctionOf holds the successors of the block at that position, so {2,
  // 3, 4} at position 1 says that block 1 branches to 2, 3 and 4.
  std::vector<NaturalLoop> loops = detectNaturalLoops(*twoLatches.graph, *twoLatches.dominance, "f", none);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].Header, 1);
  // The two back edges share the header 1, so their bodies are joined into one set instead of
  // giving two loops. Block 4 is left out because it cannot get back to the header.
  EXPECT_EQ(loops[0].Body, (std::set<std::int64_t>{1, 2, 3}));
  // Block 0 qualifies as the preheader because it is the only way into the header from outside and
  // leads nowhere else. Code moved there runs exactly when the loop is entered.
  EXPECT_EQ(loops[0].Preheader, 0);
  // Two ways into the header from outside: no preheader.
  testing::Formed twoEntries({"two entries", holvet::testing::FunctionOf({{1, 2}, {2}, {3}, {2, 4}, {}}), nullptr});
  loops = detectNaturalLoops(*twoEntries.graph, *twoEntries.dominance, "f", none);
  ASSERT_EQ(loops.size(), 1u);
  // Here 3 -> 2 is the back edge, and blocks 0 and 1 both enter block 2 from outside. A Preheader
  // of -1 stands for none.
  EXPECT_EQ(loops[0].Header, 2);
  EXPECT_EQ(loops[0].Preheader, -1);
  // A dead block is no way in.
  std::vector<bool> dead = {false, true, false, false, false};
  loops = detectNaturalLoops(*twoEntries.graph, *twoEntries.dominance, "f", dead);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].Preheader, -1);  // block 0 ends in a jump table of two successors
}

// Moving a row out of the loop needs operands that do not change inside it. x#0 is stored once
// before the loop and a is a parameter, so their loads move; the chain of adds begins with t1, the
// counter, and stays. Of the literals, 4096, -1 and 0.5 move, and 4095 does not.
TEST(Loops, InvariantsMoveIntoThePreheader) {
  // Block 0 is the preheader (it falls into the header H, block 1, after a conditional jump to it),
  // block 1 the loop, which reads x, a parameter and literals.
  Optimized o(Function({"storeVariable v:i #0", "storeVariable v:x #5", "loadVariable t9 p:c", "jumpEqual @H t9 #0",
                        "branchTarget @H", "loadVariable t1 v:i", "loadVariable t2 v:x", "loadVariable t3 p:a",
                        "copyLiteral t4 #4095", "copyLiteral t5 #4096", "copyLiteral t6 #-1",
                        "copyLiteral t7%float64 #0.5", "add t10 t1 t2", "add t11 t10 t3", "add t12 t11 t4",
                        "add t13 t12 t5", "add t14 t13 t6", "storeVariable v:i t14", "jumpLess @H t14 t7%float64"}),
              {Step::NaturalLoops});
  ASSERT_EQ(o.form.Err, nullptr);
  // The moved rows stand before the closing jump and keep their order from the loop. Behind the
  // jump they would not run, and the loop would read temporaries that were never set.
  EXPECT_EQ(o.blocks[0],
            (Rows{"branchTarget #F", "prologue #f", "storeVariable i#0 #0", "storeVariable x#0 #5", "loadVariable t9 c#0",
                  "loadVariable t2 x#0", "loadVariable t3 a#0", "copyLiteral t5 #4096", "copyLiteral t6 #-1",
                  "copyLiteral t7 #0.5", "jumpEqual #H t9 #0"}));
  // i's load reads the header's phi and stays, so does the small literal.
  EXPECT_EQ(o.blocks[1][2], "loadVariable t1 i#1");
  EXPECT_EQ(o.blocks[1][3], "copyLiteral t4 #4095");
  const OptimizationResult& s = *o.form.Statistics;
  EXPECT_EQ(s.NaturalLoopsDetected, 1);
  EXPECT_EQ(s.LoopPreheadersDetected, 1);
  // The three are t5, t6 and t7, and the two loads below are t2 and t3. The copy of 4095 into t4
  // is not counted, as it stays in the loop.
  EXPECT_EQ(s.LoopInvariantLiteralsHoisted, 3);
  EXPECT_EQ(s.LoopInvariantLoadsHoisted, 2);
  // Records by name the temporaries whose literal copy left the loop. The map type is written out
  // with std::less<> because the comparator is part of the type being compared.
  EXPECT_EQ(s.HoistedLiteralTemporaries, (std::map<std::string, bool, std::less<>>{{"t5", true}, {"t6", true},
                                                                                     {"t7", true}}));
}

// ---- Value ranges --------------------------------------------------------------------------------

// A loop over v:i from 0 that leaves when i equals the bound: the header (block 1) holds the rows
// given before its exit test, block 2 the step and block 3 the exit.
Rows CountedLoop(const std::string& counterType, const std::string& bound, const std::string& step, Rows header) {
  // The exit test stands before the step, so the header also sees the bound itself: with bound 9
  // and step 1, t1 takes the values 0 to 9. counterType is empty or a whole suffix such as %int32,
  // and it is put on each mention of the counter so that the types of its loads and stores agree.
  Rows rows = {"storeVariable v:i" + counterType + " #0", "jump @H", "branchTarget @H",
               "loadVariable t1" + counterType + " v:i" + counterType};
  rows.insert(rows.end(), header.begin(), header.end());
  rows.insert(rows.end(), {"equal t2%bool t1" + counterType + " #" + bound, "jumpEqual @X t2%bool",
                           "add t3" + counterType + " t1" + counterType + " #" + step,
                           "storeVariable v:i" + counterType + " t3" + counterType, "jump @H", "branchTarget @X"});
  return Function(rows);
}

TEST(Ranges, CountedLoopsAndTheChecksTheyRemove) {
  struct Case {
    const char* what;
    Rows rows;
    Rows header;
    std::map<std::string, std::int64_t> counters;
  };
  // A check passes for good when 0 <= index < limit over the whole range, so 0..9 meets 10 but not
  // 9 or 0. In int8, i + 100 reaches 200 for i = 100, past 127, and wraps to a negative number, so
  // nothing is known about t4; the division's guard still goes because 8 is not zero. In the last
  // case t8 = i + 1 lies in 1..10 and is never zero, so three guards go, and t1 >= 0 lets the
  // division by 8 become a shift that needs no divisor copy.
  const Case cases[] = {
      {"i in 0..9: a check against 10 goes, against 9 and against 0 it stays",
       CountedLoop("", "9", "1", {"boundsCheck - t1 #10", "boundsCheck - t1 #9", "boundsCheck - t1 #0"}),
       {"boundsCheck t1 #9", "boundsCheck t1 #0"},
       {{"bounds_checks_elided", 1}}},
      {"a counter stepping by 2 ends unbounded",
       CountedLoop("", "8", "2", {"boundsCheck - t1 #10"}),
       {"boundsCheck t1 #10"},
       {}},
      {"an int32 counter widened to int64 keeps its range",
       CountedLoop("%int32", "9", "1", {"cast t5 t1%int32", "boundsCheck - t5 #10"}),
       {"cast t5 t1"},
       {{"bounds_checks_elided", 1}}},
      {"int8 i + 100 for i in 0..100 wraps: its check against 256 and its division stay",
       CountedLoop("%int8", "100", "1",
                   {"add t4%int8 t1%int8 #100", "boundsCheck - t4%int8 #256", "copyLiteral t6%int8 #8",
                    "divide t7%int8 t4%int8 t6%int8"}),
       {"add t4 t1 #100", "boundsCheck t4 #256", "copyLiteral t6 #8", "divide t7 t4 t6"},
       {{"division_guards_elided", 1}}},
      {"a non-negative dividend by 8 is a shift and its divisor's copy goes; divisors 8 and 1..10 are safe",
       CountedLoop("", "9", "1",
                   {"copyLiteral t6 #8", "divide t7 t1 t6", "add t8 t1 #1", "divide t9 #100 t8", "modulo t10 p:a t8"}),
       {"divide t7 t1 t6", "add t8 t1 #1", "divide t9 #100 t8", "modulo t10 a#0 t8"},
       {{"dead_literals_eliminated", 1}, {"division_guards_elided", 3}, {"non_negative_dividends", 1}}},
  };
  for (const Case& c : cases) {
    Optimized o(c.rows, {Step::ValueRanges});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    // The slice below skips three rows at the front, the label, the phi and the load, and two at
    // the end, the comparison and the jump. With fewer than five rows its two iterators would
    // cross.
    ASSERT_GE(o.blocks[1].size(), 5u) << c.what;
    // The header's rows between the counter's phi and load and the exit test.
    Rows header(o.blocks[1].begin() + 3, o.blocks[1].end() - 2);
    EXPECT_EQ(header, c.header) << c.what;
    EXPECT_EQ(o.Counters(), c.counters) << c.what;
  }
}

// Covers the sources of a value about which nothing can be concluded, together with one that is
// fully known for contrast.
TEST(Ranges, ValuesNoInstructionBoundsStayUnbounded) {
  struct Case {
    const char* what;
    Rows body;
    std::size_t block;
    Rows expected;
  };
  // In the first case the phi joins p#0 from block 0, a caller's value that could be anything,
  // with p#1, which is 0; the unknown input leaves the result unbounded. In the last case x#0 is
  // 3, and 0 <= 3 < 10 removes the check; then nothing reads t1, nothing reads x#0, and the block
  // ends up with just its frame.
  const Case cases[] = {
      {"a parameter set to 0 on one path only keeps its check",
       {"loadVariable t9 p:c", "jumpEqual @J t9 #0", "storeVariable p:p #0", "branchTarget @J", "loadVariable t1 p:p",
        "boundsCheck - t1 #10"},
       2, {"branchTarget #J", "phi p#2 0:p#0 1:p#1", "loadVariable t1 p#2", "boundsCheck t1 #10", "epilogue #f"}},
      {"a variable whose address is taken is no version, and its loads have no range",
       {"loadVariable t0 &v:m", "storeVariable v:m #0", "loadVariable t1 v:m", "boundsCheck - t1 #10"},
       0, Block0({"loadVariable t0 m", "storeVariable m #0", "loadVariable t1 m", "boundsCheck t1 #10"})},
      {"a literal stored in a version is known, and its load and store go with the check",
       {"storeVariable v:x #3", "loadVariable t1 v:x", "boundsCheck - t1 #10"},
       0, Block0({})},
  };
  for (const Case& c : cases) {
    Optimized o(Function(c.body), {Step::ValueRanges});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.blocks[c.block], c.expected) << c.what;
  }
}

// for i := start to length(a) - 1 with the pre-test start <= length(a) - 1: block 0 is the pre-test,
// 1 the preheader, 2 the header with the check and the exit test, 3 the step, 4 the exit. The body
// rows go into the header, the rows given as before into the pre-test after its length read.
Rows LengthLoop(const std::string& start, const std::string& minus, Rows header, Rows before = {},
                Rows step = {}) {
  Rows rows = {"loadDynamicArrayField t1 v:a #0"};
  rows.insert(rows.end(), before.begin(), before.end());
  // The pre-test keeps an empty array out of the loop: with length 0 and minus 1, t2 is -1, 0 <=
  // -1 is false, and the jump to OUT is taken. Inside the loop start <= t2 is therefore known,
  // without which a loop that leaves on equality could run past the end.
  rows.insert(rows.end(), {"subtract t2 t1 #" + minus, "storeVariable v:i #" + start,
                           "lessEqual t3%bool #" + start + " t2", "jumpNotEqual @OUT t3%bool", "jump @HDR",
                           "branchTarget @HDR", "loadVariable t4 v:i", "loadDynamicArrayField t5 v:a #0"});
  rows.insert(rows.end(), header.begin(), header.end());
  // Leaves when the counter equals t2, before the step, so t4 takes the values start to t2 and no
  // more. A row given in step lies inside the loop and can affect the length read in the next
  // round.
  rows.insert(rows.end(), {"equal t6%bool t4 t2", "jumpEqual @OUT t6%bool", "add t7 t4 #1"});
  rows.insert(rows.end(), step.begin(), step.end());
  rows.insert(rows.end(), {"storeVariable v:i t7", "jump @HDR", "branchTarget @OUT"});
  return Function(rows);
}

TEST(Ranges, ChecksAgainstALengthInALoopUpToIt) {
  struct Case {
    const char* what;
    Rows rows;
    std::int64_t elided;
  };
  // With start 0 and a bound of length - 1, t4 lies in 0..length - 1, which is just what the check
  // against the length asks. The loop's t5 is a second read of the length, so the proof needs that
  // nothing changed the array since t1 was read: a call or an address taken before the loop ends
  // it. The bound length - 2 would be smaller still, yet it is not taken, since the form with 1 is
  // what is recognized. A start of -1 would make the first index negative.
  const Case cases[] = {
      {"from 0 to length - 1: the check goes", LengthLoop("0", "1", {"boundsCheck - t4 t5"}), 1},
      {"a call in the body may resize the array", LengthLoop("0", "1", {"boundsCheck - t4 t5"}, {}, {"call - @g"}), 0},
      {"a call after the length read in the pre-test", LengthLoop("0", "1", {"boundsCheck - t4 t5"}, {"call - @g"}), 0},
      {"the array's address taken before the loop", LengthLoop("0", "1", {"boundsCheck - t4 t5"}, {"loadVariable t9 &v:a"}),
       0},
      {"a bound of length - 2", LengthLoop("0", "2", {"boundsCheck - t4 t5"}), 0},
      {"another field of the array", LengthLoop("0", "1", {"loadDynamicArrayField t8 v:a #1", "boundsCheck - t4 t8"}), 0},
      {"another array", LengthLoop("0", "1", {"loadDynamicArrayField t8 v:b #0", "boundsCheck - t4 t8"}), 0},
      {"a start of -1 may index below the array", LengthLoop("-1", "1", {"boundsCheck - t4 t5"}), 0},
  };
  for (const Case& c : cases) {
    Optimized o(c.rows, {Step::ValueRanges});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.form.Statistics->SymbolicLengthBoundsElided, c.elided) << c.what;
    const Rows& header = o.blocks[2];
    // Each case puts one check into the header, block 2, so the rows left must be 1 - elided. This
    // ties the statistic to the code: a counter raised without removing the row would be noticed.
    EXPECT_EQ(std::count_if(header.begin(), header.end(), [](const std::string& row) { return row.starts_with("boundsCheck"); }),
              1 - c.elided)
        << c.what;
  }
}

TEST(Ranges, DeadBlocksKeepTheirChecks) {
  // The else arm (2) is pruned; its check of a known literal stays there, the live arm's goes.
  Optimized o(Function({"copyLiteral t1%bool #true", "copyLiteral t5 #3", "jumpNotEqual @ELSE t1%bool",
                        "boundsCheck - t5 #10", "jump @JOIN", "branchTarget @ELSE", "boundsCheck - t5 #10",
                        "branchTarget @JOIN", "loadVariable t4 p:a"}),
              {Step::PruneBranches, Step::ValueRanges});
  ASSERT_EQ(o.form.Err, nullptr);
  EXPECT_EQ(o.blocks[1], (Rows{"jump #JOIN"}));
  EXPECT_EQ(o.blocks[2], (Rows{"branchTarget #ELSE", "boundsCheck t5 #10"}));
  // Both arms check the same t5 = 3 against 10, so a count of 2 would mean that the dead arm had
  // been processed as well.
  EXPECT_EQ(o.form.Statistics->BoundsChecksElided, 1);
}

// ---- Folding -------------------------------------------------------------------------------------

TEST(Folding, CandidatesAndTheFoldedCode) {
  struct Case {
    const char* what;
    Rows body;
    Rows expected;
    std::map<std::string, std::int64_t> counters;
  };
  // In the first case 2 + 3 folds into t3 = 5, and because t3 is then a literal copy itself, 5 * 4
  // folds into t5 = 20 in the same walk. The copies t1, t2, t3 and t4 lose their readers, which
  // makes four dead literals. The addition with t6 stays, since a parameter is unknown. In the
  // last case not true gives false and 4 == 4 gives true, but the folder refuses and, so both
  // results remain as copies that it reads.
  const Case cases[] = {
      {"a chain folds in one walk, and the literals it read go",
       {"copyLiteral t1 #2", "copyLiteral t2 #3", "add t3 t1 t2", "copyLiteral t4 #4", "multiply t5 t3 t4",
        "loadVariable t6 p:a", "add t7 t5 t6"},
       {"copyLiteral t5 #20", "loadVariable t6 a#0", "add t7 t5 t6"},
       {{"arithmetic_constants_folded", 2}, {"constants_folded", 2}, {"dead_literals_eliminated", 4}}},
      {"a parameter operand, or a literal written in place, is no candidate",
       {"copyLiteral t1 #2", "loadVariable t2 p:a", "add t3 t1 t2", "add t4 t1 #5"},
       {"copyLiteral t1 #2", "loadVariable t2 a#0", "add t3 t1 t2", "add t4 t1 #5"},
       {}},
      {"xor and shifts stay",
       {"copyLiteral t1 #2", "copyLiteral t2 #3", "xor t3 t1 t2", "shiftLeft t4 t1 t2", "shiftRight t5 t1 t2"},
       {"copyLiteral t1 #2", "copyLiteral t2 #3", "xor t3 t1 t2", "shiftLeft t4 t1 t2", "shiftRight t5 t1 t2"},
       {}},
      {"a record result is never folded",
       {"copyLiteral t1 #2", "copyLiteral t2 #3", "add t3%record t1 t2"},
       {"copyLiteral t1 #2", "copyLiteral t2 #3", "add t3 t1 t2"},
       {}},
      {"a temporary defined twice is no literal",
       {"copyLiteral t1 #2", "copyLiteral t1 #3", "copyLiteral t2 #3", "add t3 t1 t2"},
       {"copyLiteral t1 #2", "copyLiteral t1 #3", "copyLiteral t2 #3", "add t3 t1 t2"},
       {}},
      {"not of a literal boolean counts as logical, equal as a comparison",
       {"copyLiteral t1%bool #true", "not t2%bool t1%bool", "copyLiteral t3 #4", "equal t4%bool t3 t3",
        "and t5%bool t2%bool t4%bool"},
       {"copyLiteral t2 #false", "copyLiteral t4 #true", "and t5 t2 t4"},
       {{"comparison_constants_folded", 1}, {"constants_folded", 2}, {"dead_literals_eliminated", 2},
        {"logical_constants_folded", 1}}},
  };
  for (const Case& c : cases) {
    fakeFolder folder;
    Optimized o(Function(c.body), {Step::FoldConstants}, &folder);
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.blocks[0], Block0(c.expected)) << c.what;
    EXPECT_EQ(o.Counters(), c.counters) << c.what;
  }
}

// The step is switched on in both runs, so what is tested is its behaviour without a result to
// use. Nothing may be half done: the add keeps its operands, and their literal copies are still
// read and stay.
TEST(Folding, AFolderThatRefusesOrIsAbsentLeavesTheCode) {
  const Rows rows = Function({"copyLiteral t1 #2", "copyLiteral t2 #3", "add t3 t1 t2"});
  refusingFolder refusing;
  Optimized refused(rows, {Step::FoldConstants}, &refusing);
  Optimized absent(rows, {Step::FoldConstants}, nullptr);
  for (const Optimized* o : {&refused, &absent}) {
    ASSERT_EQ(o->form.Err, nullptr);
    EXPECT_EQ(o->blocks[0], Block0({"copyLiteral t1 #2", "copyLiteral t2 #3", "add t3 t1 t2"}));
    EXPECT_EQ(o->Counters(), (std::map<std::string, std::int64_t>{}));
  }
}

// ---- Constant branches ---------------------------------------------------------------------------

TEST(Branches, LiteralConditionsResolveAndTheirDeadArmsGo) {
  // Block 0 tests t1; block 1 is the then arm, 2 the else arm (ELSE), 3 the join.
  auto diamond = [](const char* condition, const char* jump) {
    // The jump has a single boolean operand. jumpEqual goes to ELSE when t1 is true and
    // jumpNotEqual when it is false, so the same literal kills a different arm depending on the
    // jump.
    return Function({std::string("copyLiteral t1%bool ") + condition, std::string(jump) + " @ELSE t1%bool",
                     "copyLiteral t2 #1", "jump @JOIN", "branchTarget @ELSE", "copyLiteral t3 #2",
                     "branchTarget @JOIN", "loadVariable t4 p:a"});
  };
  struct Case {
    const char* what;
    Rows rows;
    Rows entry;
    std::vector<bool> dead;
  };
  // When the jump is taken it becomes an unconditional one and the then arm, block 1, is dead;
  // otherwise it disappears and block 2 is dead. The copy into t1 goes in both situations, as the
  // branch was its only reader. The join stays live throughout, since the surviving arm reaches
  // it.
  const Case cases[] = {
      {"jumpEqual on true becomes a jump to its label", diamond("#true", "jumpEqual"),
       {"branchTarget #F", "prologue #f", "jump #ELSE"}, {false, true, false, false}},
      {"jumpNotEqual on true falls through", diamond("#true", "jumpNotEqual"), {"branchTarget #F", "prologue #f"},
       {false, false, true, false}},
      {"jumpLess on true is taken", diamond("#true", "jumpLess"), {"branchTarget #F", "prologue #f", "jump #ELSE"},
       {false, true, false, false}},
      {"jumpEqual on false falls through", diamond("#false", "jumpEqual"), {"branchTarget #F", "prologue #f"},
       {false, false, true, false}},
  };
  for (const Case& c : cases) {
    Optimized o(c.rows, {Step::PruneBranches, Step::JumpElimination});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.blocks[0], c.entry) << c.what;
    EXPECT_EQ(o.dead, c.dead) << c.what;
    // One branch and one block in each case: the dead arm is counted, the join never is.
    EXPECT_EQ(o.form.Statistics->ConstantBranchesResolved, 1) << c.what;
    EXPECT_EQ(o.form.Statistics->DeadBlocksEliminated, 1) << c.what;
    // The dead arm's code is gone from the out-of-SSA unit and stays in the SSA unit.
    const std::size_t deadBlock = c.dead[1] ? 1 : 2;
    EXPECT_TRUE(o.out[deadBlock].empty()) << c.what;
    EXPECT_FALSE(o.blocks[deadBlock].empty()) << c.what;
  }
}

// Whether a jump is needless depends on the layout. Block 1 jumps to NEXT, the block right behind
// it, and the jump goes; block 2 jumps to JOIN, block 4, with the else arm lying between, and
// falling through would run that arm.
TEST(Branches, AJumpToTheNextBlockGoesOnlyWhenOptimizing) {
  const Rows rows = Function({"loadVariable t1 p:c", "jumpEqual @ELSE t1 #0", "jump @NEXT", "branchTarget @NEXT",
                              "jump @JOIN", "branchTarget @ELSE", "copyLiteral t3 #2", "branchTarget @JOIN"});
  Optimized o(rows, {Step::JumpElimination});
  ASSERT_EQ(o.form.Err, nullptr);
  EXPECT_EQ(o.out[1], (Rows{}));
  // The jump over the else arm stays.
  EXPECT_EQ(o.out[2], (Rows{"branchTarget #NEXT", "jump #JOIN"}));
  EXPECT_EQ(o.form.Statistics->RedundantJumpsEliminated, 1);
}

TEST(Branches, TheChecksOfLiteralConditionsAndRemovedLabels) {
  // A branch with one operand tests a boolean, unlike the form with two operands that compares
  // them. The literal 1 is an int64, and the check rejects it although no optimization is switched
  // on.
  Optimized integer(Function({"copyLiteral t1 #1", "jumpEqual @L t1", "branchTarget @L"}), {});
  ASSERT_NE(integer.form.Err, nullptr);
  EXPECT_EQ(integer.form.Err->Text(),
            "ssa conditional-branch precondition failed in function \"f\": branch jumpEqual has a constant condition "
            "that is not a boolean");
  // A jump planted into the join that targets the pruned else arm's label.
  Optimized removed(
      Function({"copyLiteral t1%bool #true", "jumpNotEqual @ELSE t1%bool", "jump @JOIN", "branchTarget @ELSE",
                "copyLiteral t3 #2", "branchTarget @JOIN", "loadVariable t4 p:a"}),
      {Step::PruneBranches}, nullptr, [](Step step, PassContext& context) {
        // The edit is made after destruction, on the out-of-SSA map, because that is where the
        // dead arm's rows, and with them the label ELSE, are taken out.
        if (step != Step::Destruct) return;
        InstructionSequence& join = *context.Out.Find(3);
        // Starts from a copy of the then arm's closing jump to JOIN, made in the memory of the
        // unit it goes into, so that the original instruction is left alone.
        qi::Instruction* jump = mirrorInstruction(*context.Out.Of(1).back(), context.OutOfSSAUnit.Memory());
        // The label operand gets its own copy before its value changes. Writing through an address
        // shared with another jump would redirect that jump too and put the error in a different
        // block.
        qi::Address* label = MirrorAddress(context.OutOfSSAUnit.Memory(), jump->Quadruple.Result);
        label->Value = qi::Value("ELSE");
        jump->Quadruple.Result = label;
        join.push_back(jump);
      });
  ASSERT_NE(removed.form.Err, nullptr);
  EXPECT_EQ(removed.form.Err->Text(),
            "ssa conditional-branch resolution self-check failed in function \"f\" block 3: jump targets removed "
            "label \"ELSE\"");
}

}  // namespace
}  // namespace holvet::ssa

namespace holvet::ssa {
namespace {

// ---- Strength reduction --------------------------------------------------------------------------

// A counted loop as the generator lays one down, over the counter v3.1 (declared in block 3): block
// 0 sets it to t1 and jumps to the header (block 1), which holds the body rows after the counter's
// load t3; block 2 leaves when t3 equals t2; block 3 steps it into t11 and ends with the tail.
struct CountedShape {
  // Each part has a default that gives a loop from 0 to 9 stepping by 1, so a case overrides only
  // what it is about. The parts are tied by names: setup must define t1 and t2, step must define
  // t11, and the exit must jump to X.
  std::string type;
  Rows setup = {"copyLiteral t1 #0", "copyLiteral t2 #9"};
  Rows body;
  Rows step = {"copyLiteral t10 #1", "add t11 t3 t10"};
  Rows stepTail = {"jump @H"};
  Rows exit = {"equal t9%bool t3 t2", "jumpEqual @X t9%bool"};
};

// The label N is never jumped to; it starts a new block so that the exit test, block 2, is
// separate from the header's body. With the equality test before the step, the body runs for t3 =
// 0 to 9 under the defaults.
Rows CountedRows(const CountedShape& shape) {
  const std::string counter = "v:v3.1" + shape.type;
  Rows rows = shape.setup;
  rows.insert(rows.end(), {"storeVariable " + counter + " t1" + shape.type, "jump @H", "branchTarget @H",
                           "loadVariable t3" + shape.type + " " + counter});
  rows.insert(rows.end(), shape.body.begin(), shape.body.end());
  rows.push_back("branchTarget @N");
  rows.insert(rows.end(), shape.exit.begin(), shape.exit.end());
  rows.insert(rows.end(), shape.step.begin(), shape.step.end());
  rows.push_back("storeVariable " + counter + " t11" + shape.type);
  rows.insert(rows.end(), shape.stepTail.begin(), shape.stepTail.end());
  rows.push_back("branchTarget @X");
  return Function(rows);
}

// i * 8 + 16, used by a store.
const Rows kScaled = {"copyLiteral t4 #8", "multiply t5 t3 t4", "copyLiteral t6 #16", "add t7 t5 t6",
                      "storeVariable v:v3.2 t7"};

TEST(StrengthReduction, AScaledCounterBecomesAVariableSteppedWithIt) {
  // The new variable follows the expression through the loop: 16 for i = 0, then 24 = 1 * 8 + 16,
  // then 32, each found by one addition. StrengthReduction needs NaturalLoops beside it, which
  // supplies the loop and its preheader.
  Optimized o(CountedRows({.body = kScaled}), {Step::NaturalLoops, Step::StrengthReduction});
  ASSERT_EQ(o.form.Err, nullptr);
  // The preheader sets the variable to 0 * 8 + 16 before its jump; the step block adds 8 before its
  // own; the add became a load, and the multiply and the literals that fed only it went.
  EXPECT_EQ(o.blocks[0], (Rows{"branchTarget #F", "prologue #f", "copyLiteral t1 #0", "copyLiteral t2 #9",
                               "storeVariable v3.1#0 t1", "copyLiteral t3.osr2 #16 #l3.osrd3", "storeVariable v3.osr1 t3.osr2",
                               "jump #H"}));
  // t7 keeps its name and only its source changes, so the store that reads it is left untouched.
  // v3.osr1 has no version number and therefore no phi in the header, unlike the counter v3.1.
  EXPECT_EQ(o.blocks[1], (Rows{"branchTarget #H", "phi v3.1#1 0:v3.1#0 3:v3.1#2", "loadVariable t3 v3.1#1",
                               "loadVariable t7 v3.osr1", "storeVariable v3.2#0 t7"}));
  // The addition comes after the counter's own store and before the jump, so by the next pass
  // through the header both have moved on together. A step taken earlier or later would pair t3
  // with the value of another round.
  EXPECT_EQ(o.blocks[3], (Rows{"copyLiteral t10 #1", "add t11 t3 t10", "storeVariable v3.1#2 t11",
                               "loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #8 #l3.osrd7",
                               "add t3.osr6 t3.osr4 t3.osr5", "storeVariable v3.osr1 t3.osr6", "jump #H"}));
  // The three erased rows are the copy of 8, the multiply and the copy of 16. The addition into t7
  // is not among them, because it was turned into the load.
  EXPECT_EQ(o.Counters(), (std::map<std::string, std::int64_t>{{"dead_induction_computations_erased", 3},
                                                                {"induction_expressions_reduced", 1},
                                                                {"loop_preheaders_detected", 1},
                                                                {"natural_loops_detected", 1}}));
}

TEST(StrengthReduction, WhatIsReducedAndWhatIsNot) {
  struct Case {
    // The step field holds just the rows added to block 3; it is empty when nothing is reduced.
    const char* what;
    CountedShape shape;
    // The step block's rows after the counter's own store and before its tail, and the reductions.
    Rows step;
    std::int64_t reduced;
  };
  const Rows none;
  // Counting down starts at 9 * 8 + 16 = 88 and subtracts 8 down to 16. For the factor -4 the step
  // is a subtraction of 4, so the literal stays positive. In the chained case 5 - 3 leaves an
  // offset of 2. The factor 2 * 10^18 gives 1.8 * 10^19 at i = 9, beyond the int64 limit of about
  // 9.2 * 10^18. A start of 10 with bound 9 would never meet the equality test on its way up
  // without wrapping, while a start of 9 runs the body once.
  const Case cases[] = {
      {"counting down from 9 to 0 subtracts 8",
       {.setup = {"copyLiteral t1 #9", "copyLiteral t2 #0"}, .body = kScaled,
        .step = {"copyLiteral t10 #1", "subtract t11 t3 t10"}},
       {"loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #8 #l3.osrd7", "subtract t3.osr6 t3.osr4 t3.osr5",
        "storeVariable v3.osr1 t3.osr6"},
       1},
      {"a factor of -4 counting up subtracts 4",
       {.body = {"copyLiteral t4 #-4", "multiply t5 t4 t3", "storeVariable v:v3.2 t5"}},
       {"loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #4 #l3.osrd7", "subtract t3.osr6 t3.osr4 t3.osr5",
        "storeVariable v3.osr1 t3.osr6"},
       1},
      {"i * 2 + 5 with 5 - 1 on the left and i - 3 chained",
       {.body = {"copyLiteral t4 #2", "multiply t5 t3 t4", "copyLiteral t6 #5", "add t7 t6 t5", "copyLiteral t8 #3",
                 "subtract t12 t7 t8", "storeVariable v:v3.2 t12"}},
       {"loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #2 #l3.osrd7", "add t3.osr6 t3.osr4 t3.osr5",
        "storeVariable v3.osr1 t3.osr6"},
       1},
      {"i * 1, i * 1 + 5 and i + 5 are no chains",
       {.body = {"copyLiteral t4 #1", "multiply t5 t3 t4", "copyLiteral t6 #5", "add t7 t5 t6", "add t8 t3 t6",
                 "storeVariable v:v3.2 t5", "storeVariable v:v3.4 t7", "storeVariable v:v3.5 t8"}},
       none, 0},
      {"an offset of 2^62 is taken",
       {.body = {"copyLiteral t4 #2", "multiply t5 t3 t4", "copyLiteral t6 #4611686018427387904", "add t7 t5 t6",
                 "storeVariable v:v3.2 t7"}},
       {"loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #2 #l3.osrd7", "add t3.osr6 t3.osr4 t3.osr5",
        "storeVariable v3.osr1 t3.osr6"},
       1},
      {"an offset of 2^62 + 1 is not; the multiply alone is",
       {.body = {"copyLiteral t4 #2", "multiply t5 t3 t4", "copyLiteral t6 #4611686018427387905", "add t7 t5 t6",
                 "storeVariable v:v3.2 t7"}},
       {"loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #2 #l3.osrd7", "add t3.osr6 t3.osr4 t3.osr5",
        "storeVariable v3.osr1 t3.osr6"},
       1},
      {"a value at the bound beyond int64 is not reduced",
       {.body = {"copyLiteral t4 #2000000000000000000", "multiply t5 t3 t4", "storeVariable v:v3.2 t5"}}, none, 0},
      {"an expression in the step block is not reduced",
       {.step = {"copyLiteral t10 #1", "add t11 t3 t10", "copyLiteral t4 #8", "multiply t5 t3 t4",
                 "storeVariable v:v3.2 t5"}},
       none, 0},
      {"a start that is no literal copy",
       {.setup = {"loadVariable t1 p:a", "copyLiteral t2 #9"}, .body = kScaled}, none, 0},
      {"a bound that is no literal copy",
       {.setup = {"copyLiteral t1 #0", "loadVariable t2 p:a"}, .body = kScaled}, none, 0},
      {"an exit that is no equality on the counter",
       {.body = kScaled, .exit = {"less t9%bool t3 t2", "jumpEqual @X t9%bool"}}, none, 0},
      {"a start above the bound counting up",
       {.setup = {"copyLiteral t1 #10", "copyLiteral t2 #9"}, .body = kScaled}, none, 0},
      {"a start equal to the bound is taken",
       {.setup = {"copyLiteral t1 #9", "copyLiteral t2 #9"}, .body = kScaled},
       {"loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #8 #l3.osrd7", "add t3.osr6 t3.osr4 t3.osr5",
        "storeVariable v3.osr1 t3.osr6"},
       1},
      {"an int32 counter",
       {.type = "%int32",
        .setup = {"copyLiteral t1%int32 #0", "copyLiteral t2%int32 #9"},
        .body = {"copyLiteral t4%int32 #8", "multiply t5%int32 t3%int32 t4%int32", "storeVariable v:v3.2 t5%int32"},
        .step = {"copyLiteral t10%int32 #1", "add t11%int32 t3%int32 t10%int32"},
        .exit = {"equal t9%bool t3%int32 t2%int32", "jumpEqual @X t9%bool"}},
       none, 0},
      // The step block ends in a conditional jump: the variable steps before it, on both paths.
      {"a step block that ends in a conditional jump steps before the jump",
       {.body = kScaled, .stepTail = {"loadVariable t13 v:v3.2", "jumpEqual @Y t13 #0", "branchTarget @Y", "jump @H"}},
       {"loadVariable t13 v3.2#0", "loadVariable t3.osr4 v3.osr1", "copyLiteral t3.osr5 #8 #l3.osrd7",
        "add t3.osr6 t3.osr4 t3.osr5", "storeVariable v3.osr1 t3.osr6"},
       1},
  };
  for (const Case& c : cases) {
    Optimized o(CountedRows(c.shape), {Step::NaturalLoops, Step::StrengthReduction});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.form.Statistics->InductionExpressionsReduced, c.reduced) << c.what;
    const Rows& step = o.blocks[3];
    // Looks for the counter's store by prefix, since its version number follows the # and depends
    // on the rest of the function.
    auto stored = std::find_if(step.begin(), step.end(), [](const std::string& row) {
      return row.starts_with("storeVariable v3.1#");
    });
    // The slice below begins one behind this row, which would be past the end if the store were
    // not found.
    ASSERT_NE(stored, step.end()) << c.what;
    // Leaves out the block's last row, its jump. In the case with a conditional tail that jump is
    // the jumpEqual, and the load of t13 before it is part of the tail and so is expected in the
    // slice.
    Rows added(stored + 1, step.end() - 1);
    EXPECT_EQ(added, c.step) << c.what;
  }
}

// Two limits of the reduction: where the expression stands relative to the step, and how many
// expressions one loop may have reduced.
TEST(StrengthReduction, NotAfterTheStepNorAfterTheFourthFinal) {
  // The body forks after the step: block 3 steps and ends in a conditional jump over block 4, which
  // computes i * 8 from the load before the step and would read the stepped variable.
  CountedShape after{.body = {"copyLiteral t4 #8"},
                     .stepTail = {"loadVariable t13 p:c", "jumpEqual @Y t13 #0", "multiply t5 t3 t4",
                                  "storeVariable v:v3.2 t5", "branchTarget @Y", "jump @H"}};
  // In block 4 t3 still holds the old i, but a variable stepped in block 3 would already hold the
  // value for i + 1. For i = 2 the code wants 16 and would read 24.
  Optimized late(CountedRows(after), {Step::NaturalLoops, Step::StrengthReduction});
  ASSERT_EQ(late.form.Err, nullptr);
  EXPECT_EQ(late.form.Statistics->InductionExpressionsReduced, 0);

  // Five expressions used outside the chain: the first four in block and instruction order go.
  Rows body;
  // Round k multiplies the counter by k + 1, so the factors are 2 to 6 in t21 to t25 and the
  // products go to t31 to t35. Each product is stored in a variable of its own, which gives it a
  // reader outside the chain.
  for (int k = 1; k <= 5; ++k) {
    const std::string f = "t" + std::to_string(20 + k), r = "t" + std::to_string(30 + k);
    body.insert(body.end(), {"copyLiteral " + f + " #" + std::to_string(k + 1), "multiply " + r + " t3 " + f,
                             "storeVariable v:v3." + std::to_string(10 + k) + " " + r});
  }
  Optimized five(CountedRows({.body = body}), {Step::NaturalLoops, Step::StrengthReduction});
  ASSERT_EQ(five.form.Err, nullptr);
  EXPECT_EQ(five.form.Statistics->InductionExpressionsReduced, 4);
  const Rows& header = five.blocks[1];
  // One reduction draws eight numbers, osr1 to osr8 for the first, so the fourth one's variable is
  // 1 + 3 * 8 = 25. The fifth product is left as a multiply, as the next line shows.
  EXPECT_NE(std::find(header.begin(), header.end(), "loadVariable t34 v3.osr25"), header.end());
  EXPECT_NE(std::find(header.begin(), header.end(), "multiply t35 t3 t25"), header.end());
}

// Rows alone do not show whether a new name was registered. This test asks the out-of-SSA unit for
// the symbol, the usage count, the address lists and the labels that later users of the unit would
// look up.
TEST(StrengthReduction, TheNewNamesAreInTheOutOfSSAUnit) {
  Optimized o(CountedRows({.body = kScaled}), {Step::NaturalLoops, Step::StrengthReduction});
  ASSERT_EQ(o.form.Err, nullptr);
  const qi::IntermediateCodeUnit& out = *o.form.OutOfSSAForm;
  const qi::SymbolPtr variable = out.Lookup("v3.osr1");
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->EntryKind(), qi::EntryKind::Variable);
  ASSERT_TRUE(variable->Content()->AbstractSyntax.has_value());
  // The four usages are the store in the preheader, the load that replaced the add, and the load
  // and store of the step.
  EXPECT_EQ(variable->Content()->AbstractSyntax->TotalUsageCount, 4);
  EXPECT_EQ(variable->Content()->AbstractSyntax->BlockIdentifier, 7);
  Rows variables, temporaries, literals;
  for (const qi::Address* a : out.VariableAddresses(7)) variables.push_back(a->Name);
  for (const qi::Address* a : out.TemporaryAddresses(7)) temporaries.push_back(a->Name);
  for (const qi::LiteralElement& l : out.LiteralAddresses(7)) {
    literals.push_back(testing::OperandText(l.Literal) + " " + testing::OperandText(l.Label));
  }
  EXPECT_EQ(variables, (Rows{"v3.osr1"}));
  // There is no t3.osr3, because temporaries, literal labels and instruction labels share one
  // sequence of numbers: 3 and 7 went to the labels of the literals 16 and 8, which the next line
  // lists.
  EXPECT_EQ(temporaries, (Rows{"t3.osr2", "t3.osr4", "t3.osr5", "t3.osr6"}));
  EXPECT_EQ(literals, (Rows{"#16 #l3.osrd3", "#8 #l3.osrd7"}));
  // The step's addition carries its own three labels.
  for (const qi::Instruction* instruction : out.Instructions()) {
    if (instruction->Quadruple.Result->Name != "t3.osr6") continue;
    // The three labels share the one number 8 and differ only in their letter, so an addition
    // takes a single number from the sequence.
    EXPECT_EQ(std::vector<std::string>(instruction->InternalLabels.begin(), instruction->InternalLabels.end()),
              (std::vector<std::string>{"l3.osr8a", "l3.osr8b", "l3.osr8c"}));
  }
  EXPECT_EQ(qi::TemporaryNumberDisagreement(out), "");
}

// ---- Loop rotation -------------------------------------------------------------------------------

TEST(Rotation, ATopTestedLoopIsTestedAtTheBottom) {
  // A loop that is not rotated is still compared in full, to show that its blocks are left exactly
  // as they were.
  struct Case {
    const char* what;
    Rows rows;
    // The destructed blocks after rotation, and the loops rotated.
    std::vector<Rows> out;
    std::int64_t rotated;
  };
  // A top-tested loop runs a conditional and an unconditional jump each round; with the test
  // behind the body one conditional jump is enough. The entry must jump to H, so that the test
  // still comes first and a loop of zero rounds stays one. Leaving through jumpNotEqual X turns
  // into staying through jumpEqual H.rotated, and the moved header leaves an empty block behind.
  // In the second case only the last jump of the test is inverted; the earlier jumpEqual B already
  // goes into the body. The closing jump to X stays, as jump elimination is off.
  const Case cases[] = {
      {"a while loop: the block before the header jumps to it, the body takes the new label, the latch the "
       "inverted test",
       Function({"storeVariable v:i #0", "branchTarget @H", "loadVariable t1 v:i", "notEqual t2%bool t1 #10",
                 "jumpNotEqual @X t2%bool", "add t3 t1 #1", "storeVariable v:i t3", "jump @H", "branchTarget @X"}),
       {{"branchTarget #F", "prologue #f", "storeVariable i #0", "jump #H"},
        {},
        {"branchTarget #H.rotated", "add t3 t1 #1", "storeVariable i t3", "branchTarget #H", "loadVariable t1 i",
         "notEqual t2 t1 #10", "jumpEqual #H.rotated t2", "jump #X"},
        {"branchTarget #X", "epilogue #f"}},
       1},
      {"a test over two blocks (i = 5 or i < 10) moves as a whole",
       Function({"storeVariable v:i #0", "jump @H", "branchTarget @H", "loadVariable t1 v:i", "equal t2%bool t1 #5",
                 "jumpEqual @B t2%bool", "less t4%bool t1 #10", "jumpNotEqual @X t4%bool", "branchTarget @B",
                 "add t3 t1 #1", "storeVariable v:i t3", "jump @H", "branchTarget @X"}),
       {{"branchTarget #F", "prologue #f", "storeVariable i #0", "jump #H"},
        {},
        {},
        {"branchTarget #H.rotated", "branchTarget #B", "add t3 t1 #1", "storeVariable i t3", "branchTarget #H",
         "loadVariable t1 i", "equal t2 t1 #5", "jumpEqual #B t2", "less t4 t1 #10", "jumpEqual #H.rotated t4",
         "jump #X"},
        {"branchTarget #X", "epilogue #f"}},
       1},
      {"a loop tested at the bottom stays",
       Function({"storeVariable v:i #0", "branchTarget @H", "loadVariable t1 v:i", "add t3 t1 #1",
                 "storeVariable v:i t3", "notEqual t2%bool t3 #10", "jumpEqual @H t2%bool"}),
       {{"branchTarget #F", "prologue #f", "storeVariable i #0"},
        {"branchTarget #H", "loadVariable t1 i", "add t3 t1 #1", "storeVariable i t3", "notEqual t2 t3 #10",
         "jumpEqual #H t2"},
        {"epilogue #f"}},
       0},
  };
  for (const Case& c : cases) {
    Optimized o(c.rows, {Step::NaturalLoops, Step::RotateLoops});
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.form.Statistics->LoopsRotated, c.rotated) << c.what;
    // In these cases each candidate is also rotated, and the bottom-tested loop is not even
    // counted as a candidate.
    EXPECT_EQ(o.form.Statistics->LoopRotationCandidates, c.rotated) << c.what;
  }
}

// An outer loop over i around an inner loop over j, both tested at the top unless the outer body
// begins with the inner loop: blocks 1 (outer test), 2, 3 (inner test), 4 (inner latch), 5 (outer
// latch).
Rows NestedLoops(bool outerTest) {
  // Without the outer test block 1 does nothing but set j and fall into the inner test, so the
  // outer loop has no exit at its top. The block numbers then move down by one from the inner loop
  // on.
  Rows rows = {"storeVariable v:i #0", "branchTarget @H1"};
  if (outerTest) rows.insert(rows.end(), {"loadVariable t1 v:i", "equal t2%bool t1 #3", "jumpEqual @X1 t2%bool"});
  rows.insert(rows.end(), {"storeVariable v:j #0", "branchTarget @H2", "loadVariable t3 v:j", "equal t4%bool t3 #3",
                           "jumpEqual @X2 t4%bool", "add t6 t3 #1", "storeVariable v:j t6", "jump @H2",
                           "branchTarget @X2", "loadVariable t7 v:i", "add t8 t7 #1", "storeVariable v:i t8"});
  // The inner loop sets j anew in each outer round. The outer latch either jumps back without a
  // condition, leaving the test to the header, or compares t8, the value just stored in i, and
  // goes back while it is not 3.
  if (outerTest) {
    rows.push_back("jump @H1");
  } else {
    rows.insert(rows.end(), {"equal t9%bool t8 #3", "jumpNotEqual @H1 t9%bool"});
  }
  rows.push_back("branchTarget @X1");
  return Function(rows);
}

TEST(Rotation, NestedLoopsOuterFirstAndNeverThroughAnInnerBlock) {
  // Both headers move: the outer test to the end of block 5 and the inner one to the end of block
  // 4. Each leaves its old place empty, so whatever used to fall into it needs a jump.
  Optimized both(NestedLoops(true), {Step::NaturalLoops, Step::RotateLoops});
  ASSERT_EQ(both.form.Err, nullptr);
  EXPECT_EQ(both.form.Statistics->LoopsRotated, 2);
  // The outer body entry jumps to the inner test, which now stands behind the inner body.
  EXPECT_EQ(both.out[2], (Rows{"branchTarget #H1.rotated", "storeVariable j #0", "jump #H2"}));
  // The inner test left through jumpEqual X2, so inverted it goes back through jumpNotEqual while
  // t3 is not 3. The label H2 moves along with the test, which keeps the jump from the outer body
  // valid.
  EXPECT_EQ(both.out[4], (Rows{"branchTarget #H2.rotated", "add t6 t3 #1", "storeVariable j t6", "branchTarget #H2",
                               "loadVariable t3 j", "equal t4 t3 #3", "jumpNotEqual #H2.rotated t4", "jump #X2"}));
  EXPECT_EQ(both.out[5], (Rows{"branchTarget #X2", "loadVariable t7 i", "add t8 t7 #1", "storeVariable i t8",
                               "branchTarget #H1", "loadVariable t1 i", "equal t2 t1 #3",
                               "jumpNotEqual #H1.rotated t2", "jump #X1"}));
  // The outer loop's region would run into the inner loop's header: only the inner loop turns.
  Optimized inner(NestedLoops(false), {Step::NaturalLoops, Step::RotateLoops});
  ASSERT_EQ(inner.form.Err, nullptr);
  EXPECT_EQ(inner.form.Statistics->LoopsRotated, 1);
  // The outer header keeps its label H1 and its place. The jump to H2 is new: block 1 used to fall
  // into the inner test, which now stands further down behind the inner body.
  EXPECT_EQ(inner.out[1], (Rows{"branchTarget #H1", "storeVariable j #0", "jump #H2"}));
}

TEST(Rotation, AHeaderWithoutALeadingLabelStaysAndTheCheckFindsLabels) {
  // Block 1 (L3) tests and falls into block 2, the latch; block 3 is the exit.
  testing::Formed f({"while", Function({"storeVariable v:i #0", "branchTarget @L3", "loadVariable t1 v:i",
                                        "notEqual t2%bool t1 #10", "jumpNotEqual @X t2%bool", "add t3 t1 #1",
                                        "storeVariable v:i t3", "jump @L3", "branchTarget @X"}),
                     nullptr});
  const std::vector<bool> none(static_cast<std::size_t>(f.graph->BlockCount()), false);
  // Destructs the form again on each call, so an edit made by one call does not reach the next.
  // The before hook changes the destructed map ahead of rotation, and the map is handed back for
  // further edits.
  auto rotated = [&](const std::function<void(BlockInstructionMap&)>& before, std::int64_t loops) {
    Destruction destruction = destructForm(*f.graph, f.map, f.holder->Memory(), *f.versioning);
    EXPECT_EQ(destruction.Err, nullptr);
    if (before) before(destruction.Map);
    OptimizationResult statistics;
    rotateTopTestedLoops(*f.graph, *f.dominance, *f.versioning, destruction.Map, none, statistics,
                         f.holder->Memory());
    EXPECT_EQ(statistics.LoopsRotated, loops);
    // The explicit move is needed because a member of a local object, unlike the object itself, is
    // not moved automatically on return.
    return std::move(destruction.Map);
  };
  // Takes away the label row at the front of block 1. Without it the moved test would have no
  // label for the entry to jump to, and the loop is left unrotated.
  rotated([](BlockInstructionMap& out) { out.Entry(1).erase(out.Entry(1).begin()); }, 0);

  BlockInstructionMap out = rotated(nullptr, 1);
  EXPECT_EQ(verifyRotatedControlFlow(*f.graph, out), nullptr);
  // Block 2 now holds the new label, the add and the store at 0 to 2, and then the moved header.
  // The assertion confirms that position 3 is the label L3 before the edits below copy and erase
  // it by index.
  ASSERT_EQ(testing::RowOf(*out.Entry(2)[3]), "branchTarget #L3");
  // Puts the same instruction into a second block. The error names block 3, where the label turns
  // up for the second time.
  out.Entry(3).push_back(out.Entry(2)[3]);
  Error twice = verifyRotatedControlFlow(*f.graph, out);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Text(),
            "ssa loop-rotation self-check failed in function \"f\" block 3: label \"L3\" is laid down twice");
  // Restores the rotated map first, so that the next error has the missing label as its only
  // cause.
  out.Entry(3).pop_back();
  // Without L3 the entry's jump has no target, which is why the message speaks of block 0, where
  // the jump stands, and not of block 2, which lost the label.
  out.Entry(2).erase(out.Entry(2).begin() + 3);
  Error missing = verifyRotatedControlFlow(*f.graph, out);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Text(),
            "ssa loop-rotation self-check failed in function \"f\" block 0: jump targets missing label \"L3\"");
}

// ---- UTF-8 index cursors ------------------------------------------------------------------------

const Utf8IndexRewrite kRewrite{33, 34, 35, 36, 100, 105, 106};

// A while loop over the string v3.2 by the counter v3.1 from t1: the header (block 1) tests i
// against the length and leaves; block 2 holds the body rows and steps i into t11.
struct WhileShape {
  // Must define t1, the value with which WhileRows sets the counter. Cases add the loads of
  // further addends here when these are to be known before the loop.
  Rows setup = {"copyLiteral t1 #0"};
  // One read of s[i]: the bounds check, the string's data word in t5, then the data word and the
  // index as arguments of runtime call 33.
  Rows body = {"boundsCheck - t3 t4", "loadDynamicArrayField t5 v:v3.2 #0", "argument - t5", "argument - t3",
               "callRuntime t6 #33", "storeVariable v:v3.5 t6"};
  Rows tail;
};

// The string is copied from the parameter into v3.2 before the loop. Field 0 yields its data word
// and field 8 its length, and t3, the counter loaded in the header, is what body rows use as i.
Rows WhileRows(const WhileShape& shape) {
  Rows rows = shape.setup;
  rows.insert(rows.end(), {"loadVariable t0 p:s", "storeVariable v:v3.2 t0", "storeVariable v:v3.1 t1", "jump @H",
                           "branchTarget @H", "loadVariable t3 v:v3.1",
                           "loadDynamicArrayField t4 v:v3.2 #8", "less t9%bool t3 t4", "jumpNotEqual @X t9%bool"});
  rows.insert(rows.end(), shape.body.begin(), shape.body.end());
  rows.insert(rows.end(), shape.tail.begin(), shape.tail.end());
  rows.insert(rows.end(), {"copyLiteral t10 #1", "add t11 t3 t10", "storeVariable v:v3.1 t11", "jump @H",
                           "branchTarget @X"});
  return Function(rows);
}

TEST(Utf8Cursors, AReadInAWhileLoopWalksACursor) {
  // An index counts code points while the cursor is an offset into the data, so the two advance
  // differently: behind a code point of two bytes i grows by 1 and the offset by 2. Call 33, which
  // is given the index, is replaced by call 35 at the offset and call 36, which yields the next
  // offset.
  Optimized o(WhileRows({}), {Step::Utf8Cursor}, nullptr, nullptr, kRewrite);
  ASSERT_EQ(o.form.Err, nullptr);
  // The preheader finds the first offset through the offset call, with the length word.
  EXPECT_EQ(o.blocks[0], (Rows{"branchTarget #F", "prologue #f", "copyLiteral t1 #0", "loadVariable t0 s#0",
                               "storeVariable v3.2#0 t0", "storeVariable v3.1#0 t1", "loadDynamicArrayField t3.u8c2 v3.2#0 #0", "loadDynamicArrayField t3.u8c6 v3.2#0 #8",
                               "argument t3.u8c2", "argument t3.u8c6", "argument t1", "callRuntime t3.u8c3 #34",
                               "storeVariable v3.u8c1 t3.u8c3", "jump #H"}));
  // The read decodes at the cursor and advances it; its bounds check stays.
  EXPECT_EQ(o.blocks[2], (Rows{"boundsCheck t3 t4", "loadDynamicArrayField t5 v3.2#0 #0",
                               "loadVariable t3.u8c5 v3.u8c1", "argument t5", "argument t3.u8c5",
                               "callRuntime t6 #35", "argument t5", "argument t3.u8c5", "callRuntime t3.u8c4 #36",
                               "storeVariable v3.u8c1 t3.u8c4", "storeVariable v3.5#0 t6", "copyLiteral t10 #1",
                               "add t11 t3 t10", "storeVariable v3.1#2 t11", "jump #H"}));
  // One read gives one cursor. The count and the lookup of v3.u8c1 below show that the variable is
  // both reported and entered in the out-of-SSA unit.
  EXPECT_EQ(o.form.Statistics->Utf8IndexCursors, 1);
  EXPECT_EQ(qi::TemporaryNumberDisagreement(*o.form.OutOfSSAForm), "");
  ASSERT_NE(o.form.OutOfSSAForm->Lookup("v3.u8c1"), nullptr);
  // Without the rewrite ids (a UTF-32 target) the step does not run.
  Optimized utf32(WhileRows({}), {Step::Utf8Cursor});
  ASSERT_EQ(utf32.form.Err, nullptr);
  EXPECT_EQ(utf32.form.Statistics->Utf8IndexCursors, 0);
}

// A cursor is right only if it advances once for each step of the counter and starts at the offset
// of the first index. The cases vary the form of the index, the place of the read and the string.
TEST(Utf8Cursors, WhichReadsGetACursor) {
  struct Case {
    const char* what;
    WhileShape shape;
    std::int64_t cursors;
    // Rows the preheader (block 0) holds, in order, when a cursor is planted.
    Rows preheader;
  };
  // Takes its index from t13, so the rows put in front of it must compute t13 from the counter t3.
  const Rows read = {"loadDynamicArrayField t5 v:v3.2 #0", "argument - t5", "argument - t13", "callRuntime t6 #33",
                     "storeVariable v:v3.5 t6"};
  auto body = [&](Rows before) {
    before.insert(before.end(), read.begin(), read.end());
    return before;
  };
  // For i + k the first index is t1 + t12, computed in the preheader; a k copied from a literal
  // inside the loop is not yet set there, so the copy runs again under a new name. An int32 k is
  // widened before it meets the int64 start. A read behind a condition would miss advances in
  // rounds that skip it, and a string stored inside the loop would leave the offset pointing into
  // other data. An offset call counts only when its length word comes from the same string as its
  // data word.
  const Case cases[] = {
      {"s[i + k], k loaded before the loop: the cursor starts at the initial value plus k",
       {.setup = {"copyLiteral t1 #0", "loadVariable t12 p:k"}, .body = body({"add t13 t3 t12"})},
       1,
       {"add t3.u8c4 t1 t12", "argument t3.u8c2", "argument t3.u8c10", "argument t3.u8c4"}},
      {"s[k + i], k a literal copy inside the loop: its copy runs again in the preheader",
       {.body = body({"copyLiteral t12 #2", "add t13 t12 t3"})},
       1,
       {"copyLiteral t3.u8c4 #2 #l3.u8c5", "add t3.u8c6 t1 t3.u8c4"}},
      {"an int32 addend with an int64 start: the addend is widened",
       {.setup = {"copyLiteral t1 #0", "loadVariable t12%int32 p:k%int32"}, .body = body({"cast t14 t12%int32", "add t13 t3 t12%int32"})},
       1,
       {"cast t3.u8c4 t12", "add t3.u8c9 t1 t3.u8c4"}},
      {"s[i - 1] is not matched", {.body = body({"copyLiteral t12 #1", "subtract t13 t3 t12"})}, 0, {}},
      {"s[2 * i] is not matched", {.body = body({"copyLiteral t12 #2", "multiply t13 t12 t3"})}, 0, {}},
      {"a read inside a conditional branch stays",
       {.body = {"loadVariable t15 p:c", "jumpEqual @SKIP t15 #0", "loadDynamicArrayField t5 v:v3.2 #0",
                 "argument - t5", "argument - t3", "callRuntime t6 #33", "storeVariable v:v3.5 t6",
                 "branchTarget @SKIP"}},
       0, {}},
      {"a string assigned inside the loop stays",
       {.body = {"storeVariable v:v3.2 #7", "loadDynamicArrayField t5 v:v3.2 #0", "argument - t5", "argument - t3",
                 "callRuntime t6 #33", "storeVariable v:v3.5 t6"}},
       0, {}},
      {"two reads of one string: the first only",
       {.body = {"loadDynamicArrayField t5 v:v3.2 #0", "argument - t5", "argument - t3", "callRuntime t6 #33",
                 "argument - t5", "argument - t3", "callRuntime t7 #33", "add t8 t6 t7", "storeVariable v:v3.5 t8"}},
       1, {}},
      {"an offset call with its data and length words: a cursor of its own",
       {.body = {"loadDynamicArrayField t5 v:v3.2 #0", "loadDynamicArrayField t7 v:v3.2 #8", "argument - t5",
                 "argument - t7", "argument - t3", "callRuntime t6 #34", "storeVariable v:v3.5 t6"}},
       1, {}},
      {"an offset call whose length word is another string's stays",
       {.body = {"loadDynamicArrayField t5 v:v3.2 #0", "loadDynamicArrayField t7 v:v3.6 #8", "argument - t5",
                 "argument - t7", "argument - t3", "callRuntime t6 #34", "storeVariable v:v3.5 t6"}},
       0, {}},
  };
  for (const Case& c : cases) {
    Optimized o(WhileRows(c.shape), {Step::Utf8Cursor}, nullptr, nullptr, kRewrite);
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.form.Statistics->Utf8IndexCursors, c.cursors) << c.what;
    const Rows& preheader = o.blocks[0];
    // The rows must stand next to each other in this order. An empty pattern matches at the
    // beginning, so cases that name no preheader rows are judged by the cursor count alone.
    auto at = std::search(preheader.begin(), preheader.end(), c.preheader.begin(), c.preheader.end());
    // All preheader rows in one line for the failure message, which makes a difference in the
    // generated names visible.
    std::string joined;
    for (const std::string& row : preheader) joined += row + " | ";
    EXPECT_NE(at, preheader.end()) << c.what << ": " << joined;
  }
}


TEST(Utf8Cursors, AnOffsetCallAdvancesByItsOwnIndex) {
  // The generator's offset call of an inner loop, at the outer counter: past the string's end the
  // offset clamps, so the cursor steps through the exact advance of the call's own operands.
  Optimized o(WhileRows({.body = {"loadDynamicArrayField t5 v:v3.2 #0", "loadDynamicArrayField t7 v:v3.2 #8",
                                  "argument - t5", "argument - t7", "argument - t3", "callRuntime t6 #34",
                                  "storeVariable v:v3.5 t6"}}),
              {Step::Utf8Cursor}, nullptr, nullptr, kRewrite);
  ASSERT_EQ(o.form.Err, nullptr);
  // The result t6 is now simply the cursor's value. Call 106 then gets the data word, the length
  // word, that offset and the index t3, and its result is stored for the next round, while the
  // reader of t6 is unchanged.
  EXPECT_EQ(o.blocks[2], (Rows{"loadDynamicArrayField t5 v3.2#0 #0", "loadDynamicArrayField t7 v3.2#0 #8",
                               "loadVariable t6 v3.u8c1", "argument t5", "argument t7", "argument t6",
                               "argument t3", "callRuntime t3.u8c4 #106", "storeVariable v3.u8c1 t3.u8c4",
                               "storeVariable v3.5#0 t6", "copyLiteral t10 #1", "add t11 t3 t10",
                               "storeVariable v3.1#2 t11", "jump #H"}));
}

// The read belongs to both loops but uses the outer counter. The inner loop repeats until its sum
// reaches 100, with i standing still, and an advance at the read would move the cursor on in every
// one of those rounds.
TEST(Utf8Cursors, AReadInANestedLoopIsNoCursorOfTheOuterLoop) {
  // The inner loop's header (block 2) reads s[i] at the outer counter and dominates the outer
  // latch, but runs once per inner iteration.
  Optimized o(Function({"loadVariable t0 p:s", "storeVariable v:v3.2 t0", "copyLiteral t1 #0",
                        "storeVariable v:v3.1 t1", "jump @H", "branchTarget @H", "loadVariable t3 v:v3.1",
                        "loadDynamicArrayField t4 v:v3.2 #8", "less t9%bool t3 t4", "jumpNotEqual @X t9%bool",
                        "storeVariable v:v3.7 #0", "branchTarget @I", "loadDynamicArrayField t5 v:v3.2 #0",
                        "argument - t5", "argument - t3", "callRuntime t6 #33", "loadVariable t20 v:v3.7",
                        "add t21 t20 t6", "storeVariable v:v3.7 t21", "less t22%bool t21 #100",
                        "jumpEqual @I t22%bool", "copyLiteral t10 #1", "add t11 t3 t10", "storeVariable v:v3.1 t11",
                        "jump @H", "branchTarget @X"}),
              {Step::Utf8Cursor}, nullptr, nullptr, kRewrite);
  ASSERT_EQ(o.form.Err, nullptr);
  EXPECT_EQ(o.form.Statistics->Utf8IndexCursors, 0);
}

// ---- UTF-8 part windows --------------------------------------------------------------------------

// Part(s, i, 3) as the generator calls it, of the string whose data and length words t5 and t7 load
// (rows given before), with the code-unit size given.
Rows PartCall(Rows words, const std::string& unit = "#1", const std::string& start = "t3",
              const std::string& result = "t6") {
  // The call takes five arguments in this order: data word, length word, start, the count 3 and
  // the code-unit size. The words must define t5 and t7, and the parameters unit and start let a
  // case change one of the other arguments alone.
  words.insert(words.end(), {"copyLiteral t8 #3", "copyLiteral t16 " + unit, "argument - t5", "argument - t7",
                             "argument - " + start, "argument - t8", "argument - t16", "callRuntime " + result + " #100",
                             "storeVariable v:v3.5 " + result});
  return words;
}
// Both words come from the same string variable, the condition under which a part call can get a
// window.
const Rows kWords = {"loadDynamicArrayField t5 v:v3.2 #0", "loadDynamicArrayField t7 v:v3.2 #8"};

TEST(Utf8PartWindows, APartAtTheCounterWalksAWindowCursor) {
  Optimized o(WhileRows({.body = PartCall(kWords)}), {Step::Utf8Cursor}, nullptr, nullptr, kRewrite);
  ASSERT_EQ(o.form.Err, nullptr);
  // Call 105 replaces call 100 and takes the data and length words, the cursor's offset, the index
  // and the count; the code-unit size is no longer passed, though its copy into t16 stays. Call
  // 106 then finds the next offset from the same string, the old offset and the index.
  EXPECT_EQ(o.blocks[2], (Rows{"loadDynamicArrayField t5 v3.2#0 #0", "loadDynamicArrayField t7 v3.2#0 #8",
                               "copyLiteral t8 #3", "copyLiteral t16 #1", "loadVariable t3.u8c4 v3.u8c1",
                               "argument t5", "argument t7", "argument t3.u8c4", "argument t3", "argument t8",
                               "callRuntime t6 #105", "argument t5", "argument t7", "argument t3.u8c4",
                               "argument t3", "callRuntime t3.u8c5 #106", "storeVariable v3.u8c1 t3.u8c5",
                               "storeVariable v3.5#0 t6", "copyLiteral t10 #1", "add t11 t3 t10",
                               "storeVariable v3.1#2 t11", "jump #H"}));
  const Rows& preheader = o.blocks[0];
  // The preheader sets up the cursor as for a single read: call 34 turns the start index t1 into
  // an offset, which is stored in the cursor variable before the loop begins.
  const Rows set = {"loadDynamicArrayField t3.u8c2 v3.2#0 #0", "loadDynamicArrayField t3.u8c6 v3.2#0 #8",
                    "argument t3.u8c2", "argument t3.u8c6", "argument t1", "callRuntime t3.u8c3 #34",
                    "storeVariable v3.u8c1 t3.u8c3"};
  EXPECT_NE(std::search(preheader.begin(), preheader.end(), set.begin(), set.end()), preheader.end());
  // A window is counted twice on purpose of the two checks here: once as a part window and once as
  // a cursor.
  EXPECT_EQ(o.form.Statistics->Utf8PartWindows, 1);
  EXPECT_EQ(o.form.Statistics->Utf8IndexCursors, 1);
}

TEST(Utf8PartWindows, WhichPartsGetAWindowAndWhichLaterPartsReuseOne) {
  // The row is one telling line that must occur in some block, while windows is the exact count of
  // part calls changed.
  struct Case {
    const char* what;
    Rows rows;
    std::int64_t windows;
    // A row the blocks hold afterwards.
    std::string row;
  };
  // A part call after the loop, in the exit block, at the start given (t30 holds 0, as t1 does).
  auto after = [](Rows body, const std::string& start) {
    // Function has already closed the rows with an epilogue. It is taken off so that the new rows
    // land in the exit block, and it is put back at the end of the list.
    Rows rows = WhileRows({.body = std::move(body)});
    rows.pop_back();  // the exit block's epilogue
    rows.insert(rows.end(), {"copyLiteral t30 #0", "copyLiteral t32 #1", "add t33 t30 t32",
                             "loadDynamicArrayField t35 v:v3.2 #0", "loadDynamicArrayField t37 v:v3.2 #8",
                             "copyLiteral t38 #3", "copyLiteral t39 #1", "argument - t35", "argument - t37",
                             "argument - " + start, "argument - t38", "argument - t39", "callRuntime t31 #100",
                             "storeVariable v:v3.5 t31", "epilogue - @f"});
    return rows;
  };
  // Behind the loop the cursor variable has moved on, so a later part has to use the offset the
  // preheader computed for the start. That works for t30, whose 0 equals the 0 in t1 although the
  // temporaries differ, and gives two windows; t33 = 0 + 1 asks for another place and stays at
  // call 100. In the last case the loop holds a code point read and no part, so the single window
  // is the call after the loop.
  const Case cases[] = {
      {"a code-unit size of 4 stays", WhileRows({.body = PartCall(kWords, "#4")}), 0, "callRuntime t6 #100"},
      {"data and length words of two strings stay",
       WhileRows({.body = PartCall({"loadDynamicArrayField t5 v:v3.2 #0", "loadDynamicArrayField t7 v:v3.6 #8"})}), 0,
       "callRuntime t6 #100"},
      {"a string reached through a load of its version: the load runs again in the preheader",
       WhileRows({.body = PartCall({"loadVariable t3.17 v:v3.2", "loadDynamicArrayField t5 t3.17 #0",
                                    "loadDynamicArrayField t7 t3.17 #8"})}),
       1, "loadVariable t3.u8c2 v3.2#0"},
      {"a part after the loop at the loop's start reads the preheader's offset",
       after(PartCall(kWords), "t30"), 2, "callRuntime t31 #105"},
      {"one at the start + 1 stays", after(PartCall(kWords), "t33"), 1, "callRuntime t31 #100"},
      {"a code point cursor's first offset serves a part at its start too",
       after({"loadDynamicArrayField t5 v:v3.2 #0", "argument - t5", "argument - t3", "callRuntime t6 #33",
              "storeVariable v:v3.5 t6"},
             "t30"),
       1, "callRuntime t31 #105"},
  };
  for (const Case& c : cases) {
    Optimized o(c.rows, {Step::Utf8Cursor}, nullptr, nullptr, kRewrite);
    ASSERT_EQ(o.form.Err, nullptr) << c.what;
    EXPECT_EQ(o.form.Statistics->Utf8PartWindows, c.windows) << c.what;
    // Searches all blocks, because the expected row stands in the loop body, the preheader or the
    // exit block depending on the case.
    bool found = false;
    std::string joined;
    for (const Rows& block : o.blocks) {
      for (const std::string& row : block) {
        found = found || row == c.row;
        joined += row + " | ";
      }
    }
    EXPECT_TRUE(found) << c.what << ": " << joined;
  }
}

}  // namespace
}  // namespace holvet::ssa
