/*
 * Checks the versioned form from its building to its removal: small instruction listings are
 * turned into a form, and whole blocks, verifier messages or the code given back are compared with
 * written-out expectations. A Formed holds the graph, dominance, liveness, versioning and
 * instruction map of one listing, and the tests make their own, so an edit stays inside its test.
 * Failure tests build the form first, then change the map and run a verifier against the unchanged
 * graph and analyses. Instructions are addressed by block and position, and the branch target that
 * opens a labelled block is position 0.
 */
#include "holvet/ssa/form.h"

#include <gtest/gtest.h>

#include <memory>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/ssa/test_fixtures.h"

namespace holvet::ssa {
namespace {

using testing::Fixture;
using testing::Formed;
using testing::Rows;

// ---- Construction -------------------------------------------------------------------------------

TEST(Construction, VersionsAndPhisOfEachFixture) {
  struct Case {
    const char* name;
    const Fixture* rows;
    std::int64_t block;
    Rows expected;
  };
  // A phi prints as its result followed by predecessor:value pairs. Versions count from 0 for each
  // variable in the order renaming meets the definitions: in the diamond the arms store x#0 and
  // x#1, so the join's phi is x#2, while in the loop the header's phi i#1 comes before the body's
  // store i#2.
  const Case cases[] = {
      {"a straight line reads the one store's version and gets no phi",
       &testing::kStraight,
       0,
       {"branchTarget #F", "prologue #f", "copyLiteral t1 #1", "storeVariable x#0 t1", "loadVariable t2 x#0",
        "epilogue #f"}},
      {"a parameter reads its entry version", &testing::kDiamond, 0,
       {"branchTarget #F", "prologue #f", "loadVariable t1 c#0", "jumpEqual #ELSE t1 #0"}},
      {"stores in both arms meet in a phi at the join, which the read there takes",
       &testing::kDiamond,
       3,
       {"branchTarget #JOIN", "phi x#2 1:x#0 2:x#1", "loadVariable t2 x#2", "epilogue #f"}},
      {"dead after the join: the frontier asks for a phi, liveness prunes it",
       &testing::kDiamondDead,
       3,
       {"branchTarget #JOIN", "epilogue #f"}},
      // Block 0 ends in a conditional jump to the header, the next block: one input for it.
      {"a loop header's phi has one input per distinct predecessor",
       &testing::kLoop,
       1,
       {"branchTarget #H", "phi i#1 0:i#0 1:i#2", "loadVariable t1 i#1", "add t2 t1 #1", "storeVariable i#2 t2",
        "jumpLess #H t2 #10"}},
      {"code outside every function keeps its names", &testing::kOutside, 0,
       {"copyLiteral t0 #1", "storeVariable z t0", "jump #G"}},
      {"an unreachable block keeps its names", &testing::kOutside, 2,
       {"branchTarget #U", "storeVariable y #3", "loadVariable t3 y"}},
      {"a variable of two functions is never versioned", &testing::kOutside, 1,
       {"branchTarget #G", "prologue #g", "storeVariable s #1", "storeVariable y#0 #2", "jump #GX"}},
      {"a join whose other predecessor is unreachable gets no phi", &testing::kOutside, 3,
       {"branchTarget #GX", "loadVariable t4 y#0", "epilogue #g"}},
      {"only the variable that behaves like a register is versioned and given a phi",
       &testing::kExcluded,
       3,
       {"branchTarget #JOIN", "phi ok#2 1:ok#0 2:ok#1", "loadVariable t1 a", "loadVariable t2 st", "loadVariable t3 ch",
        "loadVariable t4 m", "loadVariable t5 n", "loadVariable t6 bs", "loadVariable t7 br", "loadVariable t8 ok#2",
        "epilogue #f"}},
  };
  // Whole blocks are compared, so a missing, extra or misplaced phi fails a case just as a wrong
  // version does.
  for (const Case& c : cases) {
    Formed f(*c.rows);
    EXPECT_EQ(f.Block(c.block), c.expected) << c.name;
  }
}

TEST(Construction, VersionableSets) {
  // Block 3 of this fixture also loads m, n, bs and br under plain names. They are in neither set
  // here, so a variable can go without versions and still not be absolute.
  Formed excluded(testing::kExcluded);
  ASSERT_EQ(excluded.versioning->Functions().size(), 1u);
  EXPECT_EQ(excluded.versioning->Functions()[0].Versionable, (NameSet{"c", "ok"}));
  EXPECT_EQ(excluded.versioning->Absolute(), (NameSet{"a", "ch", "st"}));

  // s belongs to two functions, so it lands in the shared set and in neither versionable set. That
  // leaves y for the first function and nothing for the second.
  Formed outside(testing::kOutside);
  EXPECT_EQ(outside.versioning->Shared(), (NameSet{"s"}));
  ASSERT_EQ(outside.versioning->Functions().size(), 2u);
  EXPECT_EQ(outside.versioning->Functions()[0].Name, "g");
  EXPECT_EQ(outside.versioning->Functions()[0].Versionable, (NameSet{"y"}));
  EXPECT_EQ(outside.versioning->Functions()[1].Versionable, (NameSet{}));
}

TEST(Construction, IteratedFrontierAndPredecessors) {
  Formed loop(testing::kLoop);
  // Block 1 is its own predecessor, so it lies in its own frontier. Block 0 dominates the whole
  // loop fixture, which leaves its frontier empty.
  EXPECT_EQ(iteratedDominanceFrontier(*loop.dominance, std::vector<std::int64_t>{1}), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(iteratedDominanceFrontier(*loop.dominance, std::vector<std::int64_t>{0}), (std::vector<std::int64_t>{}));
  // Predecessors come back in ascending order, the order in which the phis above list their
  // inputs; a block number the graph lacks gives an empty list.
  EXPECT_EQ(sortedPredecessors(*loop.graph, 1), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(sortedPredecessors(*loop.graph, 99), (std::vector<std::int64_t>{}));
}

// Renaming walks the dominator tree with a stack of its own: a long chain of blocks makes a tree
// as deep as the chain. Run on a thread whose stack a recursion that deep would overflow.
TEST(Construction, ALongChainOfBlocksRenamesWithoutRecursion) {
  // Listings mark labels with @ and variables with v:, and Block renders them as #F and x#0. These
  // rows are block 0 and define version 0.
  Rows rows = {"branchTarget @F", "prologue - @f", "storeVariable v:x #0"};
  constexpr int kBlocks = 100000;
  // Block i loads x and stores the value back, so it reads version i - 1 and defines version i;
  // block 99999 therefore reads x#99998 and defines x#99999. The jumps go to the next label, so a
  // block is dominated by all those before it and the tree is one path of 100000 blocks.
  for (int i = 1; i < kBlocks; ++i) {
    const std::string label = "@B" + std::to_string(i), t = "t" + std::to_string(i);
    rows.insert(rows.end(), {"jump " + label, "branchTarget " + label, "loadVariable " + t + " v:x",
                             "storeVariable v:x " + t});
  }
  rows.push_back("epilogue - @f");
  Formed chain(Fixture{"long chain", rows, nullptr}, testing::kSmallStack);
  EXPECT_EQ(chain.Block(kBlocks - 1), (Rows{"branchTarget #B99999", "loadVariable t99999 x#99998",
                                            "storeVariable x#99999 t99999", "epilogue #f"}));
  EXPECT_EQ(chain.Check(), nullptr);
}

// ---- Version names ------------------------------------------------------------------------------

TEST(VersionNames, Split) {
  struct Case {
    const char* name;
    bool splits;
    const char* base;
    std::int64_t version;
  };
  // The name is cut at its last #, so a#b#3 gives a#b and 3. What follows must be a whole signed
  // 64-bit number: an empty tail, a trailing letter or a number too large yields no split, while a
  // sign is accepted and INT64_MIN is still in range.
  const Case cases[] = {
      {"x#12", true, "x", 12},   {"a#b#3", true, "a#b", 3}, {"x#", false, "", 0},   {"x#1a", false, "", 0},
      {"x", false, "", 0},       {"x#-2", true, "x", -2},   {"x#+4", true, "x", 4}, {"x#99999999999999999999", false, "", 0},
      {"x#-9223372036854775808", true, "x", INT64_MIN},
  };
  for (const Case& c : cases) {
    auto split = splitVersionedName(c.name);
    ASSERT_EQ(split.has_value(), c.splits) << c.name;
    if (!split) continue;
    EXPECT_EQ(split->Base, c.base) << c.name;
    EXPECT_EQ(split->Version, c.version) << c.name;
  }
  // A name that does not split is returned whole instead of being cut at the #. Dots belong to the
  // base.
  EXPECT_EQ(BaseName("x#1a"), "x#1a");
  EXPECT_EQ(BaseName("p1.2#7"), "p1.2");
}

// ---- Checks of the form -------------------------------------------------------------------------

TEST(VerifyForm, EachFixturePasses) {
  for (const Fixture* rows : testing::kFixtures) {
    Formed f(*rows);
    EXPECT_EQ(f.Check(), nullptr) << rows->Name;
  }
}

TEST(VerifyForm, EditedMapsFailWithTheirText) {
  struct Case {
    const char* what;
    const Fixture* rows;
    std::function<void(Formed&)> edit;
    const char* text;
  };
  // Rename, Phi and Erase take a block and a position: Phi(3, 1) is the phi right after the join's
  // branch target. Renaming block 1's result to v#1 clashes with block 3's definition, and erasing
  // position 3 of block 3 takes away the definition of v#2 but leaves its use.
  const Case cases[] = {
      {"a second definition", &testing::kChain, [](Formed& f) { f.Rename(1, 1, "result", "v#1"); },
       "ssa verifier failed in function \"f\": versioned value \"v#1\" is defined in block 1 and again in block 3"},
      {"two inputs naming one predecessor", &testing::kDiamond,
       [](Formed& f) { f.Phi(3, 1)->PhiInputs[1].Predecessor = 1; },
       "ssa verifier failed in function \"f\": φ for \"x#2\" in block 3 names predecessor 1, which is not a distinct "
       "predecessor of the block"},
      {"an input too few", &testing::kDiamond,
       [](Formed& f) { f.Phi(3, 1)->PhiInputs = std::vector<qi::PhiOperand>{f.Phi(3, 1)->PhiInputs[0]}; },
       "ssa verifier failed in function \"f\": φ for \"x#2\" in block 3 has 1 inputs but the block has 2 predecessors"},
      {"a definition removed", &testing::kChain, [](Formed& f) { f.Erase(3, 3); },
       "ssa verifier failed in function \"f\": versioned value \"v#2\" is used but never defined"},
      {"a use before its definition", &testing::kChain, [](Formed& f) { f.Rename(3, 2, "arg1", "v#2"); },
       "ssa verifier failed in function \"f\": versioned value \"v#2\" is used in block 3 before its definition in the "
       "same block"},
      {"a definition that does not dominate its use", &testing::kDiamond,
       [](Formed& f) { f.Rename(3, 2, "arg1", "x#0"); },
       "ssa verifier failed in function \"f\": definition of \"x#0\" in block 1 does not dominate its use reaching "
       "block 3"},
  };
  for (const Case& c : cases) {
    Formed f(*c.rows);
    c.edit(f);
    // The edits touch names, phi inputs and one definition but no edge, so the graph and dominance
    // built earlier still describe the code being verified.
    Error err = verifyForm(*f.graph, *f.dominance, f.map);
    ASSERT_NE(err, nullptr) << c.what;
    EXPECT_EQ(err->Text(), c.text) << c.what;
  }
}

TEST(VerifyForm, PlainNamesAndEntryVersionsAreNeverReported) {
  Formed f(testing::kDiamond);
  // A plain name of a versionable variable, as a use no definition reached leaves it.
  f.Rename(3, 2, "arg1", "x");
  // A name whose tail is no number still counts as versioned when defined.
  f.Rename(1, 0, "result", "x#one");
  f.Rename(2, 1, "result", "x#two");
  // The phi must follow the renamed definitions: its old inputs x#0 and x#1 would now be used
  // without being defined.
  f.Phi(3, 1)->PhiInputs = std::vector<qi::PhiOperand>{{1, f.Address("x#one")}, {2, f.Address("x#two")}};
  EXPECT_EQ(verifyForm(*f.graph, *f.dominance, f.map), nullptr);
  // A parameter's entry version is defined at the entry, which dominates every block; a later
  // version nothing defines is not.
  f.At(3, 2)->Quadruple.Arg1 = f.Address("c#0", qi::Variant::Parameter);
  EXPECT_EQ(verifyForm(*f.graph, *f.dominance, f.map), nullptr);
  f.At(3, 2)->Quadruple.Arg1 = f.Address("c#1");
  ASSERT_NE(verifyForm(*f.graph, *f.dominance, f.map), nullptr);
  EXPECT_EQ(verifyForm(*f.graph, *f.dominance, f.map)->Text(),
            "ssa verifier failed in function \"f\": versioned value \"c#1\" is used but never defined");
}

TEST(VersionableSafety, AHandMadeSetThatTheExclusionsContradict) {
  Formed f(testing::kExcluded);
  const cfg::BlockList& blocks = *f.versioning->Functions()[0].Blocks;
  // The set the versioning chose passes. The two sets after it are written by hand, because the
  // exclusions keep m and bs out of the real one.
  EXPECT_EQ(checkFunctionVersionableSafety("f", blocks, f.versioning->Functions()[0].Versionable), nullptr);
  Error address = checkFunctionVersionableSafety("f", blocks, NameSet{"m"});
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->Text(),
            "ssa versionable-safety self-check failed in function \"f\": versioned variable \"m\" has its address "
            "taken, which the exclusion must have removed before versioning");
  Error written = checkFunctionVersionableSafety("f", blocks, NameSet{"bs"});
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->Text(),
            "ssa versionable-safety self-check failed in function \"f\": versioned variable \"bs\" is written by "
            "operation 15, not a whole-variable store, which the exclusion must have removed before versioning");
  for (const Fixture* rows : testing::kFixtures) {
    Formed each(*rows);
    EXPECT_EQ(verifyVersionableSafety(*each.versioning), nullptr) << rows->Name;
  }
}

// ---- Destruction --------------------------------------------------------------------------------

TEST(Destruction, GivesBackTheInputAndRestoresNumbers) {
  for (const Fixture* rows : testing::kFixtures) {
    Formed f(*rows);
    // The graph still holds the input's instructions, so verifyDestruct can compare the code given
    // back with them: phis must be gone and names must be plain again.
    Destruction out = destructForm(*f.graph, f.map, f.holder->Memory(), *f.versioning);
    ASSERT_EQ(out.Err, nullptr);
    EXPECT_EQ(verifyDestruct(*f.graph, out.Map), nullptr) << rows->Name;
  }
  // A numbered variable gets its number back with its name.
  Formed numbered(Fixture{"numbered", testing::kStraight.Code, [](holvet::testing::TestUnit& t) {
    for (qi::Instruction* instruction : t.unit->Instructions()) {
      for (const qi::Address* operand : {instruction->Quadruple.Arg1, instruction->Quadruple.Result}) {
        if (operand->Name == "x") const_cast<qi::Address*>(operand)->TemporaryNumber = 5;
      }
    }
  }});
  // Position 3 is the store, whose result is x#0 here and x after destruction; the number 5 must
  // leave and return with the plain name.
  EXPECT_EQ(numbered.At(0, 3)->Quadruple.Result->TemporaryNumber, 0u) << "a version is a name of its own";
  Destruction out = destructForm(*numbered.graph, numbered.map, numbered.holder->Memory(), *numbered.versioning);
  EXPECT_EQ(out.Map.Of(0)[3]->Quadruple.Result->Name, "x");
  EXPECT_EQ(out.Map.Of(0)[3]->Quadruple.Result->TemporaryNumber, 5u);
}

TEST(Destruction, APhiOverTwoVariablesFails) {
  Formed f(testing::kDiamond);
  // Destruction drops the phi and strips the versions, which is right only when the result and the
  // inputs are one variable. With y#0 coming from block 2, dropping this phi would lose a copy
  // from y to x.
  f.Phi(3, 1)->PhiInputs = std::vector<qi::PhiOperand>{{1, f.Address("x#0")}, {2, f.Address("y#0")}};
  Destruction out = destructForm(*f.graph, f.map, f.holder->Memory(), *f.versioning);
  ASSERT_NE(out.Err, nullptr);
  EXPECT_EQ(out.Err->Text(),
            "ssa destruct self-check failed in function \"f\" block 3: φ for \"x#2\" has input \"y#0\" of a different "
            "base name");
  // A plain input of the phi's own variable passes.
  f.Phi(3, 1)->PhiInputs = std::vector<qi::PhiOperand>{{1, f.Address("x#0")}, {2, f.Address("x")}};
  EXPECT_EQ(destructForm(*f.graph, f.map, f.holder->Memory(), *f.versioning).Err, nullptr);
}

TEST(Destruction, TheCrossCheckFindsEachDifference) {
  struct Case {
    const char* what;
    std::function<void(Formed&, InstructionSequence&)> edit;
    const char* text;
  };
  // The straight fixture has six instructions, with the store at position 3 and the load at 4.
  // Removing the last leaves 5 against 6; the other edits keep the length and change one field, so
  // the comparison gets past the count and names the instruction.
  const Case cases[] = {
      {"a dropped instruction", [](Formed&, InstructionSequence& s) { s.pop_back(); },
       "ssa destruct self-check failed in function \"f\" block 0: destructed form has 5 instructions but the original "
       "has 6"},
      {"another operation", [](Formed&, InstructionSequence& s) { s[4]->Quadruple.Operation = qi::Operation::Cast; },
       "ssa destruct self-check failed in function \"f\" block 0 instruction 4: operation cast does not match the "
       "original loadVariable"},
      {"an operand gone", [](Formed&, InstructionSequence& s) { s[4]->Quadruple.Arg1 = qi::EmptyAddress(); },
       "ssa destruct self-check failed in function \"f\" block 0 instruction 4: arg1 presence does not match the "
       "original"},
      {"another variant",
       [](Formed& f, InstructionSequence& s) { s[3]->Quadruple.Result = f.Address("x", qi::Variant::Parameter); },
       "ssa destruct self-check failed in function \"f\" block 0 instruction 3: result variant parameter does not "
       "match the original variable"},
      {"another name", [](Formed& f, InstructionSequence& s) { s[3]->Quadruple.Result = f.Address("x#0"); },
       "ssa destruct self-check failed in function \"f\" block 0 instruction 3: result name \"x#0\" does not match "
       "the original \"x\""},
  };
  for (const Case& c : cases) {
    Formed f(testing::kStraight);
    Destruction out = destructForm(*f.graph, f.map, f.holder->Memory(), *f.versioning);
    // The edit writes into the destructed sequence and shows up because the graph keeps
    // instructions of its own to compare with.
    c.edit(f, *out.Map.Find(0));
    Error err = verifyDestruct(*f.graph, out.Map);
    ASSERT_NE(err, nullptr) << c.what;
    EXPECT_EQ(err->Text(), c.text) << c.what;
  }
}

// ---- Conventional form --------------------------------------------------------------------------

TEST(ConventionalForm, EachFixtureAgreesWithTheDataflowLiveness) {
  for (const Fixture* rows : testing::kFixtures) {
    Formed f(*rows);
    // False says the code is not optimized, so the versioned live-out sets are held against the
    // liveness computed for the input.
    EXPECT_EQ(verifyConventionalForm(*f.graph, *f.dominance, f.map, *f.liveness, false, *f.versioning), nullptr)
        << rows->Name;
  }
}

TEST(ConventionalForm, TwoVersionsLiveAtOnceInterfere) {
  Formed f(testing::kOverlap);
  // Pins the layout that the rename below relies on: position 3 must be the load.
  ASSERT_EQ(f.Block(2), (Rows{"branchTarget #B2", "storeVariable v#1 #1", "storeVariable v#2 #2", "loadVariable t1 v#2",
                              "jump #B3"}));
  // Reading v#1 after v#2 is stored keeps v#1 alive past that store, while v#2 is still wanted in
  // block 3. Under the single name v the load would see 2 instead of 1.
  f.Rename(2, 3, "arg1", "v#1");
  Error err = verifyConventionalForm(*f.graph, *f.dominance, f.map, *f.liveness, true, *f.versioning);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(),
            "ssa interference check failed in function \"f\" block 2: versions \"v#1\" and \"v#2\" of variable \"v\" "
            "are live at the same point");
}

TEST(ConventionalForm, ALivenessThatDisagreesWithTheDataflowFails) {
  Formed f(testing::kOverlap);
  // Takes the read in block 3 out of the map while the liveness still counts it, so block 2 has no
  // version live on exit where the dataflow has v.
  f.Erase(3, 1);
  Error err = verifyConventionalForm(*f.graph, *f.dominance, f.map, *f.liveness, false, *f.versioning);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(),
            "ssa conventional-form check failed in function \"f\" block 2: versioned live-out [] does not match the "
            "dataflow live-out [v]");
  // Optimized code is not compared with the input's liveness.
  EXPECT_EQ(verifyConventionalForm(*f.graph, *f.dominance, f.map, *f.liveness, true, *f.versioning), nullptr);
}

}  // namespace
}  // namespace holvet::ssa
