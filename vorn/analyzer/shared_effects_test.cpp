// Shared-effect summaries: the touches and flags of small programs, the fixed point over call
// graphs declared in either order, and the stamps on the function symbols.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "ostel/typesystem/function.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::Parse;
using testing::Unit;
namespace ts = ostel::typesystem;

// The facts of an imported routine's contract that the summaries read.
struct importedFacts {
  // Reaches a caller's summary as maySuspend: the routine park sets only this fact, and its caller
  // parker is then expected to suspend.
  bool mayPark = false;
  // Independent of blocking: cross sets this alone and its caller must not be counted as blocking,
  // while block sets both.
  bool crosses = false;
  bool blocking = false;
  bool touches = false;
  bool suspends = false;
};

// Publishes procedures without parameters into the namespace, with the contract facts given.
void PublishImported(Unit& unit, const std::string& space,
                     const std::vector<std::pair<std::string, importedFacts>>& routines) {
  // The ASSERT macros need a void function and return only from this helper, so after a failure
  // here the calling test still runs on. A null result from the registry means success.
  ASSERT_EQ(unit.registry->RegisterNamespace(space), nullptr);
  auto* types = unit.registry->TypeRegistry();
  for (const auto& [name, facts] : routines) {
    // The facts go in by position among other plain bools, so two swapped arguments would still
    // compile and quietly test the wrong fact. The order here is mayPark first, then crosses,
    // blocking, touches and suspends.
    const auto* type = ts::NewImportedFunctionTypeDescriptor(
        types->Arena(), {}, nullptr, false, ts::DataTypeOrigin::Vorn, types->Abi(), false, facts.mayPark, nullptr,
        ts::ErrorTest::None, 0, facts.crosses, facts.blocking, facts.touches, facts.suspends, false);
    // The type above is built in the type registry's arena, but the signature and its symbol
    // belong to the unit's tree, so the signature is allocated from the unit's arena.
    auto* signature = ast::newSignatureDeclaration(*unit.arena, name, {}, "", 0);
    signature->SetProvenance(space);
    signature->SetSymbol(ast::NewSymbol(name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    ASSERT_EQ(unit.registry->PublishDeclarationAsView(space, signature), nullptr);
  }
}

// Keeps the unit together with its summaries because the table is looked up by the declaration
// pointers of that unit's tree; a table paired with another unit would find nothing.
struct analyzedUnit {
  Unit unit;
  sharedEffectSummaryTable summaries;

  // Without a block the name is looked up at unit level; a nested function needs the block of the
  // function that declares it. An unknown name, or one that is no function, records a failure and
  // still returns null, since ASSERT cannot be used in a function that returns a value.
  ast::FunctionDeclaration* Function(const std::string& name, ast::Block* in = nullptr) {
    auto* function = dynamic_cast<ast::FunctionDeclaration*>(unit.Find(name, in));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }
  // Returns a reference into the table, so the analyzedUnit must outlive any summary a test holds
  // on to.
  const sharedEffectSummary& Summary(const std::string& name, ast::Block* in = nullptr) {
    return summaries.at(Function(name, in));
  }
  // The touches of the function by cell name.
  std::map<std::string, int> Touches(const std::string& name, ast::Block* in = nullptr) {
    // Keyed by name only: two cells of the same name would merge and the later mode would win, so
    // the cells a test expects need distinct names. The mode is a set of bits, such as read
    // together with dereference.
    std::map<std::string, int> touches;
    for (const auto& touch : Summary(name, in).touches.Entries()) touches[touch.cell->IdentifierName()] = touch.mode;
    return touches;
  }
  // Reads the stamps left on the symbol, not the summaries. It finds unit-level functions only; a
  // nested one goes through Function with its block.
  const ast::AbstractSyntax& Content(const std::string& name) { return Function(name)->Symbol()->Content(); }
};

// Analyzes the source cleanly through the deep pass (and so through the summary step), then
// computes the summaries again for the test to read.
analyzedUnit Analyze(const std::string& source, const std::function<void(Unit&)>& publish = nullptr) {
  // The order matters: parse, publish the imported namespaces, then run the passes that need them.
  // Diagnostics are checked both before and after the passes, so a slip in a test program is not
  // mistaken for a wrong summary.
  analyzedUnit analyzed{Parse(source), {}};
  EXPECT_THAT(analyzed.unit.Codes(), IsEmpty()) << source;
  if (publish) publish(analyzed.unit);
  analyzed.unit.RunAll();
  EXPECT_THAT(analyzed.unit.Codes(), IsEmpty()) << source;
  // Works on the tree as RunAll leaves it, where a call to a generic routine already names its
  // instance.
  analyzed.summaries = computeSharedEffectSummaries(collectFunctionDeclarations(analyzed.unit.Root()));
  return analyzed;
}

// Ends inside the declarations, so that routines can follow directly. The cells g, h and gp are
// the unit-level ones that the expectations name.
constexpr const char* kHead =
    "program p;\n"
    "type R = record f : int64; end;\n"
    "var g, h : int64;\n"
    "    gp : pointer R;\n";

// The default body holds no synchronized statement and schedules nothing, so by itself it gives
// the unit no shared form; the stamp test relies on that.
std::string Program(const std::string& routines, const std::string& body = "gp := new R") {
  return std::string(kHead) + routines + "begin\n  " + body + "\nend.\n";
}

// Each routine makes one kind of access, and the matchers are exact, so the locals v and q that
// receive the values are also shown to stay out of the summaries.
TEST(SharedEffects, TouchesOfCellsOutsideTheFunction) {
  auto a = Analyze(Program(
      "function own(x : int64) : int64;\nvar l : int64;\nbegin\n  l := x;\n  own := l\nend;\n"
      "procedure writes();\nbegin\n  g := 1\nend;\n"
      "procedure reads();\nvar v : int64;\nbegin\n  v := g\nend;\n"
      "procedure through();\nvar v : int64;\nbegin\n  v := value gp.f\nend;\n"
      "procedure field();\nvar v : int64;\nbegin\n  v := gp.f\nend;\n"
      "procedure copies();\nvar q : pointer R;\nbegin\n  q := gp\nend;\n"
      "procedure addressed();\nvar q : pointer int64;\nbegin\n  q := address h\nend;\n"));
  // The parameter x, the local l and the function's own result all lie inside the function.
  EXPECT_THAT(a.Touches("own"), IsEmpty());
  EXPECT_THAT(a.Touches("writes"), ElementsAre(Pair("g", kSharedTouchWrite)));
  EXPECT_THAT(a.Touches("reads"), ElementsAre(Pair("g", kSharedTouchRead)));
  // Following a pointer is charged to the pointer cell: gp is read to get the address and marked
  // as dereferenced for the record behind it. The two spellings, with and without value, must
  // agree.
  EXPECT_THAT(a.Touches("through"), ElementsAre(Pair("gp", kSharedTouchRead | kSharedTouchDereference)));
  EXPECT_THAT(a.Touches("field"), ElementsAre(Pair("gp", kSharedTouchRead | kSharedTouchDereference)));
  // Copying the pointer reads gp but does not follow it, so the dereference bit stays clear.
  EXPECT_THAT(a.Touches("copies"), ElementsAre(Pair("gp", kSharedTouchRead)));
  // Taking an address counts as a write of the root.
  EXPECT_THAT(a.Touches("addressed"), ElementsAre(Pair("h", kSharedTouchWrite)));
}

// A variable of an enclosing activation travels to a caller only when it lies outside the caller
// too.
TEST(SharedEffects, EnclosingCellsTravelOnlyToCallersOutsideThem) {
  auto a = Analyze(Program(
      "procedure outer();\nvar v : int64;\n"
      "  procedure inner();\n  begin\n    v := 1;\n    g := 2\n  end;\n"
      "  procedure mid();\n  begin\n    inner()\n  end;\n"
      "begin\n  mid()\nend;\n"
      "procedure top();\nbegin\n  outer()\nend;\n"));
  // Both inner and mid are declared in outer, so they are looked up in its block.
  ast::Block* body = a.Function("outer")->Block();
  EXPECT_THAT(a.Touches("inner", body), UnorderedElementsAre(Pair("v", kSharedTouchWrite), Pair("g", kSharedTouchWrite)));
  // The body of mid names neither cell; both come from its call to inner. The variable v is kept
  // because it belongs to outer, which encloses mid as well.
  EXPECT_THAT(a.Touches("mid", body), UnorderedElementsAre(Pair("v", kSharedTouchWrite), Pair("g", kSharedTouchWrite)));
  // Here v is the function's own local and is dropped, while g lies outside and travels on to top.
  EXPECT_THAT(a.Touches("outer"), ElementsAre(Pair("g", kSharedTouchWrite)));
  EXPECT_THAT(a.Touches("top"), ElementsAre(Pair("g", kSharedTouchWrite)));
}

// A chain of calls and a mutual recursion settle on the same summaries whether the function list
// holds the callee before its caller (declared first) or after it (nested in it).
TEST(SharedEffects, FixedPointOverCallsDeclaredInEitherOrder) {
  {
    // Callees come first here, so one sweep in list order would already carry g from leaf through
    // mid to top.
    auto a = Analyze(Program("procedure leaf();\nbegin\n  g := 1\nend;\n"
                             "procedure mid();\nbegin\n  leaf()\nend;\n"
                             "procedure top();\nvar v : int64;\nbegin\n  v := h;\n  mid()\nend;\n"));
    EXPECT_THAT(a.Touches("mid"), ElementsAre(Pair("g", kSharedTouchWrite)));
    // The read of h is top's own. It must not show up in mid, because effects flow from callee to
    // caller and not back.
    EXPECT_THAT(a.Touches("top"), UnorderedElementsAre(Pair("g", kSharedTouchWrite), Pair("h", kSharedTouchRead)));
  }
  {
    // The same calls, but each callee is nested in its caller and so comes later in the list. A
    // single sweep would read leaf's summary too late for mid, so the result depends on repeating
    // until nothing changes.
    auto a = Analyze(Program("procedure top();\nvar v : int64;\n"
                             "  procedure mid();\n"
                             "    procedure leaf();\n    begin\n      g := 1\n    end;\n"
                             "  begin\n    leaf()\n  end;\n"
                             "begin\n  v := h;\n  mid()\nend;\n"));
    EXPECT_THAT(a.Touches("mid", a.Function("top")->Block()), ElementsAre(Pair("g", kSharedTouchWrite)));
    EXPECT_THAT(a.Touches("top"), UnorderedElementsAre(Pair("g", kSharedTouchWrite), Pair("h", kSharedTouchRead)));
  }
  // A nested function calling its enclosing one: the callee stands before the caller in the
  // function list one way and after it the other.
  auto a = Analyze(Program(
      "procedure outer(n : int64);\nvar v : int64;\n"
      "  procedure inner(m : int64);\n  begin\n    g := m;\n    if m > 0 then outer(m - 1)\n  end;\n"
      "begin\n  v := h;\n  if n > 0 then inner(n - 1)\nend;\n"));
  // Each function gains the other's cell around the cycle: outer gets the write of g from inner,
  // and inner gets the read of h from outer. The local v is left out of outer's summary, so it
  // does not reach inner either.
  EXPECT_THAT(a.Touches("outer"), UnorderedElementsAre(Pair("g", kSharedTouchWrite), Pair("h", kSharedTouchRead)));
  EXPECT_THAT(a.Touches("inner", a.Function("outer")->Block()),
              UnorderedElementsAre(Pair("g", kSharedTouchWrite), Pair("h", kSharedTouchRead)));
}

TEST(SharedEffects, ImportedContractsGiveTheirFacts) {
  // The common head has no import clause, so one is spliced in at offset 11, the length of its
  // first line "program p;\n". That literal must stay equal to the first line of the head, or the
  // clause lands in the wrong place.
  auto a = Analyze(Program("procedure touchy();\nbegin\n  shared()\nend;\n"
                           "procedure parker();\nbegin\n  park()\nend;\n"
                           "procedure blocker();\nbegin\n  block()\nend;\n"
                           "procedure crosser();\nbegin\n  cross()\nend;\n"
                           "procedure caller();\nbegin\n  touchy();\n  blocker()\nend;\n"
                           "procedure plain();\nbegin\n  quiet()\nend;\n",
                           "touchy()")
                       .insert(std::string("program p;\n").size(), "imp shared, park, block, cross, quiet : ext;\n"),
                   [](Unit& unit) {
                     // Apart from block, a routine sets at most one fact, so a flag in a summary
                     // can be traced to the fact that caused it.
                     PublishImported(unit, "ext",
                                     {{"shared", {.touches = true}},
                                      {"park", {.mayPark = true}},
                                      {"block", {.crosses = true, .blocking = true}},
                                      {"cross", {.crosses = true}},
                                      {"quiet", {}}});
                   });
  EXPECT_TRUE(a.Summary("touchy").touchesImportedGlobals);
  EXPECT_TRUE(a.Summary("parker").maySuspend);
  EXPECT_TRUE(a.Summary("blocker").crossesCBoundary);
  EXPECT_TRUE(a.Summary("blocker").blockingCBoundary);
  EXPECT_TRUE(a.Summary("crosser").crossesCBoundary);
  EXPECT_FALSE(a.Summary("crosser").blockingCBoundary);
  const auto& caller = a.Summary("caller");
  // The caller uses no import directly; its flags are the union of those of touchy and blocker.
  EXPECT_TRUE(caller.touchesImportedGlobals && caller.crossesCBoundary && caller.blockingCBoundary);
  const auto& plain = a.Summary("plain");
  // The control case: calling an import whose facts are all false raises none of these flags.
  EXPECT_FALSE(plain.touchesImportedGlobals || plain.maySuspend || plain.crossesCBoundary);
}

TEST(SharedEffects, WhatMaySuspend) {
  // One routine for each cause: emitting, a concurrent block, a loop over a stream, a select, the
  // Yield intrinsic, and a call to a routine that yields.
  auto a = Analyze(
      "program p;\nimp Yield : std;\nvar g : int64;\n"
      "generator counter(n : int64): stream of int64;\nbegin\n  emit n\nend;\n"
      "procedure opens();\n  task t(m : int64);\n  begin\n    synchronized g := m\n  end;\n"
      "begin\n  concurrent\n    schedule t(1)\n  end\nend;\n"
      "procedure pulls();\nvar x, e : int64;\n    s : stream of int64;\nbegin\n  s := counter(1);\n"
      "  for e in s do x := e\nend;\n"
      "procedure selects();\nvar x, e : int64;\n    s : stream of int64;\nbegin\n  s := counter(2);\n"
      "  select on e in s do x := e; on timeout 5 do x := 0 end\nend;\n"
      "procedure yields();\nbegin\n  Yield()\nend;\n"
      "procedure calls();\nbegin\n  yields()\nend;\n"
      "procedure still();\nvar x, e : int64;\n    a : array[1..3] of int64;\nbegin\n  for e in a do x := e\nend;\n"
      "begin\n  opens()\nend.\n",
      [](Unit& unit) { testing::PublishIntrinsics(unit, {{"Yield", "yield"}}); });
  for (const char* name : {"counter", "opens", "pulls", "selects", "yields", "calls"}) {
    EXPECT_TRUE(a.Summary(name).maySuspend) << name;
  }
  // The loop has the same form as the one in pulls but runs over an array, so it is the stream and
  // not the for statement that may suspend.
  EXPECT_FALSE(a.Summary("still").maySuspend);
  // A scheduled task passes its touches to the scheduler, and the task is also called there.
  EXPECT_THAT(a.Touches("opens"), ElementsAre(Pair("g", kSharedTouchWrite)));
  // The unit has a task: every function is stamped.
  EXPECT_TRUE(a.Function("t", a.Function("opens")->Block())->Symbol()->Content().TouchesShared);
  EXPECT_TRUE(a.Content("opens").TouchesShared);
  EXPECT_TRUE(a.Content("opens").MaySuspend);
  // Being stamped means the facts are recorded, not that they are set: still touches no outside
  // cell and cannot suspend, so both stay false.
  EXPECT_FALSE(a.Content("still").TouchesShared || a.Content("still").MaySuspend);
}

TEST(SharedEffects, StampsOnlyForALibraryOrAUnitWithASharedForm) {
  const std::string routines = "procedure writes();\nbegin\n  g := 1\nend;\n";
  {
    // The summary of writes does hold g, but nothing in this program has a shared form, so the
    // symbol is left unstamped.
    auto a = Analyze(Program(routines));
    EXPECT_FALSE(a.Content("writes").TouchesShared);
  }
  {
    // One synchronized statement in the main body is enough, although writes itself uses none.
    auto a = Analyze(Program(routines, "synchronized g := 2"));
    EXPECT_TRUE(a.Content("writes").TouchesShared);
  }
  {
    // The condition holds for the whole unit: the synchronized statement is in another routine and
    // guards h, yet writes is stamped for its access to g.
    auto a = Analyze(Program(routines + "procedure locks();\nbegin\n  synchronized h := 2\nend;\n"));
    EXPECT_TRUE(a.Content("writes").TouchesShared);
    EXPECT_TRUE(sharedRegionSubjectExists(collectFunctionDeclarations(a.unit.Root()), a.unit.Root()));
  }
  {
    // Nothing here is synchronized or scheduled; being a library is enough.
    auto a = Analyze("library l;\nvar g : int64;\n" + routines + "begin\nend.\n");
    EXPECT_TRUE(a.Content("writes").TouchesShared);
  }
  {
    // Imported shared state stamps a routine that touches no cell of its own.
    auto a = Analyze("library l;\nimp shared : ext;\nprocedure calls();\nbegin\n  shared()\nend;\n"
                     "function pure(n : int64) : int64;\nbegin\n  pure := n\nend;\nbegin\nend.\n",
                     [](Unit& unit) { PublishImported(unit, "ext", {{"shared", {.touches = true}}}); });
    // Imported state is carried by a flag and not by a cell, so the touches are empty while the
    // stamp is still set.
    EXPECT_THAT(a.Touches("calls"), IsEmpty());
    EXPECT_TRUE(a.Content("calls").TouchesShared);
    EXPECT_FALSE(a.Content("pure").TouchesShared || a.Content("pure").MaySuspend);
  }
}

TEST(SharedEffects, FileTransferVerbsImportedFromFiles) {
  // All facts are left false, so the file transfer flag can only come from which routine is
  // imported and from which namespace.
  const auto publish = [](Unit& unit) {
    PublishImported(unit, "files", {{"WriteLine", {}}, {"Flush", {}}, {"Open", {}}});
    PublishImported(unit, "other", {{"WriteText", {}}});
  };
  // W is a local alias and Flush arrives through the wildcard, so neither call can be judged by
  // its spelling and a single named import alone.
  auto a = Analyze(
      "program p;\nimp W = WriteLine : files;\nimp * : files;\n"
      "procedure aliased();\nbegin\n  W()\nend;\n"
      "procedure wildcard();\nbegin\n  Flush()\nend;\n"
      "procedure opener();\nbegin\n  Open()\nend;\n"
      "procedure caller();\nbegin\n  aliased()\nend;\n"
      "begin\nend.\n",
      publish);
  EXPECT_TRUE(a.Summary("aliased").performsFileTransfer);
  EXPECT_TRUE(a.Summary("wildcard").performsFileTransfer);
  EXPECT_TRUE(a.Summary("caller").performsFileTransfer);
  // Coming from files is not enough: Open is not counted as a transfer.
  EXPECT_FALSE(a.Summary("opener").performsFileTransfer);
  // The other half of the rule: WriteText comes from another namespace, and importing Open from
  // files beside it does not make it count.
  auto b = Analyze("program p;\nimp Open : files;\nimp WriteText : other;\n"
                   "procedure elsewhere();\nbegin\n  WriteText();\n  Open()\nend;\n"
                   "begin\nend.\n",
                   publish);
  EXPECT_FALSE(b.Summary("elsewhere").performsFileTransfer);
}

TEST(SharedEffects, CallbackWrittenAndSharableCells) {
  // Parsed directly instead of through Analyze, because this test reads the members of the
  // analysis and not the summaries.
  Unit unit = Parse(
      "program p;\nvar g, h : int64;\n"
      "procedure store(x : int32);\nbegin\n  g := x\nend;\n"
      "callback cb(x : int32) : int32;\nvar v : int64;\nbegin\n  v := h;\n  store(x);\n  cb := x\nend;\n"
      "procedure outer();\nvar local : int64;\n  task t(m : int64);\n  begin\n  end;\n"
      "begin\n  concurrent\n    schedule t(1)\n  end\nend;\n"
      "begin\n  outer()\nend.\n");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  staticAnalysis analysis = unit.Analysis(kDeepPass);
  analysis.classifySharedRegions();
  // The callback writes g only through its call to store. It merely reads h, and v is its own
  // local, so g must be the single entry.
  EXPECT_THAT(analysis.callbackWrittenCells, ElementsAre(unit.Find("g")));
  auto* outer = dynamic_cast<ast::FunctionDeclaration*>(unit.Find("outer"));
  ASSERT_NE(outer, nullptr);
  // What the task can name: its enclosing function's declarations and the unit's.
  EXPECT_EQ(analysis.sharableCells.count(unit.Find("local", outer->Block())), 1U);
  EXPECT_EQ(analysis.sharableCells.count(unit.Find("h")), 1U);
  auto* task = dynamic_cast<ast::FunctionDeclaration*>(unit.Find("t", outer->Block()));
  ASSERT_NE(task, nullptr);
  // The parameter m belongs to the task's own activation, so it is not among the cells shared with
  // its surroundings.
  EXPECT_EQ(analysis.sharableCells.count(unit.Find("m", task->Block())), 0U);
}

// A generic routine is followed through the instance its call was renamed to.
TEST(SharedEffects, GenericInstancesAreFollowed) {
  auto a = Analyze(
      "program p;\ngen T is equality;\nvar g : int64;\n"
      "procedure gset(x : T);\nbegin\n  g := 1\nend;\n"
      "procedure user();\nbegin\n  gset(3)\nend;\n"
      "begin\nend.\n");
  // The body of user names no cell, so g can only come from the instance; if the renamed call were
  // not followed, the touches would be empty.
  EXPECT_THAT(a.Touches("user"), ElementsAre(Pair("g", kSharedTouchWrite)));
}

// A generic generator bound to a schedule is recorded under its instance's name; the step marks
// the instance, which makes the unit one with a shared form.
TEST(SharedEffects, ScheduleBoundInstancesAreMarkedAndShareTheirScope) {
  Unit unit = Parse(
      "program p;\ngen T is equality;\nvar s : stream of int64;\n    g : int64;\n"
      "generator gg(x : T): stream of int64;\nbegin\n  synchronized g := 1;\n  emit 2\nend;\n"
      "begin\n  s := schedule gg(3)\nend.\n");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  ast::FunctionDeclaration* instance = nullptr;
  // The instance's name is not fixed here, so it is found as the function not called gg. This
  // works only while the source declares no other routine, since a later match would replace an
  // earlier one.
  for (auto* function : collectFunctionDeclarations(unit.Root())) {
    if (function->IdentifierName() != "gg") instance = function;
  }
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->IsScheduleBound());
  EXPECT_TRUE(instance->Symbol()->Content().TouchesShared);
  // The emit in the generator's body is what may suspend, while the touch comes from its write of
  // g.
  EXPECT_TRUE(instance->Symbol()->Content().MaySuspend);
  staticAnalysis analysis = unit.Analysis(kDeepPass);
  analysis.classifySharedRegions();
  // The source declares no task; the scheduled instance is what makes the unit's declarations
  // sharable.
  EXPECT_EQ(analysis.sharableCells.count(unit.Find("g")), 1U);
}

}  // namespace
}  // namespace vorn::analyzer
