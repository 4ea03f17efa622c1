/*
 * Lowers chosen pieces of small programs and compares the emitted instructions with the expected
 * memory handling: where a new cell or array is allocated, how it is filled and homed, and how a
 * region owner drains its deferred work. The tests analyze a source text, mark region owners by
 * hand where one is needed, call a visitor or an emit method, and read the stream back. An
 * expression's value has to be popped before the contract check. Where set-up code comes first,
 * the stream length taken beforehand separates the instructions under test from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/layouts.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
// The fixtures keep cells allocated until a routine in the program's variables (5533) and
// dispose pointers they never assign (5167).
struct Analyzed : testing::AnalyzedProgram {
  explicit Analyzed(std::string_view text) : AnalyzedProgram(text, {5167, 5533}) {}
};
using testing::IntegerOf;
using testing::NodesOf;

// Three records that differ in what a new cell needs. Plain needs nothing more; Filled has a field
// whose range starts at 1, so zeroed memory would not be a valid value; Heap holds a dynamic array
// that must be homed. The text stops before the body, which each user appends.
constexpr const char* kRecords =
    "program p;\n"
    "type One = 1..3; Ints = array of int64;\n"
    "     Plain = record a : int64; end;\n"
    "     Filled = record a : One; end;\n"
    "     Heap = record a : int64; b : Ints; end;\n"
    "var pp : pointer Plain; pf : pointer Filled; ph : pointer Heap;\n";

// Lowers the allocation of the first assignment of the program's body and pops its value.
std::vector<std::string> allocate(const std::string& statement) {
  Analyzed a(std::string(kRecords) + "begin " + statement + " end.");
  auto allocations = NodesOf<ast::AllocationExpression>(a.Root());
  EXPECT_EQ(allocations.size(), 1u);
  // Visits the allocation node alone, so the store of the enclosing assignment does not show up in
  // the returned operations.
  allocations[0]->Accept(a.G());
  (void)a.G().loadExpressionResult();
  a.ExpectContract();
  return a.Operations();
}

// Plain gives the bare allocation, and Filled adds one literal and one field store. Heap adds a
// runtime call with four arguments: three literals and the address of the cell itself.
TEST(Allocations, AnOwnerlessCellIsAllocatedThenFilledAndHomedOnlyWhenItsTypeNeedsIt) {
  EXPECT_THAT(allocate("pp := new Plain"), ElementsAre("allocate"));
  EXPECT_THAT(allocate("pf := new Filled"), ElementsAre("allocate", "copyLiteral", "storeStructureField"));
  EXPECT_THAT(allocate("ph := new Heap"),
              ElementsAre("allocate", "copyLiteral", "copyLiteral", "copyLiteral", "argument", "argument", "argument",
                          "argument", "callRuntime"));
}

TEST(Allocations, AnOwnerlessCellGetsItsSizeAndThePlainHeapAsHead) {
  Analyzed a(std::string(kRecords) + "begin ph := new Heap end.");
  NodesOf<ast::AllocationExpression>(a.Root())[0]->Accept(a.G());
  const qi::Address* cell = a.G().loadExpressionResult();
  // Positions in the stream: 0 is the allocation, 1 to 3 the literals, 4 to 7 the arguments and 8
  // the runtime call.
  const auto stream = a.Stream();
  EXPECT_EQ(IntegerOf(stream[0]->Quadruple.Arg1), 40);
  EXPECT_EQ(stream[0]->InternalLabels.size(), 1u);
  // Compares pointers, not values: the popped result must be the very address object the
  // allocation wrote, and the check of the first argument below relies on the same identity.
  EXPECT_EQ(stream[0]->Quadruple.Result, cell);
  EXPECT_EQ(IntegerOf(stream[1]->Quadruple.Arg1), 1);                        // the plain heap
  EXPECT_EQ(stream[4]->Quadruple.Arg1, cell);                              // value address
  EXPECT_EQ(stream[7]->Quadruple.Arg1, stream[1]->Quadruple.Result);       // region head last
  EXPECT_EQ(IntegerOf(stream[8]->Quadruple.Arg1), 181);
}

// The procedure inner, nested in f, holds four allocations, numbered in tree order: 0 and 1 are
// Heap until f, 2 is Plain until f, 3 is Heap until program end. The procedure disposeFields_Heap
// is what gives Heap a typed container; Plain has no counterpart. Both f and q contain defers, but
// only f gets marked as a region owner.
constexpr const char* kOwned =
    "program p;\n"
    "type Ints = array of int64; Heap = record a : int64; b : Ints; end;\n"
    "     Plain = record a : int64; end;\n"
    "var ph : pointer Heap; pp : pointer Plain;\n"
    "procedure disposeFields_Heap(c : pointer Heap); begin end;\n"
    "procedure f();\n"
    "  var x : int32;\n"
    "  procedure inner();\n"
    "  begin ph := new Heap until f; ph := new Heap until f; pp := new Plain until f; ph := new Heap until program end;\n"
    "begin defer x := 1; defer x := 2 end;\n"
    "procedure q(); var x : int64; begin defer x := 1 end;\n"
    "begin end.";

// The analyzed program with f marked and its allocations collected. The member a must stay first,
// because f is initialized from it.
struct OwnedUnit {
  Analyzed a{kOwned};
  ast::Block* f = a.Body("f");
  ast::Block* inner = nullptr;
  std::vector<ast::AllocationExpression*> allocations;
  OwnedUnit() {
    f->MarkRegionOwner();
    // Looked up in the scope of f, since Body() finds only functions declared in the root.
    inner = dynamic_cast<ast::FunctionDeclaration*>(a.Find("inner", f))->Block();
    allocations = NodesOf<ast::AllocationExpression>(f);
  }
};

TEST(DeferOwnership, UntilOwnersAreEnclosingFunctionsOnly) {
  OwnedUnit u;
  // Found in inner: f's own clause names its own function, and the root is nobody's owner.
  EXPECT_EQ(untilOwnerBlock(u.allocations[0], "f"), u.f);
  EXPECT_EQ(untilOwnerBlock(u.allocations[0], "p"), nullptr);
  EXPECT_EQ(untilOwnerBlock(u.allocations[0], "inner"), nullptr);
}

// Markers number the drain's cases: 0 means nothing is left, the fragments follow from 1 in the
// order they were pushed, and the typed containers come after them. With two fragments and one
// container the cases are 0, 1, 2 and 3.
TEST(DeferOwnership, ARegionOwnerDrainsItsFragmentsThenItsTypedContainers) {
  OwnedUnit u;
  generator& g = u.a.G();
  g.setupDeferOwner(u.f);
  ASSERT_FALSE(g.deferHeadName.empty());
  // Set-up gives two variables their starting values, the head and the slot, with one literal and
  // one store each.
  EXPECT_THAT(u.a.Operations(), ElementsAre("copyLiteral", "storeVariable", "copyLiteral", "storeVariable"));
  // Pushed by hand because the body of f is not lowered here; the order of pushing decides the
  // marker numbers.
  for (auto* defer : NodesOf<ast::DeferStatement>(u.f)) g.deferFragments.push_back(defer);
  ASSERT_EQ(g.deferFragments.size(), 2u);
  const std::size_t before = u.a.Stream().size();
  // Draining lowers the bodies of the defers, so a construct the generator does not support would
  // throw here; the catch turns that into a failure with the diagnostic's text.
  try {
    g.emitDeferDrainLoop(u.f, 0);
  } catch (const UnsupportedConstruct& stop) {
    FAIL() << stop.Diagnostic->Text();
  }
  u.a.ExpectContract();
  // One container for the two allocations of Heap; Plain has no field-dispose procedure.
  ASSERT_EQ(g.typedDrainContainers[u.f->Id()].size(), 1u);
  EXPECT_EQ(g.typedDrainContainers[u.f->Id()][0].marker, 3);
  auto ops = u.a.Operations();
  ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(before));
  // Counted from the loop label at 0, the pop is at 3, the four tests fill 4 to 15 and the
  // fallback jump is at 16. Fragment 1 starts at 17, fragment 2 at 21 and the container's case at
  // 25; the exit label is at 30. The offsets used below depend on this layout.
  EXPECT_THAT(ops, ElementsAreArray({"branchTarget", "loadVariable", "loadVariable", "popActivationCleanup",
                                     "copyLiteral", "equal", "jumpEqual",    // 0: empty
                                     "copyLiteral", "equal", "jumpEqual",    // fragment 1
                                     "copyLiteral", "equal", "jumpEqual",    // fragment 2
                                     "copyLiteral", "equal", "jumpEqual",    // the container
                                     "jump",                                 // anything else
                                     "branchTarget", "copyLiteral", "storeVariable", "jump",
                                     "branchTarget", "copyLiteral", "storeVariable", "jump",
                                     "branchTarget", "loadVariable", "argument", "call", "jump",
                                     "branchTarget"}));
  const auto stream = u.a.Stream();
  std::vector<std::int64_t> markers;
  for (std::size_t i = before; i < stream.size(); ++i) {
    // The literal a case compares with is loaded by the instruction just before the comparison, so
    // its operand is the marker.
    if (stream[i]->Quadruple.Operation == qi::Operation::Equal) markers.push_back(IntegerOf(stream[i - 1]->Quadruple.Arg1));
  }
  EXPECT_THAT(markers, ElementsAre(0, 1, 2, 3));
  // Every fragment jumps back to the loop label; the exit's label is the loop's last instruction.
  const std::string loop = *stream[before]->Quadruple.Result->Value.Text();
  // Starts at 17, past the fallback jump at 16, whose target is not checked here.
  for (std::size_t i = before + 17; i < stream.size(); ++i) {
    if (stream[i]->Quadruple.Operation == qi::Operation::Jump) EXPECT_EQ(*stream[i]->Quadruple.Result->Value.Text(), loop);
  }
  // Offset 6 is the conditional jump of the empty case: marker 0 must lead straight to the exit
  // label.
  EXPECT_EQ(*stream.back()->Quadruple.Result->Value.Text(), *stream[before + 6]->Quadruple.Result->Value.Text());
  // The typed fragment hands the cell over unborrowed.
  EXPECT_FALSE(stream[stream.size() - 4]->BorrowedArgument);
}

// The procedure q does contain a defer, but what counts is the region owner mark: without it both
// calls emit nothing and no head name is set.
TEST(DeferOwnership, AFunctionThatOwnsNoRegionGetsNoHeadAndNoDrain) {
  Analyzed a(kOwned);
  ASSERT_FALSE(a.Body("q")->IsRegionOwner());
  a.G().setupDeferOwner(a.Body("q"));
  a.G().emitDeferDrainLoop(a.Body("q"), 0);
  EXPECT_TRUE(a.Operations().empty());
  EXPECT_TRUE(a.G().deferHeadName.empty());
}

// The allocation sits in inner while its owner is f, so both the head and the registration have to
// reach into the enclosing activation.
TEST(Allocations, UntilAnOwnerAllocatesInItsRegionAndRegistersTheTypedCell) {
  OwnedUnit u;
  generator& g = u.a.G();
  g.setupDeferOwner(u.f);
  // Collected with no fragments pushed, so the container for Heap gets marker 1 here, not the 3 of
  // the drain test. It has to exist before the allocation is lowered, or no registration is
  // emitted.
  g.collectTypedDrainContainers(u.f);
  const std::size_t before = u.a.Stream().size();
  u.allocations[0]->Accept(g);  // ph := new Heap until f, in inner
  (void)g.loadExpressionResult();
  u.a.ExpectContract();
  auto ops = u.a.Operations();
  ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(ops, ElementsAreArray({"loadVariable", "allocateActivationRegion",                       // head, cell
                                     "loadVariable", "copyLiteral", "copyLiteral", "argument", "argument",
                                     "argument", "argument", "callRuntime",                           // home in f
                                     "loadVariable", "registerActivationTyped"}));
  const auto stream = u.a.Stream();
  // The head variable belongs to f, one level above inner, so the load crosses exactly one depth.
  EXPECT_EQ(stream[before]->Quadruple.Arg1->DepthDifference, 1);
  EXPECT_EQ(IntegerOf(stream.back()->Quadruple.Result), 1);  // f has no fragments here
  // Without a container there is no registration.
  const std::size_t plain = stream.size();
  // Plain has neither a dispose procedure nor an array field, so both the registration and the
  // homing call drop out, leaving the head load and the allocation.
  u.allocations[2]->Accept(g);  // pp := new Plain until f
  (void)g.loadExpressionResult();
  ops = u.a.Operations();
  ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(plain));
  EXPECT_THAT(ops, ElementsAre("loadVariable", "allocateActivationRegion"));
}

// Needs no set-up of f: the program's region is not reached through a head variable, so no load
// comes before the allocation.
TEST(Allocations, UntilProgramRegistersTheFieldDisposeProcedureAndHomesNothing) {
  OwnedUnit u;
  u.allocations[3]->Accept(u.a.G());  // ph := new Heap until program
  (void)u.a.G().loadExpressionResult();
  u.a.ExpectContract();
  EXPECT_THAT(u.a.Operations(), ElementsAre("allocateProgramRegion", "registerProgramTyped"));
  // The procedure is named by its global symbol, qualified with the program's name.
  EXPECT_EQ(*u.a.Stream()[1]->Quadruple.Arg2->Value.Text(), "p.disposeFields_Heap");
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// Lowers a whole routine to fix the order of its parts. The head must be filled before v is homed,
// because the homing call takes that head as an argument, and the drain loop comes after the leave
// label, so a jump to that label still runs the deferred work.
TEST(RoutineSetUp, ARegionOwnerFillsHeadsAndHomesItsVariablesThenDrainsAfterItsLeaveLabel) {
  Analyzed a(
      "program p;\n"
      "type One = 1..3; Ints = array of int64;\n"
      "procedure f(); var d : One; var v : Ints; begin defer d := 2 end;\n"
      "begin end.");
  a.Body("f")->MarkRegionOwner();
  a.G().visitNestedBlock(a.Body("f"));
  a.ExpectContract();
  // The defer leaves only a marker registration in the body; its assignment d := 2 appears later,
  // inside the drain loop, as the literal and store of case 1. With one defer and no container,
  // the loop tests just 0 and 1.
  EXPECT_THAT(a.Operations(),
              ElementsAreArray({"branchTarget", "prologue",
                                "copyLiteral", "storeVariable",                                  // d := 1
                                "copyLiteral", "storeVariable", "copyLiteral", "storeVariable",  // head, slot
                                "loadVariable", "loadVariable", "copyLiteral", "copyLiteral",   // v homed in f
                                "argument", "argument", "argument", "argument", "callRuntime",
                                "loadVariable", "registerActivationMarker",                     // the defer
                                "branchTarget",                                                 // leave
                                "branchTarget", "loadVariable", "loadVariable", "popActivationCleanup",
                                "copyLiteral", "equal", "jumpEqual", "copyLiteral", "equal", "jumpEqual", "jump",
                                "branchTarget", "copyLiteral", "storeVariable", "jump", "branchTarget",
                                "epilogue"}));
}

// Nothing marks f as a region owner and no defer head is set up, so the local v gets no homing
// call; the two runtime calls listed both serve the result.
TEST(RoutineSetUp, AFunctionWithoutADeferHeadHomesOnlyItsResultInTheCallersRegion) {
  Analyzed a(
      "program p;\n"
      "type Ints = array of int64;\n"
      "function f(): Ints; var v : Ints; begin end;\n"
      "begin end.");
  a.G().emitBlockDescriptorHomes(a.Body("f"));
  a.ExpectContract();
  std::vector<std::int64_t> runtime;
  for (const qi::Instruction* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) runtime.push_back(IntegerOf(i->Quadruple.Arg1));
  }
  EXPECT_THAT(runtime, ElementsAre(91, 181));
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// What gave a new dynamic array its head: the operation and type of the instruction that made the
// head operand (a runtime call for the caller's result region, a load for a head variable's
// address), or "none".
std::string dynamicArrayHead(Analyzed& a, ast::AllocationExpression* allocation) {
  // Several allocations are lowered into one unit, so the search starts at the current end of the
  // stream and ignores earlier calls.
  const std::size_t before = a.Stream().size();
  allocation->Accept(a.G());
  (void)a.G().loadExpressionResult();
  a.ExpectContract();
  const auto stream = a.Stream();
  for (std::size_t i = before; i < stream.size(); ++i) {
    if (stream[i]->Quadruple.Operation != qi::Operation::AllocateDynamicArray) continue;
    const qi::Address* head = stream[i]->Quadruple.Arg2;
    if (head->IsEmpty()) return "none";
    // Finds the maker of the head by pointer identity, and only among this allocation's own
    // instructions; a head operand made earlier is reported as "other".
    for (std::size_t j = before; j < i; ++j) {
      if (stream[j]->Quadruple.Result == head) return qi::String(stream[j]->Quadruple.Operation) + " " + head->DataType->String();
    }
    return "other";
  }
  // A distinct text, so a lowering that emits no dynamic allocation is not mistaken for one
  // without a head.
  return "no allocation";
}

// The head follows the destination of the array: the result of r, a global, a scope's local and a
// direct argument are tried in turn in one program. The regions are opened only just before the
// case that needs them, so the earlier cases run without a head.
TEST(Allocations, ANewDynamicArrayTakesTheHeadOfWhereItGoes) {
  Analyzed a(
      "program p;\n"
      "type Ints = array of int64;\n"
      "var g : Ints;\n"
      "procedure h(a : Ints); begin end;\n"
      "function r(): Ints; begin r := new Ints reserve 1 end;\n"
      "procedure s(); begin begin var l : Ints; l := new Ints reserve 1 end end;\n"
      "procedure f(); begin h(new Ints reserve 1) end;\n"
      "begin g := new Ints reserve 1 end.");
  auto first = [&](ast::Node* root) { return NodesOf<ast::AllocationExpression>(root)[0]; };
  // The function's result goes to the caller's result region.
  EXPECT_EQ(dynamicArrayHead(a, first(a.Body("r"))), "callRuntime int64");
  // Anywhere else without a head in reach: none.
  EXPECT_EQ(dynamicArrayHead(a, first(a.Root()->Statement())), "none");
  // A local of a scope that owns a region: that head.
  auto* scope = NodesOf<ast::CompoundStatement>(a.Body("s")->Statement())[1];
  scope->MarkRegionOwner();
  // The scope's region must be open while the allocation is lowered, since that is what puts its
  // head in reach.
  ASSERT_TRUE(a.G().openScopeRegion(scope));
  EXPECT_EQ(dynamicArrayHead(a, first(scope)), "loadVariable ptr.int64");
  // Closed before f is tried, so that the head found there is the defer head of f and not this
  // scope's.
  a.G().closeScopeRegion(scope);
  // Passed directly as an argument in a function with a defer head: that head.
  a.Body("f")->MarkRegionOwner();
  // Emits the head's set-up before the helper takes its starting position, so only the load of the
  // head falls inside the searched range.
  a.G().setupDeferOwner(a.Body("f"));
  EXPECT_EQ(dynamicArrayHead(a, first(a.Body("f"))), "loadVariable ptr.int64");
}

// A Row needs both treatments: d starts at 1 and v must be homed.
TEST(Allocations, TheElementsOfANewArrayAreFilledAndHomed) {
  Analyzed a(
      "program p;\n"
      "type One = 1..3; Ints = array of int64; Row = record d : One; v : Ints; end; Rows = array of Row;\n"
      "var g : Rows;\n"
      "begin g := new Rows reserve 2 end.");
  NodesOf<ast::AllocationExpression>(a.Root())[0]->Accept(a.G());
  (void)a.G().loadExpressionResult();
  a.ExpectContract();
  // Two elements are reserved, yet one field store is expected: a fill unrolled per element would
  // show two. The single jump is the loop's way back.
  const auto operations = a.Operations();
  // The reserved elements' fills run in one counting loop; then the elements are homed.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "storeStructureField"), 1);
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "jump"), 1);
  std::vector<std::int64_t> runtime;
  for (const qi::Instruction* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) runtime.push_back(IntegerOf(i->Quadruple.Arg1));
  }
  // One call homes the elements together, through a different runtime function than the 181 seen
  // for a single Heap cell.
  EXPECT_THAT(runtime, ElementsAre(182));
}

}  // namespace
}  // namespace vorn::generator
