/*
 * Checks what dispose and defer lower to by comparing the names of the emitted operations, in
 * order, with expected lists. A test analyzes a small program text, visits statements or a
 * routine's whole body with the program's generator, and reads the resulting instruction stream.
 * Where a program is lowered in steps, the stream's size before a step marks where the new
 * instructions begin. Checks on operands address instructions by position, so they hold only while
 * the sequences pinned by name stay the same.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
// The fixtures dispose and defer pointers they never assign (5167).
struct Analyzed : testing::AnalyzedProgram {
  explicit Analyzed(std::string_view text) : AnalyzedProgram(text, {5167}) {}
};
using testing::IntegerOf;
using testing::NodesOf;

// The three records select the paths of a dispose: Heap has an array field and a field-release
// procedure, Loose has the array field alone, and Plain has neither. The variables ph, pl and pp
// point to them in that order of paths.
constexpr const char* kTypes =
    "program p;\n"
    "type Ints = array of int64; Heap = record a : int64; b : Ints; end;\n"
    "     Plain = record a : int64; end; Loose = record b : Ints; end;\n"
    "var ph : pointer Heap; pp : pointer Plain; pl : pointer Loose;\n"
    "procedure disposeFields_Heap(c : owning pointer Heap); begin dispose c end;\n";

// The operations of the one dispose or defer statement of the program's body.
std::vector<std::string> lowerStatement(const std::string& statement) {
  // Only the statement itself is visited, not the root block, so no entry or exit code mixes into
  // the list. A new program for each call starts with an empty stream and no pending defers.
  Analyzed a(std::string(kTypes) + "begin " + statement + " end.");
  auto* body = dynamic_cast<ast::CompoundStatement*>(a.Root()->Statement());
  body->Statements()[0]->Accept(a.G());
  a.ExpectContract();
  return a.Operations();
}

TEST(Dispose, ACellIsReleasedFieldsFirstThenDescriptorsThenDeallocated) {
  struct Case {
    const char* statement;
    std::vector<std::string> operations;
  };
  // In the first case the cell is loaded once, argument and call release its fields, two literals
  // and three arguments feed the runtime's descriptor release, and deallocate comes last because
  // the steps before it still work on the cell's contents.
  const Case cases[] = {
      {"dispose ph",
       {"loadVariable", "beginDisposeSubtree", "argument", "call", "copyLiteral", "copyLiteral", "argument", "argument",
        "argument", "callRuntime", "deallocate"}},
      // Neither a field-release procedure nor descriptors: only the deallocation.
      {"dispose pp", {"loadVariable", "deallocate"}},
      // Descriptors but no procedure: the runtime releases them.
      {"dispose pl", {"loadVariable", "copyLiteral", "copyLiteral", "argument", "argument", "argument", "callRuntime",
                      "deallocate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_THAT(lowerStatement(c.statement), ElementsAreArray(c.operations));
  }
}

TEST(Dispose, TheFieldReleaseBorrowsTheCellAndIsCalledAcrossTheDepth) {
  Analyzed a(std::string(kTypes) + "begin dispose ph end.");
  dynamic_cast<ast::CompoundStatement*>(a.Root()->Statement())->Statements()[0]->Accept(a.G());
  const auto stream = a.Stream();
  // Positions follow the list for dispose ph: 0 loads the cell, 1 begins the subtree, 2 passes the
  // cell, 3 calls the procedure and 9 calls the runtime. The argument is a borrow because the
  // dispose still needs the cell after the call, to deallocate it.
  EXPECT_TRUE(stream[2]->BorrowedArgument);
  EXPECT_EQ(*stream[3]->Quadruple.Arg1->Value.Text(), "p.disposeFields_Heap");
  EXPECT_EQ(IntegerOf(stream[3]->Quadruple.Arg2), 0);  // both at the unit's depth
  // The first operand of callRuntime is the number that names the runtime routine.
  EXPECT_EQ(IntegerOf(stream[9]->Quadruple.Arg1), 183);
}

TEST(Dispose, TheSynthesizedProcedureNeverReleasesItsOwnParameterAgain) {
  Analyzed a(std::string(kTypes) + "begin end.");
  auto* procedure = dynamic_cast<ast::FunctionDeclaration*>(a.Find("disposeFields_Heap"));
  // The program text gives the parameter an ordinary kind, so the test sets System to make its use
  // count as compiler-authored. The generator then leaves out beginDisposeSubtree and the
  // field-release call; otherwise the procedure would call itself on the same cell.
  procedure->Parameters()[0]->SetParameterKind(ast::ParameterKind::System);
  NodesOf<ast::DisposeStatement>(procedure->Block())[0]->Accept(a.G());
  EXPECT_THAT(a.Operations(), ElementsAre("loadVariable", "copyLiteral", "copyLiteral", "argument", "argument",
                                          "argument", "callRuntime", "deallocate"));
}

constexpr const char* kSlots =
    "program p;\n"
    "type Plain = record a : int64; end; Holder = record n : int32; cell : pointer Plain; end;\n"
    "     Cells = array[1..3] of pointer Plain;\n"
    "var h : Holder; cs : Cells; i : int32;\n"
    "function pick(): int32; begin pick := 2 end;\n";

TEST(Dispose, APointerHeldInAFieldOrElementIsClearedAfterTheCellGoes) {
  struct Case {
    const char* statement;
    std::vector<std::string> operations;
  };
  // For i = 2 in cs[i], the index is widened, the lower bound 1 is subtracted and the offset 1 is
  // checked before the load. The clear comes after deallocate, so the slot does not keep a pointer
  // to a cell that is gone.
  const Case cases[] = {
      {"dispose h.cell", {"loadStructureField", "deallocate", "copyLiteral", "storeStructureField"}},
      // The element's index is evaluated again for the store, behind its bounds check.
      {"dispose cs[i]",
       {"loadVariable", "cast", "copyLiteral", "subtract", "boundsCheck", "loadArrayElement", "deallocate",
        "copyLiteral", "loadVariable", "cast", "copyLiteral", "subtract", "boundsCheck", "storeArrayElement"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Analyzed a(std::string(kSlots) + "begin " + c.statement + " end.");
    a.Statement(0)->Accept(a.G());
    a.ExpectContract();
    EXPECT_THAT(a.Operations(), ElementsAreArray(c.operations));
    // The cleared slot gets a nil of the pointer's type.
    const auto stream = a.Stream();
    const qi::Instruction* store = stream.back();
    EXPECT_EQ(store->Quadruple.Arg1->DataType, dynamic_cast<ast::DisposeStatement*>(a.Statement(0))->Expression()->DataType());
  }
}

TEST(Dispose, ASlotWhosePlaceCallsAFunctionStopsRatherThanCallingItTwice) {
  // Clearing the element evaluates its index a second time. Another call of pick could repeat side
  // effects or name a different element, so the visit throws instead.
  Analyzed a(std::string(kSlots) + "begin dispose cs[pick()] end.");
  EXPECT_THROW(a.Statement(0)->Accept(a.G()), UnsupportedConstruct);
}

TEST(OwningSlots, AFieldHandedToAnOwningParameterIsClearedAfterTheCallAndALentOneIsNot) {
  Analyzed a(std::string(kSlots) +
             "procedure take(c : owning pointer Plain); begin dispose c end;\n"
             "procedure look(c : pointer Plain); begin end;\n"
             "begin take(h.cell); look(h.cell) end.");
  a.Statement(0)->Accept(a.G());
  EXPECT_THAT(a.Operations(), ElementsAre("loadStructureField", "argument", "call", "copyLiteral", "storeStructureField"));
  EXPECT_TRUE(a.Stream()[1]->OwningTransferArgument);
  // Both statements go through one generator, so the size taken here separates the instructions of
  // the second call from those of the first.
  const std::size_t before = a.Stream().size();
  a.Statement(1)->Accept(a.G());
  a.ExpectContract();
  EXPECT_THAT(testing::OperationsFrom(a, before), ElementsAre("loadStructureField", "argument", "call"));
  EXPECT_TRUE(a.Stream()[before + 1]->BorrowedArgument);
}

TEST(Defer, ADeferredDisposeOwnedByTheProgramUsesTheLayoutWhenThereIsOne) {
  // With a layout, the runtime call replaces registerProgramOwned; the two are not emitted
  // together. Neither form deallocates at the site, since the cell has to live on.
  EXPECT_THAT(lowerStatement("defer until program dispose pl"),
              ElementsAre("loadVariable", "copyLiteral", "copyLiteral", "argument", "argument", "argument",
                          "callRuntime"));
  EXPECT_THAT(lowerStatement("defer until program dispose pp"), ElementsAre("loadVariable", "registerProgramOwned"));
  // Any other statement owned by the program is deferred like a plain defer: nothing at the site.
  EXPECT_THAT(lowerStatement("defer until program pp := nil"), ElementsAre());
}

// f has only plain defers. g also has a nested procedure that ties cells to g's region, which is
// why g serves as the region owner.
constexpr const char* kRoutines =
    "program p;\n"
    "type Ints = array of int64; Loose = record b : Ints; end; Plain = record a : int64; end;\n"
    "var pl : pointer Loose; pp : pointer Plain;\n"
    "procedure f(); var x : int32; begin x := 0; defer x := 1; defer x := 2; x := 3 end;\n"
    "procedure g(); var x : int32;\n"
    "  procedure inner(); begin defer until g dispose pl; defer until g dispose pp end;\n"
    "begin x := 0; defer x := 1; defer dispose pp; x := 3 end;\n"
    "begin end.";

// The lines of the routine of the body block, from its entry label to its epilogue.
std::vector<std::string> routine(Analyzed& a, ast::Block* body) {
  // The stream may already hold other code, so only what this visit appends is returned. For g
  // that includes the code of its nested procedure.
  const std::size_t before = a.Stream().size();
  a.G().visitNestedBlock(body);
  a.ExpectContract();
  auto ops = a.Operations();
  return {ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()};
}

TEST(Defer, WithoutADeferHeadPlainDefersRunInlineAtTheExitLastDeferredFirst) {
  Analyzed a(kRoutines);
  ASSERT_FALSE(a.Body("f")->IsRegionOwner());
  // The four literal and store pairs are x := 0, x := 3, x := 2 and x := 1, so x ends as 1. The
  // defer statements emit nothing where they stand.
  EXPECT_THAT(routine(a, a.Body("f")),
              ElementsAre("branchTarget", "prologue", "copyLiteral", "storeVariable", "copyLiteral", "storeVariable",
                          "copyLiteral", "storeVariable",  // x := 2 runs before x := 1
                          "copyLiteral", "storeVariable", "branchTarget", "epilogue"));
}

TEST(Defer, ARegionOwnerRegistersItsDefersAsMarkersAndRunsThemFromTheDrain) {
  Analyzed a(kRoutines);
  ast::Block* g = a.Body("g");
  g->MarkRegionOwner();
  const auto ops = routine(a, g);
  // The first 22 operations reach from g's entry to the first test of the drain loop; the
  // fragments and the nested procedure come later.
  const std::vector<std::string> body(ops.begin(), ops.begin() + 22);
  EXPECT_THAT(body, ElementsAreArray({"branchTarget", "prologue",
                                      "copyLiteral", "storeVariable", "copyLiteral", "storeVariable",  // head, slot
                                      "copyLiteral", "storeVariable",                                  // x := 0
                                      "loadVariable", "registerActivationMarker",                      // marker 1
                                      "loadVariable", "registerActivationMarker",                      // marker 2
                                      "copyLiteral", "storeVariable",                                  // x := 3
                                      "branchTarget",                                                  // leave
                                      "branchTarget", "loadVariable", "loadVariable", "popActivationCleanup",
                                      "copyLiteral", "equal", "jumpEqual"}));
  std::vector<std::int64_t> markers;
  std::vector<std::string> disposals;
  // Holds the first pop only, so that a deallocate counts as drained only when it follows the
  // start of the drain.
  const qi::Instruction* popped = nullptr;
  bool drained = false;
  for (const qi::Instruction* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::RegisterActivationMarker) {
      markers.push_back(IntegerOf(i->Quadruple.Arg2));
      disposals.push_back(i->DeferredDisposalName);
    }
    if (i->Quadruple.Operation == qi::Operation::PopActivationCleanup && popped == nullptr) popped = i;
    // The deferred dispose runs from its fragment, after the leave label.
    if (popped != nullptr && i->Quadruple.Operation == qi::Operation::Deallocate) drained = true;
  }
  EXPECT_THAT(markers, ElementsAre(1, 2));
  // A marker carries the name of the variable its defer disposes. The first defer is an
  // assignment, so its name is empty.
  EXPECT_THAT(disposals, ElementsAre("", getIntermediateCodeNameFromAbstractSyntaxSymbol(a.Find("pp")->Symbol())));
  EXPECT_TRUE(drained);
  // The nested procedure registers its cells on g's head, one level up: the layout-aware push
  // for the cell with descriptors, the plain one for the other.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "registerActivationOwned"), 1);
  std::vector<std::int64_t> runtime;
  for (const qi::Instruction* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) runtime.push_back(IntegerOf(i->Quadruple.Arg1));
  }
  EXPECT_THAT(runtime, ElementsAre(184));
  // Leaving g restores the enclosing routine's defers: none.
  EXPECT_TRUE(a.G().deferHeadName.empty());
  EXPECT_TRUE(a.G().deferFragments.empty());
}

}  // namespace
}  // namespace vorn::generator
