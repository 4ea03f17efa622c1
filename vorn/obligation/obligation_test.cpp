/*
 * Checks the obligation analysis from outside, by running it on small units written as rows of
 * instruction text. Most checks go through one table: a row list becomes an ObligationUnit, its
 * Analyze gives a Result, and Described turns that Result into one line of text per site, which is
 * compared with the expected lines. The remaining tests cover what the text cannot show: the error
 * raised for an operation the flow does not know, the counting and lookup methods of Result, the
 * sweep bound with its statistics, and equal results on repeated runs. Token numbers in the
 * expectations follow from row positions, so adding or removing a row in a unit shifts the numbers
 * after it.
 */
#include "vorn/obligation/obligation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ostel/support/error.h"
#include "vorn/obligation/failures.h"
#include "vorn/obligation/units_test.h"

namespace vorn::obligation {
namespace {

using testing::Concatenated;
using testing::Function;
using testing::ObligationUnit;

// Short names for the reasons, so that a table row reads on one line; any other text shows whole.
std::string Tag(const std::string& reason) {
  // The keys have to match the analysis's reason texts character for character, so rewording a
  // reason there means changing its key here too. The map is built on the first call and shared by
  // later ones.
  static const std::map<std::string, std::string> tags = {
      {"the pointer is stored into a parameter", "parameter"},
      {"the pointer is stored into a variable whose address is taken", "address-taken"},
      {"the pointer is stored into a variable shared across functions", "shared"},
      {"the pointer value is converted by a cast", "cast"},
      {"the pointer is passed to a call", "passed"},
      {"the pointer merges with other values before its discharge", "merges"},
      {"the function's exit drain dispatches deferred cleanup the analysis does not follow", "drain"},
      {"the pointer is stored through another pointer", "through-pointer"},
      {"the pointer is stored into an aggregate", "aggregate"},
      {"the pointer leaves the function inside an aggregate value", "leaves-in-aggregate"},
      {"the pointer is absorbed by an owner-bound container", "absorbed-by-owner"},
      {"the obligation reaches a function exit undischarged on some path", "owed"},
      {"the analysis of the function does not settle within its sweep bound", "unsettled"},
  };
  auto found = tags.find(reason);
  // The quotes set an unlisted reason apart from a tag. A reworded or new reason therefore turns
  // up in full in the failure message instead of passing as a known one.
  return found != tags.end() ? found->second : "'" + reason + "'";
}

// Builds the line in a fixed order: token, class, reason, leak data, loop, carrier, findings,
// absorbed slots. Expected texts must keep that order, which is not the field order of Site: the
// double transfer comes before the use after disposal. A part appears only when its flag or text
// is set, so a site with nothing to report shrinks to something like "20 manual-verified".
std::string Describe(const Site& s) {
  std::string out = std::to_string(s.TokenStreamIndex) + " " + String(s.Class);
  // Verified and owner-bound sites carry no reason, and a transferred one has it only when an
  // owner-bound container absorbed the cell, so this part is often missing.
  if (!s.Reason.empty()) out += " " + Tag(s.Reason);
  // Printed apart from the reason because the two can differ: a path ending in runtimeFailure
  // expects "owed" without this part, since no function exit is reached. The two tokens have
  // meaning only for an undischarged site and stay hidden otherwise.
  if (s.Undischarged) {
    out += " undischarged(last=" + std::to_string(s.LastUseTokenIndex) + ",leave=" +
           std::to_string(s.LeavingTokenIndex) + ")";
  }
  if (s.LoopFinding) out += " loop";
  // "auto=" names the carrier of a site that can be disposed of automatically. "carrier=" shows
  // that a name was recorded although the site does not qualify, as when one path already releases
  // the cell and another leaves with it owed. A site owed under two different names prints
  // neither.
  if (s.AutoDisposable) {
    out += " auto=" + s.AutoDisposeCarrier;
  } else if (!s.AutoDisposeCarrier.empty()) {
    out += " carrier=" + s.AutoDisposeCarrier;
  }
  // Each finding is followed by the token of the instruction at fault. With allocate at 20, an
  // owning argument at 30, the call at 40 and a load through the pointer at 50, the text ends in
  // "use-after-dispose@50".
  if (s.DoubleDisposed) out += " double-dispose@" + std::to_string(s.DoubleDisposeTokenIndex);
  if (s.DoubleTransferred) out += " double-transfer@" + std::to_string(s.DoubleTransferTokenIndex);
  if (s.UsedAfterDispose) out += " use-after-dispose@" + std::to_string(s.UseAfterDisposeTokenIndex);
  if (s.BorrowedReturnAfterDispose) out += " borrowed-return@" + std::to_string(s.BorrowedReturnTokenIndex);
  if (s.OwningReturnAfterDispose) out += " owning-return@" + std::to_string(s.OwningReturnTokenIndex);
  if (!s.AbsorbedFields.empty()) {
    out += " absorbed=[";
    // Slots keep the order of the vector, which is by byte offset, and are joined by commas
    // without spaces, as in "absorbed=[next@8]". A slot without a field name, such as an element,
    // would print as "@" and its offset alone.
    for (std::size_t i = 0; i < s.AbsorbedFields.size(); ++i) {
      out += (i ? "," : "") + s.AbsorbedFields[i].Name + "@" + std::to_string(s.AbsorbedFields[i].ByteOffset);
    }
    out += "]";
  }
  return out;
}

// Keeps the order of the sites, which is by ascending token, so comparing the vectors checks the
// number and order of sites as well as their texts.
std::vector<std::string> Described(const Result& result) {
  std::vector<std::string> out;
  for (const Site& site : result.Sites) out.push_back(Describe(site));
  return out;
}

// One row of the flow table: a label for failure messages, the unit's instruction rows, and the
// site texts the analysis has to give.
struct FlowCase {
  std::string name;
  std::vector<std::string> rows;
  // One text per distinct token, not per allocation: two functions that both allocate under token
  // 5 share one entry. It is empty when the unit has no site, as for the owning parameter of a
  // system function.
  std::vector<std::string> expected;
};

// In each function the body's first row is token 20 (its label is 0 and its prologue 10), and
// every row after adds 10.
const std::vector<FlowCase>& FlowCases() {
  // Numbering example, the second release on a straight path: allocate is 20, the copies through
  // p, t2 and q are 30 to 50, the first deallocate is 60, the load into t3 is 70 and the second
  // deallocate is 80, hence "double-dispose@80". The epilogue takes the number after the last body
  // row, which is where most "leave=" values come from. Numbering runs on through Concatenated
  // units, while "!token=" overrides it for one row. The Deterministic test picks a case by its
  // position here, so a case inserted near the top changes what that test runs.
  static const std::vector<FlowCase> cases = {
      // Releases, leaks and repeats.
      {"release of the carrier verifies", Function("f", {"allocate t1/P", "deallocate - t1/P"}),
       {"20 manual-verified"}},
      {"a field write then the exit leaks",
       Function("f", {"allocate t1/P", "storeStructureField *t1/P.item #5"}),
       {"20 manual-unverified owed undischarged(last=30,leave=40) auto=t1"}},
      {"a field read through the carrier is its last use",
       Function("f", {"allocate t1/P", "storeVariable v:p/P t1/P", "loadStructureField t2 *v:p/P.item"}),
       {"20 manual-unverified owed undischarged(last=40,leave=50) auto=p"}},
      {"an allocation repeated in a loop while owed",
       Function("f", {"branchTarget @H", "loadVariable t0 v:i", "jumpEqual @X t0", "allocate t1/P",
                      "storeVariable v:c/P t1/P", "jump @H", "branchTarget @X"}),
       {"50 manual-unverified owed undischarged(last=60,leave=90) loop"}},
      {"a second release on a straight path",
       Function("f", {"allocate t1/P", "storeVariable v:p/P t1/P", "loadVariable t2/P v:p/P",
                      "storeVariable v:q/P t2/P", "deallocate - t1/P", "loadVariable t3/P v:q/P",
                      "deallocate - t3/P"}),
       {"20 manual-verified double-dispose@80"}},
      {"a path that ends in a runtime failure owes nothing",
       Function("f", {"allocate t1/P", "runtimeFailure - #9"}), {"20 manual-unverified owed"}},

      // Arguments and returns.
      {"an owning argument transfers, and a later use is after the release",
       Function("f", {"allocate t1/P", "argument - t1/P !owning", "call - @g", "loadVariable t2 *t1/P"}),
       {"20 transferred use-after-dispose@50"}},
      {"a borrowing argument changes nothing",
       Function("f", {"allocate t1/P", "argument - t1/P !borrowed", "call - @g", "deallocate - t1/P"}),
       {"20 manual-verified"}},
      {"a plain argument gives the cell up", Function("f", {"allocate t1/P", "argument - t1/P", "call - @g"}),
       {"20 manual-unverified passed"}},
      {"a released cell returned as a borrow",
       Function("f", {"allocate t1/P", "deallocate - t1/P", "loadReturnVariable - @f t1/B"}),
       {"20 manual-verified borrowed-return@40"}},
      {"a released cell returned owning",
       Function("f", {"allocate t1/P", "deallocate - t1/P", "loadReturnVariable - @f t1/P"}),
       {"20 transferred owning-return@40"}},
      {"a returned cell is transferred",
       Function("f", {"allocate t1/P", "storeVariable v:r/P t1/P", "loadReturnVariable - @f v:r/P"}),
       {"20 transferred"}},
      {"an owning result received is owed by the caller",
       Function("f", {"call - @g", "storeReturnVariable t1/P @g", "storeReturnVariable t2/B @g",
                      "storeReturnVariable t3/C @g", "storeReturnVariable t4 @g"}),
       {"30 manual-unverified owed undischarged(last=30,leave=70) auto=t1"}},

      // Owners.
      {"regions and dynamic arrays are owner-bound and never owed",
       Function("f", {"allocateActivationRegion t1/P", "allocateProgramRegion t2/P", "allocateDynamicArray t3/P"}),
       {"20 owner-bound", "30 owner-bound", "40 owner-bound"}},
      {"a registration hands the cell to an owner",
       Function("f", {"allocate t1/P", "registerProgramOwned - t1/P", "allocate t2/P",
                      "registerActivationOwned - t9 t2/P", "allocate t3/P", "registerActivationTyped - t9 t3/P",
                      "allocate t4/P", "registerProgramTyped - t4/P"}),
       {"20 owner-bound", "40 owner-bound", "60 owner-bound", "80 owner-bound"}},
      {"a function that drains its activation list reports no leak",
       Function("f", {"allocate t1/P", "popActivationCleanup t9 t8"}), {"20 manual-unverified drain"}},
      {"a deferred disposal naming the carrier discharges it",
       Function("f", {"allocate t1/P", "registerActivationMarker - t8 #1 !defer=t1"}), {"20 manual-verified"}},

      // Nil refinement.
      {"equal and jumpEqual: released only where not nil",
       Function("f", {"allocate t1/P", "copyLiteral t2/P #0/P", "equal t3 t1/P t2/P", "jumpEqual @N t3",
                      "deallocate - t1/P", "branchTarget @N"}),
       {"20 manual-verified"}},
      {"notEqual and jumpNotEqual, the generator's form",
       Function("f", {"allocate t1/P", "copyLiteral t2/P #0/P", "notEqual t3 t2/P t1/P", "jumpNotEqual @N t3",
                      "deallocate - t1/P", "branchTarget @N"}),
       {"20 manual-verified"}},
      {"notEqual and jumpEqual swap the edges",
       Function("f", {"allocate t1/P", "copyLiteral t2/P #0/P", "notEqual t3 t1/P t2/P", "jumpEqual @N t3",
                      "deallocate - t1/P", "branchTarget @N"}),
       {"20 manual-unverified owed undischarged(last=60,leave=80) carrier=t1"}},
      {"a guard on an impure carrier refines nothing",
       Function("f", {"allocate t1/P", "loadVariable t0 v:k", "jumpEqual @A t0", "storeVariable v:p/P t1/P",
                      "branchTarget @A", "loadVariable t4/P v:p/P", "copyLiteral t2/P #0/P",
                      "notEqual t3 t4/P t2/P", "jumpNotEqual @N t3", "deallocate - t1/P", "branchTarget @N"}),
       {"20 manual-unverified owed undischarged(last=110,leave=130) carrier=t1"}},
      {"a guard on a carrier of two sites refines nothing",
       Function("f", {"allocate t1/P", "loadVariable t0 v:k", "jumpEqual @A t0", "deallocate - t1/P",
                      "allocate t1/P", "branchTarget @A", "copyLiteral t2/P #0/P", "equal t3 t1/P t2/P",
                      "jumpEqual @N t3", "branchTarget @N"}),
       {"20 manual-unverified owed undischarged(last=50,leave=120)",
        "60 manual-unverified owed undischarged(last=60,leave=120)"}},
      {"a jump table ending the block refines nothing",
       Function("f", {"allocate t1/P", "copyLiteral t2/P #0/P", "equal t3 t1/P t2/P", "jumpTable - t3 [tab,N,M]",
                      "branchTarget @M", "deallocate - t1/P", "branchTarget @N"}),
       {"20 manual-unverified owed undischarged(last=70,leave=90) carrier=t1"}},
      {"a conditional jump to its own fall-through refines nothing",
       Function("f", {"allocate t1/P", "copyLiteral t2/P #0/P", "equal t3 t1/P t2/P", "jumpEqual @N t3",
                      "branchTarget @N"}),
       {"20 manual-unverified owed undischarged(last=20,leave=70) auto=t1"}},
      {"a jump naming several labels is the jump edge to each",
       Function("f", {"allocate t1/P", "copyLiteral t2/P #0/P", "equal t3 t1/P t2/P", "jumpEqual @N,_M t3",
                      "branchTarget @M", "jump @N", "branchTarget @N"}),
       {"20 manual-unverified owed"}},

      // Degradations.
      {"a release through a name that holds the cell on one branch only",
       Function("f", {"allocate t1/P", "loadVariable t0 v:k", "jumpEqual @A t0", "storeVariable v:p/P t1/P",
                      "branchTarget @A", "loadVariable t4/P v:p/P", "deallocate - t4/P"}),
       {"20 manual-unverified merges"}},
      {"a cast of a carried pointer, even unused", Function("f", {"allocate t1/P", "cast t2 t1/P"}),
       {"20 manual-unverified cast"}},
      {"a store into a name two functions use",
       Concatenated({Function("f", {"allocate t1/P", "storeVariable v:g/P t1/P"}),
                     Function("h", {"loadVariable t5/P v:g/P"})}),
       {"20 manual-unverified shared"}},
      {"a store into a name of an enclosing function",
       Function("f", {"allocate t1/P", "storeVariable v:g^1/P t1/P"}), {"20 manual-unverified shared"}},
      {"a store into a plain parameter", Function("f", {"allocate t1/P", "storeVariable p:q/P t1/P"}),
       {"20 manual-unverified parameter"}},
      {"a store into a variable whose address is taken keeps that reason when it is shared too",
       Concatenated({Function("f", {"allocate t1/P", "loadVariable t9/P &v:x/P", "storeVariable v:x/P t1/P"}),
                     Function("h", {"loadVariable t5/P v:x/P"})}),
       {"20 manual-unverified address-taken"}},
      {"a store through another pointer", Function("f", {"allocate t1/P", "storeVariable *t5/P t1/P"}),
       {"20 manual-unverified through-pointer"}},
      {"a store into an element at an index not known",
       Function("f", {"allocate t1/P", "storeArrayElement v:a/A[] t1/P t6"}), {"20 manual-unverified aggregate"}},
      {"a record holding a cell copied into one passed whole",
       Function("f", {"allocate t1/P", "storeStructureField v:r/R.next t1/P", "loadVariable t5/R v:r/R",
                      "storeVariable v:s/R t5/R", "argument - v:s/R !borrowed", "call - @g"}),
       {"20 manual-unverified leaves-in-aggregate"}},

      // Slots of local aggregates and absorption into cells.
      {"a cell kept in a field of a local record and released from it",
       Function("f", {"allocate t1/P", "storeStructureField v:r/R.next t1/P", "loadStructureField t2/P v:r/R.next",
                      "deallocate - t2/P"}),
       {"20 manual-verified"}},
      {"a cell kept in an element at a constant index and released from it",
       Function("f", {"allocate t1/P", "copyLiteral t6 #3", "storeArrayElement v:a/A[] t1/P t6",
                      "loadArrayElement t7/P v:a/A[] t6", "deallocate - t7/P"}),
       {"20 manual-verified"}},
      {"a field declared as a borrowed pointer takes no ownership",
       Function("f", {"allocate t1/P", "storeStructureField v:r/R.view t1/P"}),
       {"20 manual-unverified owed undischarged(last=30,leave=40) auto=r#view"}},
      {"a cell absorbed by a cell nobody owns is given up on",
       Function("f", {"allocate t1/P", "allocate t2/P", "storeStructureField *t1/P.next t2/P", "deallocate - t1/P"}),
       {"20 manual-verified absorbed=[next@8]", "30 manual-unverified aggregate"}},
      {"a cell absorbed by an owner-bound cell is transferred, and a second owner is a finding",
       Function("f", {"allocateProgramRegion t1/P", "allocateProgramRegion t3/P", "allocate t2/P",
                      "storeStructureField *t1/P.next t2/P", "storeStructureField *t1/P.next t2/P",
                      "storeStructureField *t3/P.next t2/P"}),
       {"20 owner-bound absorbed=[next@8]", "30 owner-bound", "40 transferred absorbed-by-owner double-transfer@70"}},
      {"a second store into a container nobody owns is no finding",
       Function("f", {"allocate t1/P", "allocate t3/P", "allocate t2/P", "storeStructureField *t1/P.next t2/P",
                      "storeStructureField *t3/P.next t2/P", "deallocate - t1/P", "deallocate - t3/P"}),
       {"20 manual-verified absorbed=[next@8]", "30 manual-verified", "40 manual-unverified aggregate"}},
      {"a cell read back from the slot that absorbed it",
       Function("f", {"allocate t1/P", "allocate t2/P", "storeStructureField *t1/P.next t2/P",
                      "loadStructureField t4/P *t1/P.next", "deallocate - t4/P", "deallocate - t1/P"}),
       {"20 manual-verified absorbed=[next@8]", "30 manual-unverified aggregate"}},

      // Owning parameters.
      {"an owning parameter released", Function("f", {"loadVariable t1/O p:c/O", "deallocate - t1/O"}),
       {"20 manual-verified"}},
      {"an owning parameter kept", Function("f", {"copyLiteral t0 #1", "loadVariable t1/O p:c/O"}),
       {"30 manual-unverified owed undischarged(last=30,leave=40) auto=c"}},
      {"no seed for a system function",
       Concatenated({{"branchTarget @f", "prologue - @f !system", "loadVariable t1/O p:c/O", "epilogue - @f"}}),
       {}},

      // Records sharing a token.
      {"one token of a verified and a transferred record is transferred",
       Concatenated({Function("f", {"allocate t1/P !token=5", "deallocate - t1/P"}),
                     Function("g", {"allocate t1/P !token=5", "storeVariable v:r/P t1/P",
                                    "loadReturnVariable - @g v:r/P"})}),
       {"5 transferred"}},
      {"exits owing one token under one name",
       Concatenated({Function("f", {"allocate t1/P !token=5"}), Function("g", {"allocate t1/P !token=5"})}),
       {"5 manual-unverified owed undischarged(last=5,leave=30) auto=t1"}},
      {"exits owing one token under two names",
       Concatenated({Function("f", {"allocate t1/P !token=5"}), Function("g", {"allocate t2/P !token=5"})}),
       {"5 manual-unverified owed undischarged(last=5,leave=30)"}},
  };
  return cases;
}

// Every case gets a unit of its own, so no state passes from one to the next. The expectation does
// not stop the test, so one run reports all failing cases, each under its name.
TEST(ObligationFlow, SitesClassesAndFindings) {
  for (const FlowCase& c : FlowCases()) {
    ObligationUnit unit(c.rows);
    EXPECT_EQ(Described(unit.Analyze()), c.expected) << c.name;
  }
}

// The allocation in front of the unknown operation is needed: Analyze runs the flow only when the
// unit has at least one site, and without one the same operation would go unnoticed.
TEST(ObligationFlow, UnknownOperationsAreInternalErrors) {
  // The two rows cover both forms of the message: an operation with a name is reported by that
  // name, "phi", and one outside the table by its bare number, "99".
  for (const auto& [operation, text] : std::vector<std::pair<std::string, std::string>>{
           {"phi t5 t1", "unrecognized operation in obligation analysis: phi"},
           {"op99 t5 t1", "unrecognized operation in obligation analysis: 99"}}) {
    ObligationUnit unit(Function("f", {"allocate t1/P", operation}));
    try {
      unit.Analyze();
      // Reached only if Analyze returns normally. It records a failure and lets the loop go on to
      // the next operation; without it, a missing error would pass silently.
      ADD_FAILURE() << operation << " raised nothing";
    } catch (const ostel::support::Panic& panic) {
      // The failure, severity and component are checked separately from the text, so a mismatch
      // shows which property is off.
      EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kUnrecognizedOperation}));
      EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
      EXPECT_TRUE(ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Obligation));
      // Pins the whole rendered message, prefix included, so a change to the component name,
      // severity, number or wording shows up here.
      EXPECT_EQ(panic.Diagnostic()->Text(), "obligation fatal 13101: " + text);
    }
  }
}

TEST(ObligationResult, CountsAndLookups) {
  // This unit holds a phi and still analyses without an error, because it has no allocation and no
  // owning parameter: the flow that would reject the operation never starts.
  ObligationUnit none(Function("f", {"copyLiteral t1 #1", "phi t2 t1"}));
  const Result empty = none.Analyze();
  EXPECT_TRUE(empty.Sites.empty());
  EXPECT_EQ(empty.AllocationSites(), 0);
  // Token 20 does exist in the unit, as the copyLiteral, but it is no allocation. The lookup goes
  // by sites, not by instructions.
  const auto [site, found] = empty.SiteByToken(20);
  EXPECT_FALSE(found);
  EXPECT_EQ(site, Site{});

  // Gives one site for each situation the counters tell apart: the region at 20 is owner-bound, t2
  // at 30 is never released, t3 at 40 is released at 50, and t4 at 60 is given up on because of
  // the cast at 70.
  ObligationUnit mixed(Function("f", {"allocateProgramRegion t1/P", "allocate t2/P", "allocate t3/P",
                                      "deallocate - t3/P", "allocate t4/P", "cast t5 t4/P"}));
  const Result result = mixed.Analyze();
  EXPECT_EQ(result.AllocationSites(), 4);
  EXPECT_EQ(result.ClassCount(LifetimeClass::OwnerBound), 1);
  EXPECT_EQ(result.ClassCount(LifetimeClass::ManualVerified), 1);
  EXPECT_EQ(result.ClassCount(LifetimeClass::ManualUnverified), 2);
  // Four sites less the two manual-unverified ones, at 30 and 60.
  EXPECT_EQ(result.FlowTrackedCount(), 2);
  // Only the cell at 30 counts. The one at 60 is manual-unverified as well, but the analysis
  // stopped following it at the cast, so it is not reported as reaching an exit owed.
  EXPECT_EQ(result.UndischargedCount(), 1);
  EXPECT_EQ(result.AutoDisposableCount(), 1);
  EXPECT_TRUE(result.SiteByToken(40).second);
  EXPECT_EQ(result.SiteByToken(40).first.Class, LifetimeClass::ManualVerified);

  EXPECT_EQ(String(LifetimeClass::ManualUnverified), "manual-unverified");
  EXPECT_EQ(String(LifetimeClass::OwnerBound), "owner-bound");
  // The enumeration has a fixed underlying type, so casting 4, the first value past the table, is
  // well defined and reaches the fallback to the empty text.
  EXPECT_EQ(String(static_cast<LifetimeClass>(4)), "");
}

// Pairs a function with a loop and a straight one in a single unit, to show that the bound applies
// to each function separately and that giving up on one leaves the verdict of the other alone.
TEST(ObligationFlow, SweepBound) {
  const std::vector<std::string> rows =
      Concatenated({Function("f", {"branchTarget @H", "loadVariable t0 v:i", "jumpEqual @X t0", "allocate t1/P",
                                   "storeVariable v:c/P t1/P", "jump @H", "branchTarget @X"}),
                    Function("g", {"allocate t1/P"})});
  ObligationUnit unit(rows);
  Statistics statistics;
  // With one changing sweep allowed, f is still changing when the bound is hit, so its site at 50
  // is degraded to "unsettled" and loses its leak and loop findings. The straight function g
  // settles and keeps its full verdict at 120.
  EXPECT_EQ(Described(unit.Analyze(Options{1}, &statistics)),
            (std::vector<std::string>{"50 manual-unverified unsettled",
                                      "120 manual-unverified owed undischarged(last=120,leave=130) auto=t1"}));
  EXPECT_EQ(statistics.UnsettledFunctions, 1);
  // Two changing sweeps are enough for f, and the loop finding appears. The bound lies exactly
  // between failing and settling, so a change in how fast the flow converges makes one of the two
  // expectations fail.
  EXPECT_EQ(Described(unit.Analyze(Options{2}, &statistics)),
            (std::vector<std::string>{"50 manual-unverified owed undischarged(last=60,leave=90) loop",
                                      "120 manual-unverified owed undischarged(last=120,leave=130) auto=t1"}));
  // Analyze overwrites the caller's statistics instead of adding to them, so the 1 from the
  // previous run is gone although the same object is passed.
  EXPECT_EQ(statistics.UnsettledFunctions, 0);
  // Two sweeps that change something plus the last one that finds nothing changed, which the bound
  // of 2 does not count. It also agrees with loop depth plus two for a single loop.
  EXPECT_EQ(statistics.LargestSweepCount, 3);
}

TEST(ObligationFlow, Deterministic) {
  // Position 3 is the allocation repeated in a loop while owed, which needs several sweeps and
  // produces a loop finding, so it exercises more of the flow than a straight unit.
  ObligationUnit unit(FlowCases()[3].rows);
  const Result first = unit.Analyze();
  // Compares whole results rather than their texts, so fields that Describe leaves out, such as
  // tokens behind an unset flag, must be equal too.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(unit.Analyze(), first);

  // Two owning parameters seeded in the byte-wise order of their names, whichever is named first.
  ObligationUnit ab(Function("f", {"loadVariable t1/O p:a/O", "loadVariable t2/O p:b/O", "deallocate - t2/O"}));
  // Same two parameters with the loads swapped; the deallocate releases b in both units. The seeds
  // are created as a then b either way, but the sites come out by token, so the released b is
  // printed second for the first unit and first for this one.
  ObligationUnit ba(Function("f", {"loadVariable t2/O p:b/O", "loadVariable t1/O p:a/O", "deallocate - t2/O"}));
  // a is loaded at 20 and never used again, so its last use is the load itself. Three body rows
  // put the epilogue at 50.
  EXPECT_EQ(Described(ab.Analyze()), (std::vector<std::string>{"20 manual-unverified owed undischarged(last=20,leave=50) auto=a",
                                                               "30 manual-verified"}));
  EXPECT_EQ(Described(ba.Analyze()), (std::vector<std::string>{"20 manual-verified",
                                                               "30 manual-unverified owed undischarged(last=30,leave=50) auto=a"}));
}

}  // namespace
}  // namespace vorn::obligation
