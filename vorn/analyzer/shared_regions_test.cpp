// The shared-region walker: small task programs with the codes they draw, the lock chains of their
// marked statements and the blocks marked as owning shared cells; the pointers into shared state;
// the file-transfer warnings under deadlines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/support/text.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;
namespace ts = ostel::typesystem;

// The flags become facts of the imported routine's function type. With the defaults a routine
// stays out of C and touches nothing shared, so a bare name is enough for one that merely has to
// exist.
struct contractFacts {
  std::string name;
  bool crosses = false;
  bool blocking = false;
  bool touches = false;
  bool effectsUnstated = false;
};

// Publishes procedures without parameters into the namespace with the contract facts given.
void PublishContract(Unit& unit, const std::string& space, const std::vector<contractFacts>& routines) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with whatever was
  // published up to then.
  ASSERT_EQ(unit.registry->RegisterNamespace(space), nullptr);
  auto* types = unit.registry->TypeRegistry();
  for (const auto& facts : routines) {
    // "keeps" takes a pointer; the others take nothing.
    ts::FunctionParameters parameters;
    if (facts.name == "keeps") {
      // The parameter must outlive the unit's analysis.
      static std::vector<std::unique_ptr<ts::FunctionParameter>> kept;
      // 'parameters' holds raw pointers and 'kept' is the owner. Its elements are separate
      // allocations, so earlier parameters keep their address when the vector grows with the next
      // unit.
      kept.push_back(std::make_unique<ts::FunctionParameter>());
      kept.back()->Type = ts::NewPointerTypeDescriptor(types->Arena(), types->BuiltInDataType("int64"),
                                                       ts::DataTypeOrigin::Vorn, types->Abi());
      parameters.push_back(kept.back().get());
    }
    // The facts go in by position: crosses, blocking and touches, then a fixed false, then
    // effectsUnstated. Swapped flags would still compile and would change what the cases below
    // exercise.
    const auto* type = ts::NewImportedFunctionTypeDescriptor(
        types->Arena(), parameters, nullptr, false, ts::DataTypeOrigin::Vorn, types->Abi(), false, false, nullptr,
        ts::ErrorTest::None, 0, facts.crosses, facts.blocking, facts.touches, false, facts.effectsUnstated);
    auto* signature = ast::newSignatureDeclaration(*unit.arena, facts.name, {}, "", 0);
    signature->SetProvenance(space);
    signature->SetSymbol(ast::NewSymbol(facts.name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    ASSERT_EQ(unit.registry->PublishDeclarationAsView(space, signature), nullptr);
  }
}

// 'cfast' and 'cslow' differ only in the blocking flag, which separates the two wordings of the C
// boundary warning. 'unstated' needs both of its flags: the walker looks for a missing effects row
// only after it has seen that the call touches shared state.
const std::vector<contractFacts> kContract = {
    {"cfast", true, false, false, false},
    {"cslow", true, true, false, false},
    {"unstated", false, false, true, true},
    {"keeps"},
    {"WriteLine"},
    {"WriteText"},
};

// Parses, publishes the namespaces that 'imp' lines may name, then runs the analysis; the imports
// have to be in the registry before RunAll. The parse must leave no codes, so that whatever a test
// reads afterwards comes from the analysis.
Unit Analyzed(const std::string& source) {
  Unit unit = Parse(source);
  EXPECT_THAT(unit.Codes(), IsEmpty()) << "the fixture does not parse: " << source;
  testing::PublishIntrinsics(unit, {{"Yield", "yield"}, {"ScopeDeadline", "scope_deadline"}});
  PublishContract(unit, "ext", kContract);
  // The namespace is published only for a source containing exactly this text, so a program that
  // imports from 'files' has to end its 'imp' line this way.
  if (source.find(": files;") != std::string::npos) PublishContract(unit, "files", {{"WriteLine"}, {"WriteText"}});
  unit.RunAll();
  return unit;
}

// Takes all severities, because the cases also match the text of warnings, such as those for C
// calls inside a mark.
std::vector<std::string> Texts(const Unit& unit) {
  std::vector<std::string> texts;
  for (const auto& entry : unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
    texts.push_back(ostel::support::TextOf(entry));
  }
  return texts;
}

// The marked statements of the subtree in pre-order.
std::vector<ast::Statement*> MarkedStatements(ast::Node* node) {
  std::vector<ast::Statement*> marked;
  walkSubtree(node, [&](ast::Node* visited) {
    if (visited->Family() == ast::NodeCategory::Statement && static_cast<ast::Statement*>(visited)->Synchronized()) {
      marked.push_back(static_cast<ast::Statement*>(visited));
    }
    // The walk goes on below a marked statement, so a nested mark is listed after the one around
    // it. The tests index the result by that order.
    return true;
  });
  return marked;
}

// Keeps the stored order of the links, so that ElementsAre checks the ascending owner depth as
// well as the locks themselves.
std::vector<std::pair<std::int64_t, bool>> Chain(const ast::Statement* statement) {
  std::vector<std::pair<std::int64_t, bool>> links;
  for (const auto& link : statement->SharedLockChain()) links.emplace_back(link.OwnerDepth, link.Write);
  return links;
}

// Every program here starts with this head. The four variables live at depth 0 and are Global for
// a task. 'gr' holds a pointer in its field 'q', which brings a copy of the whole record under the
// pointer rules.
constexpr const char* kHead =
    "program p;\n"
    "imp Yield, ScopeDeadline : std;\n"
    "imp cfast, cslow, unstated, keeps : ext;\n"
    "type R = record f : int64; q : pointer int64; end;\n"
    "var g, h : int64;\n"
    "    gp : pointer int64;\n"
    "    gr : R;\n";

// A task body with the given locals and statements, scheduled from the program body.
std::string TaskProgram(const std::string& locals, const std::string& body, const std::string& routines = "") {
  // 't' stands at program level, so its body has depth 1 and the globals are the only foreign
  // cells. 'routines' come first so that the task can call them. 'gp' is assigned before the
  // concurrent block, where the program body shares nothing, so the frame itself draws no code.
  return std::string(kHead) + routines + "task t();\n" + locals + "begin\n  " + body +
         "\nend;\nbegin\n  gp := new int64;\n  concurrent\n    schedule t()\n  end\nend.\n";
}

// 'codes' is compared as an exact list, so one report too many fails a case just like a missing
// one, and an empty list states that the program is accepted.
struct codesCase {
  const char* name;
  std::string source;
  std::vector<int> codes;
  // Null leaves the wording unchecked. Otherwise the text has to occur in at least one entry, not
  // in a particular one.
  const char* text = nullptr;
};

// Several cases prove a limit by drawing only one code. In the second one, 'm := n' stands both in
// the concurrent block and after it: inside, 'n' is touched by the scheduled task and is refused;
// afterwards the outer state is back and the same statement passes.
TEST(SharedRegions, UnmarkedTouchesAndWhatAMarkRefuses) {
  // The emit carries the mark itself and stands in a generator, not in a task. The refusal depends
  // on the mark alone, with no shared region around it.
  const std::string counter = "generator counter(): stream of int64;\nbegin\n  synchronized emit 1\nend;\n";
  // The same routine may appear marked and unmarked. 'unstated' draws the missing-row warning
  // under a mark, where the root lock covers it, and an error without one. 'viaC' does not cross
  // into C by its own type, so its warning has to come from the summary of its body.
  const codesCase cases[] = {
      {"a task writes its parent's variable unmarked",
       std::string(kHead) +
           "procedure run();\nvar n : int64;\n  task t();\n  begin\n    n := 1\n  end;\n"
           "begin\n  concurrent\n    schedule t()\n  end\nend;\nbegin\n  run()\nend.\n",
       {5321}, "a task may touch a parent activation's variable 'n' only in a 'synchronized'-marked statement"},
      {"the owner reads unmarked what its task writes marked",
       std::string(kHead) +
           "procedure run();\nvar n, m : int64;\n  task t();\n  begin\n    synchronized n := 1\n  end;\n"
           "begin\n  concurrent\n    schedule t();\n    m := n\n  end;\n  m := n\nend;\nbegin\n  run()\nend.\n",
       {5338}, "the variable 'n' is touched by a task scheduled in this 'concurrent' block"},
      {"a task reads a global unmarked", TaskProgram("var v : int64;\n", "v := g"), {5337},
       "a task may touch the program's global variable 'g'"},
      {"a concurrent block of a function reads a global unmarked",
       std::string(kHead) +
           "procedure run();\nvar v : int64;\n  task t();\n  begin\n  end;\nbegin\n  concurrent\n    schedule t();\n"
           "    v := g\n  end;\n  v := g\nend;\nbegin\n  run()\nend.\n",
       {5337}, "a statement in a 'concurrent' block may touch the program's global variable 'g'"},
      {"the program body outside a concurrent block shares nothing",
       std::string(kHead) + "task t();\nbegin\nend;\nbegin\n  g := 1;\n  concurrent\n    schedule t()\n  end\nend.\n",
       {}},
      {"a suspending call inside a mark", TaskProgram("", "synchronized Yield()"), {5322}, "but 'Yield' is a"},
      {"a concurrent block inside a mark",
       TaskProgram("", "synchronized begin\n    concurrent\n    end\n  end"), {5339}},
      {"an emit inside a mark", std::string(kHead) + counter + "begin\nend.\n", {5376}},
      {"a C call inside a mark", TaskProgram("", "synchronized cfast()"), {5340}, "crosses the C boundary: the"},
      {"a blocking C call inside a mark", TaskProgram("", "synchronized cslow()"), {5340},
       "crosses the C boundary and is declared blocking:"},
      {"a C call reached through a function inside a mark",
       TaskProgram("", "synchronized viaC()", "procedure viaC();\nbegin\n  cslow()\nend;\n"), {5340},
       "crosses the C boundary (through the calls inside it, one declared blocking):"},
      {"a call without an effects row inside a mark", TaskProgram("", "synchronized unstated()"), {5410},
       "the contract behind 'unstated' states no effects row"},
      {"a call touching imported shared state outside a mark", TaskProgram("", "unstated()"), {5337},
       "shared state behind the imported function 'unstated'"},
      {"an unmarked call is reported once, for the cell of lowest class",
       std::string(kHead) +
           "procedure run();\nvar n, a : int64;\n  procedure both();\n  begin\n    g := 1;\n    n := 2;\n    a := 3\n  end;\n"
           "  task t();\n  begin\n    both()\n  end;\n"
           "begin\n  concurrent\n    schedule t()\n  end\nend;\nbegin\n  run()\nend.\n",
       {5321}, "variable 'a' (reached through the call to 'both')"},
      {"a deferred statement inside a mark is judged unmarked",
       TaskProgram("", "synchronized begin\n    defer h := 1;\n    g := 2\n  end"), {5337},
       "the program's global variable 'h'"},
      {"a marked touch is clean", TaskProgram("var v : int64;\n", "synchronized v := g"), {}},
  };
  // Each case runs in a unit of its own, and the checks are EXPECT, so one failing case neither
  // stops nor disturbs the others; its name tells it apart.
  for (const auto& c : cases) {
    Unit unit = Analyzed(c.source);
    EXPECT_EQ(unit.Codes(), c.codes) << c.name;
    if (c.text != nullptr) EXPECT_THAT(Texts(unit), Contains(HasSubstr(c.text))) << c.name;
  }
}

// 'run' has depth 1 and its nested task depth 2, so 'n' gives a link to depth 1 and the globals
// one to depth 0. 'v' is written in three places but belongs to the task, so it adds no link.
TEST(SharedRegions, LockChainsAndOwningBlocks) {
  Unit unit = Analyzed(std::string(kHead) +
                       "procedure run();\nvar n : int64;\n"
                       "  task t();\n  var v : int64;\n  begin\n"
                       "    synchronized n := g;\n"
                       "    synchronized v := value gp;\n"
                       "    synchronized begin\n      synchronized n := 1;\n      v := h\n    end\n  end;\n"
                       "begin\n  concurrent\n    schedule t()\n  end\nend;\nbegin\n  gp := new int64;\n  run()\nend.\n");
  // Fatal, because the chains below mean little if the program was refused.
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* run = static_cast<ast::FunctionDeclaration*>(unit.Find("run"));
  // The task is nested in 'run', so it is looked up in that function's block.
  auto* task = static_cast<ast::FunctionDeclaration*>(unit.Find("t", run->Block()));
  const auto marked = MarkedStatements(task->Block()->Statement());
  // Guards the indexing below. The four are the two single statements, the marked block, and the
  // mark nested in it.
  ASSERT_EQ(marked.size(), 4u);
  // One link per lock, in ascending owner depth: the global's read, the parent's write.
  EXPECT_THAT(Chain(marked[0]), ElementsAre(std::pair<std::int64_t, bool>{0, false}, std::pair<std::int64_t, bool>{1, true}));
  // A touch through a dereference takes the root lock.
  EXPECT_THAT(Chain(marked[1]), ElementsAre(std::pair<std::int64_t, bool>{0, false}));
  // The outer mark holds every lock of the inner one.
  EXPECT_THAT(Chain(marked[2]), ElementsAre(std::pair<std::int64_t, bool>{0, false}, std::pair<std::int64_t, bool>{1, true}));
  // The inner table saw only 'n := 1'. The read of 'h' comes after that mark has closed and goes
  // to the outer table alone.
  EXPECT_THAT(Chain(marked[3]), ElementsAre(std::pair<std::int64_t, bool>{1, true}));
  // Ownership follows the links: depth 1 is the block of 'run' and depth 0 the root. The task's
  // block at depth 2 holds only 'v', which no link names, so it stays unmarked.
  EXPECT_TRUE(run->Block()->OwnsSharedCells());
  EXPECT_TRUE(unit.Root()->OwnsSharedCells());
  EXPECT_FALSE(task->Block()->OwnsSharedCells());
}

// The contract names no cell, so the chain has the single link to depth 0. Its write flag is set
// although nothing says that the routine writes.
TEST(SharedRegions, ImportedCallsWithoutEffectsLockTheRootForWriting) {
  Unit unit = Analyzed(TaskProgram("", "synchronized unstated()"));
  auto* task = static_cast<ast::FunctionDeclaration*>(unit.Find("t"));
  const auto marked = MarkedStatements(task->Block()->Statement());
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_THAT(Chain(marked[0]), ElementsAre(std::pair<std::int64_t, bool>{0, true}));
  EXPECT_TRUE(unit.Root()->OwnsSharedCells());
}

// 'park' is part of every program here and draws its own code once, so the first code is the same
// throughout. The verdict on the alias 'b' is the second code, or its absence.
TEST(SharedRegions, AliasBorrowsLiveOnlyInsideTheirMark) {
  // The two routines differ in what becomes of 'q': 'park' stores it in a global and 'look' only
  // reads through it. A lend to the first must be refused and a lend to the second accepted.
  const std::string routines =
      "procedure park(q : pointer int64);\nbegin\n  synchronized gp := q\nend;\n"
      "procedure look(q : pointer int64);\nvar v : int64;\nbegin\n  v := value q\nend;\n";
  // Parking the parameter in a global every task can name is itself refused.
  constexpr int kParked = 5377;
  const std::string locals = "var b : borrowed pointer int64;\n    v : int64;\n";
  // 'inside' runs while the binding's mark is open and 'after' once it has closed. The default 'v
  // := 0' touches nothing shared, so a case that leaves it out is decided by 'inside' alone.
  auto within = [&](const std::string& inside, const std::string& after = "v := 0") {
    return TaskProgram(locals, "synchronized begin\n    b := address g;\n    " + inside + "\n  end;\n  " + after,
                       routines);
  };
  // In the case of use after the mark, the same 'v := value b' stands on both sides of its end:
  // the first passes as a dereference, the second meets the closed mark. For 'gp := b' the
  // borrowed-store rule stands back because 'b' is bound, so there is one new code and not two.
  const codesCase cases[] = {
      {"dereferenced inside the mark", within("v := value b"), {kParked}},
      {"lent to a function that only reads it", within("look(b)"), {kParked}},
      {"lent to a function that parks it", within("park(b)"), {kParked, 5342}, "this use lends the pointer to 'park'"},
      {"handed to an imported function", TaskProgram(locals,
                                                      "synchronized begin\n    b := address g;\n    keeps(b)\n  end",
                                                      routines),
       {kParked, 5342}, "this use hands the pointer to 'keeps'"},
      {"used after the mark", within("v := value b", "v := value b"), {kParked, 5342},
       "this use stands outside that mark"},
      {"copied inside the mark", within("gp := b"), {kParked, 5342}, "would carry the pointer out of the mark's reach"},
  };
  for (const auto& c : cases) {
    Unit unit = Analyzed(c.source);
    EXPECT_EQ(unit.Codes(), c.codes) << c.name;
    if (c.text != nullptr) EXPECT_THAT(Texts(unit), Contains(HasSubstr(c.text))) << c.name;
  }
}

// Reassigning shows that a binding can end before the variable does: after 'b := address v' the
// alias names a local, and 'value b' outside any mark is accepted.
TEST(SharedPointers, AddressesAndPointerCopiesOfSharedState) {
  // 'b' is the kind that can be bound to a mark, 'l' a plain pointer and 'r' a record with a
  // pointer inside. Many cases differ only in which of them stands on the left.
  const std::string locals = "var b : borrowed pointer int64;\n    l : pointer int64;\n    r : R;\n    v : int64;\n";
  // In 'f', with no task code around, the outcome turns on whether a task can name the cell: 'gp
  // := address x' is refused for its target, 'l := address g' for its source, and 'l := address x'
  // passes. In the last case 'a := q' makes 'a' borrowed and 'c := a' passes that on, so the
  // message names 'c' and not 'q'.
  const codesCase cases[] = {
      {"a bare address of a global in a task", TaskProgram(locals, "l := address g"), {5341},
       "a bare 'address' of 'g'"},
      {"a mark binds the address to a local alias", TaskProgram(locals, "synchronized b := address g"), {}},
      {"reassigning the alias from a local drops its binding",
       TaskProgram(locals, "synchronized b := address g;\n  b := address v;\n  v := value b"), {}},
      {"a pointer field of a shared record copied inside a mark", TaskProgram(locals, "synchronized l := gr.q"), {5408},
       "the pointer read out of 'gr' cannot be stored into 'l'"},
      {"a copy of a shared record holding a pointer inside a mark", TaskProgram(locals, "synchronized r := gr"), {5408},
       "the copy of 'gr', whose type carries a pointer, cannot be stored into 'r'"},
      {"a shared pointer bound to a local alias inside a mark", TaskProgram(locals, "synchronized b := gp"), {}},
      {"a mark binds the address to an alias a task can name",
       std::string(kHead) +
           "procedure run();\nvar pb : borrowed pointer int64;\n  task t();\n  begin\n    synchronized pb := address g\n"
           "  end;\nbegin\n  concurrent\n    schedule t()\n  end\nend;\nbegin\n  run()\nend.\n",
       {5378}, "the address of 'g' cannot be stored into 'pb'"},
      {"a local's address stored into a cell a task can name",
       std::string(kHead) + "task t();\nbegin\nend;\nprocedure f();\nvar x : int64;\nbegin\n  gp := address x\nend;\n"
                            "begin\n  f()\nend.\n",
       {5378}, "the address of 'x' cannot be stored into 'gp'"},
      {"a local's address stored into a local",
       std::string(kHead) +
           "task t();\nbegin\nend;\nprocedure f();\nvar x : int64;\n    l : pointer int64;\nbegin\n  l := address x\nend;\n"
           "begin\n  f()\nend.\n",
       {}},
      {"the address of a sharable global assigned to a local",
       std::string(kHead) + "task t();\nbegin\nend;\nprocedure f();\nvar l : pointer int64;\nbegin\n  l := address g\nend;\n"
                            "begin\n  f()\nend.\n",
       {5341}},
      {"a pointer parameter stored into a sharable cell",
       TaskProgram("", "", "procedure keep(q : pointer int64);\nbegin\n  synchronized gp := q\nend;\n"), {5377},
       "the borrowed pointer 'q' cannot be stored into 'gp'"},
      {"a variable assigned from a pointer parameter stored into a sharable cell",
       TaskProgram("", "",
                   "procedure keep(q : pointer int64);\nvar a, c : pointer int64;\nbegin\n  a := q;\n  c := a;\n"
                   "  synchronized gp := c\nend;\n"),
       {5377}, "the borrowed pointer 'c' cannot be stored into 'gp'"},
  };
  for (const auto& c : cases) {
    Unit unit = Analyzed(c.source);
    EXPECT_EQ(unit.Codes(), c.codes) << c.name;
    if (c.text != nullptr) EXPECT_THAT(Texts(unit), Contains(HasSubstr(c.text))) << c.name;
  }
}

// Taking an address neither reads nor writes 'g', yet the link is a write, because later uses
// through 'b' add no lock of their own.
TEST(SharedPointers, AMarkedAliasBindingLocksTheRootForWriting) {
  Unit unit = Analyzed(TaskProgram("var b : borrowed pointer int64;\n", "synchronized b := address g"));
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* task = static_cast<ast::FunctionDeclaration*>(unit.Find("t"));
  const auto marked = MarkedStatements(task->Block()->Statement());
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_THAT(Chain(marked[0]), ElementsAre(std::pair<std::int64_t, bool>{0, true}));
}

// The verdict belongs to the block as a whole, not to the order inside it: a deadline set after
// the 'schedule' still counts, while a transfer before the concurrent block does not.
TEST(DeadlineTransfers, FileTransfersBelowADeadlineArmedBlock) {
  // 'W' is a local name for the imported 'WriteLine', so the transfer has to be recognised through
  // the rename, while the message uses the name in the program. The spelling of the line also
  // makes Analyzed publish the namespace.
  const std::string head = std::string(kHead) + "imp W = WriteLine : files;\n";
  // 'direct' transfers in its own body and 'indirect' only through 'writes', which needs knowledge
  // of the callee. 'quiet' gives a block a scheduled task that transfers nothing, so that in its
  // cases 'W()' alone can be the cause.
  const std::string routines =
      "procedure writes();\nbegin\n  W()\nend;\n"
      "task direct();\nbegin\n  W()\nend;\n"
      "task indirect();\nbegin\n  writes()\nend;\n"
      "task quiet();\nbegin\nend;\n";
  auto program = [&](const std::string& body) { return head + routines + "begin\n  " + body + "\nend.\n"; };
  // The two accepted programs each lack one condition: the first has transfers but no deadline,
  // the second a deadline but its transfer stands before the block.
  const codesCase cases[] = {
      {"a task whose body uses a verb",
       program("concurrent\n    ScopeDeadline(10);\n    schedule direct()\n  end"), {5423},
       "'direct' performs a typed file transfer inside a scope armed with ScopeDeadline"},
      {"a task whose callee uses a verb, the deadline after the schedule",
       program("concurrent\n    schedule indirect();\n    ScopeDeadline(10)\n  end"), {5423}, "'indirect' performs"},
      {"a verb called directly in the armed block",
       program("concurrent\n    ScopeDeadline(10);\n    schedule quiet();\n    W()\n  end"), {5423}, "'W' performs"},
      {"a block without a deadline", program("concurrent\n    schedule direct();\n    W()\n  end"), {}},
      {"a verb outside any concurrent block",
       program("W();\n  concurrent\n    ScopeDeadline(10);\n    schedule quiet()\n  end"), {}},
  };
  for (const auto& c : cases) {
    Unit unit = Analyzed(c.source);
    EXPECT_EQ(unit.Codes(), c.codes) << c.name;
    if (c.text != nullptr) EXPECT_THAT(Texts(unit), Contains(HasSubstr(c.text))) << c.name;
  }
}

}  // namespace
}  // namespace vorn::analyzer
