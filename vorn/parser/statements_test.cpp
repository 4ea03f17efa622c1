// Statements: their trees, their diagnostics and the recovery inside statement lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/parser/testing_test.h"

namespace vorn::parser {
namespace {

using testing::Parsed;
using testing::ParseStatements;
using testing::ParseText;
using testing::Show;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds short statement texts through ParseStatements, which wraps them in a minimal program, and
// compares the diagnostic codes and the tree with what is expected. Two tables of rows go through
// the same loop: one of clean texts with no codes, one of faulty texts with their codes and the
// tree that is still built. The other tests cast nodes to their concrete classes, because Show
// prints only the kind and the children and leaves out properties such as the consumption kind,
// loop names and marks.
struct StatementCase {
  std::string statements;
  std::string picture;  // of the program's body
  // The whole list is compared, so both the order and the repeats of the codes matter; an empty
  // list demands a parse without diagnostics.
  std::vector<int> codes;
};

// A row pins only what Show prints. "leave outer when d" shows just d, and a concurrent or tape
// block looks like a plain compound statement, so those properties need tests of their own.
TEST(Statements, Trees) {
  // Several rows come in pairs to fix how a word is read by its context: "next" alone is a
  // statement but "next := 1" assigns to a name, and "emit x" is an emit statement while "emit(x)"
  // in a program body is a call. The second semicolon in ";;" adds no node.
  const StatementCase cases[] = {
      {"", "compound statement[]", {}},
      {"x := 1; y := 2", "compound statement[assignment[x 1] assignment[y 2]]", {}},
      {"x := 1;; y := 2", "compound statement[assignment[x 1] assignment[y 2]]", {}},
      {"value p := 1", "compound statement[assignment[dereference[p] 1]]", {}},
      {"a.b[i] := 1", "compound statement[assignment[index[field[a .b] index payload[i]] 1]]", {}},
      {"io.write(1, 2)", "compound statement[call statement[io.write(1 2)]]", {}},
      {"if c then x := 1 else x := 2",
       "compound statement[if statement[c assignment[x 1] assignment[x 2]]]",
       {}},
      {"while c do x := 1", "compound statement[while statement[c assignment[x 1]]]", {}},
      {"for i := 1 to n do f(i)", "compound statement[for statement[i 1 n call statement[f(i)]]]", {}},
      {"for e in list do f(e)", "compound statement[for-in statement[e list call statement[f(e)]]]", {}},
      {"repeat x := 1; y := 2 until c",
       "compound statement[repeat statement[compound statement[assignment[x 1] assignment[y 2]] c]]",
       {}},
      {"case x of 1, 2: f(); 3..4: g() else h() end",
       "compound statement[case statement[x case element[1 2 call statement[f()]] case element[3 4 call "
       "statement[g()]] call statement[h()]]]",
       {}},
      {"outer: while c do leave outer when d",
       "compound statement[while statement[c leave statement[d]]]",
       {}},
      {"next", "compound statement[next statement[]]", {}},
      {"next := 1", "compound statement[assignment[next 1]]", {}},
      {"defer until program dispose p", "compound statement[defer[dispose[p]]]", {}},
      {"fail e", "compound statement[fail statement[e]]", {}},
      {"emit x", "compound statement[emit statement[x]]", {}},
      {"emit(x)", "compound statement[call statement[emit(x)]]", {}},
      {"schedule w(a) into s", "compound statement[start statement[w(a) s]]", {}},
      {"s := schedule w(a) buffer 8", "compound statement[assignment[s w(a)]]", {}},
      {"select on x in s do f(x); on timeout 5 do g() end",
       "compound statement[select statement[x s call statement[f(x)] 5 call statement[g()]]]",
       {}},
      {"begin var t : integer; t := 1 end", "compound statement[compound statement[assignment[t 1]]]", {}},
      {"concurrent f(); g() on fail continue end",
       "compound statement[compound statement[call statement[f()] call statement[g()]]]",
       {}},
      {"tape y := f(x) end", "compound statement[compound statement[assignment[y f(x)]]]", {}},
      {"synchronized x := 1", "compound statement[assignment[x 1]]", {}},
  };
  // The checks in the loop are EXPECT, so a failing row does not hide the rows after it, and the
  // streamed source text tells which row failed.
  for (const auto& c : cases) {
    Parsed p = ParseStatements(c.statements);
    EXPECT_EQ(p.Codes(), c.codes) << c.statements;
    // Show gives "-" for a null body, so a parse without a tree fails the comparison instead of
    // crashing here.
    EXPECT_EQ(Show(p.Body()), c.picture) << c.statements;
  }
}

// Recovery is judged by both the codes and the tree: a lone mistake should yield few reports and
// lose as little of the source as possible.
TEST(Statements, Recovery) {
  // What survives differs by row. "for i = 1 to n" keeps the complete loop after one report,
  // "repeat until c" gets an empty compound statement as its body, while "x = 1" yields three
  // codes and no statement.
  const StatementCase cases[] = {
      // Both assignments are kept; the missing semicolon is reported once.
      {"x := 1 y := 2", "compound statement[assignment[x 1] assignment[y 2]]", {2015}},
      {"if c then x := 1; else x := 2",
       "compound statement[if statement[c assignment[x 1] assignment[x 2]]]",
       {2027}},
      {"case x of 1: f(); else g() end",
       "compound statement[case statement[x case element[1 call statement[f()]] call statement[g()]]]",
       {2027}},
      {"repeat until c", "compound statement[repeat statement[compound statement[] c]]", {2017}},
      {"for i = 1 to n do f(i)", "compound statement[for statement[i 1 n call statement[f(i)]]]", {2047}},
      {"for value i := 1 to n do f(i)", "compound statement[for statement[i 1 n call statement[f(i)]]]", {2065}},
      {"x = 1", "compound statement[]", {2037, 2013, 2035}},
      {"defer ;", "compound statement[]", {2017}},
      {"outer: begin end", "compound statement[compound statement[]]", {2045}},
      {"synchronized dispose", "compound statement[]", {2035, 2057}},
      {")", "compound statement[]", {2036}},
      {"if c x := 1", "compound statement[if statement[c assignment[x 1] compound statement[]]]", {2022}},
      {"while c x := 1", "compound statement[while statement[c assignment[x 1]]]", {2023}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseStatements(c.statements);
    EXPECT_EQ(p.Codes(), c.codes) << c.statements;
    EXPECT_EQ(Show(p.Body()), c.picture) << c.statements;
  }
}

// The same text "emit(1)" must become an emit statement in generator g and an ordinary call in
// procedure q, so the enclosing routine decides.
TEST(Statements, EmitOnlyInAGeneratorTakesParentheses) {
  // ParseStatements can only fill the program's own body, so this test spells out a full program
  // with two routines.
  Parsed p = ParseText(
      "program p; generator g(): stream of int64; begin emit(1) end; procedure q(); begin emit(1) end; begin end.");
  // This must stop the test on a diagnostic, since bodyOf uses the result of Find directly, and
  // Find returns null for a name that was not declared.
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto bodyOf = [&](const char* name) {
    return Show(static_cast<ast::FunctionDeclaration*>(p.Find(name))->Block()->Statement());
  };
  EXPECT_EQ(bodyOf("g"), "compound statement[emit statement[1]]");
  EXPECT_EQ(bodyOf("q"), "compound statement[call statement[emit(1)]]");
}

TEST(Statements, OnFailSuffixes) {
  // OnlyStatement gives null unless the body holds exactly one statement, so a suffix wrongly
  // split off as a second statement shows up as null.
  auto first = [](const Parsed& p) { return testing::OnlyStatement(p); };
  {
    Parsed p = ParseStatements("f() on fail use 0");
    ASSERT_THAT(p.Codes(), IsEmpty());
    auto* call = static_cast<ast::CallStatement*>(first(p));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->Consumption(), ast::ConsumptionKind::ConsumptionUse);
  }
  {
    Parsed p = ParseStatements("x := f() on fail continue");
    // "continue" on an assignment is reported, yet the node stays in the tree and still records
    // the kind that was written.
    EXPECT_THAT(p.Codes(), ElementsAre(2055));
    auto* assignment = static_cast<ast::AssignmentStatement*>(first(p));
    ASSERT_NE(assignment, nullptr);
    EXPECT_EQ(assignment->Consumption(), ast::ConsumptionKind::ConsumptionContinue);
  }
  {
    Parsed p = ParseStatements("x := f() on fail use 7");
    ASSERT_THAT(p.Codes(), IsEmpty());
    auto* assignment = static_cast<ast::AssignmentStatement*>(first(p));
    // "use" is accepted on an assignment, and its value is kept as the default expression, apart
    // from the assigned call.
    EXPECT_EQ(Show(assignment->DefaultExpression()), "7");
  }
  {
    Parsed p = ParseStatements("f() on fail e do g(e)");
    ASSERT_THAT(p.Codes(), IsEmpty());
    auto* call = static_cast<ast::CallStatement*>(first(p));
    EXPECT_EQ(call->Consumption(), ast::ConsumptionKind::ConsumptionHandler);
    // The name after "fail" and the statement after "do" are stored separately; the handler can
    // use the name, as g(e) does here.
    EXPECT_EQ(Show(call->HandlerBinding()), "e");
    EXPECT_EQ(Show(call->HandlerStatement()), "call statement[g(e)]");
  }
  {
    Parsed p = ParseStatements("for e in s do begin end on fail use 1");
    // A for-in loop does not take the "use" suffix; only the code is checked, not the tree.
    EXPECT_THAT(p.Codes(), ElementsAre(2063));
  }
  {
    Parsed p = ParseStatements("select on x in s do f(x) end on fail e do g()");
    ASSERT_THAT(p.Codes(), IsEmpty());
    auto* select = static_cast<ast::SelectStatement*>(first(p));
    EXPECT_EQ(select->Consumption(), ast::ConsumptionKind::ConsumptionHandler);
  }
  {
    // Here the suffix stands before "end" and belongs to the block itself, so it must parse even
    // when no statement comes before it.
    Parsed p = ParseStatements("concurrent on fail continue end");
    ASSERT_THAT(p.Codes(), IsEmpty());
    auto* block = static_cast<ast::CompoundStatement*>(first(p));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->IsConcurrent());
    EXPECT_EQ(block->FailConsumption(), ast::ConsumptionKind::ConsumptionContinue);
    EXPECT_TRUE(block->Statements().empty());
  }
  // Only the first code is fixed for these broken suffixes, which leaves recovery free to report
  // more after it.
  for (const auto& [source, code] : std::vector<std::pair<std::string, int>>{
           {"f() on error leave", 2052}, {"f() on fail do", 2053}, {"f() on fail e do ;", 2054}}) {
    Parsed p = ParseStatements(source);
    // front() on an empty vector is undefined, so the list must be known to hold something first.
    ASSERT_FALSE(p.Codes().empty()) << source;
    EXPECT_EQ(p.Codes().front(), code) << source;
  }
}

TEST(Statements, MarksAndNames) {
  Parsed p = ParseStatements("outer: for i := 1 to 3 do next outer; synchronized x := 1; tape x := 2 end");
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto& statements = static_cast<ast::CompoundStatement*>(p.Body())->Statements();
  // The size is asserted before the elements are indexed below.
  ASSERT_EQ(statements.size(), 3u);
  // The label "outer" ends up as the name of the loop node rather than as a node around it.
  EXPECT_EQ(ast::AsNamedLoop(statements[0])->Name(), "outer");
  EXPECT_TRUE(statements[1]->Synchronized());
  EXPECT_TRUE(static_cast<ast::CompoundStatement*>(statements[2])->IsTapeWindow());
  auto* assignment = static_cast<ast::AssignmentStatement*>(ParseStatements("s := schedule w(a) buffer 8").Body()->Children()[0]);
  EXPECT_TRUE(assignment->ScheduleBound());
}

TEST(Statements, CaseWithoutEndInsideRepeatEnds) {
  // The element loop meets "until", which only the repeat can take: it must leave, not spin.
  Parsed p = ParseStatements("repeat case x of 1: f() until c");
  ASSERT_FALSE(p.Codes().empty());
  // Contains leaves the number and order of other diagnostics open; the main point is that parsing
  // returns at all.
  EXPECT_THAT(p.Codes(), ::testing::Contains(2028));
  // Here "var" follows a finished element and cannot start another one, and the "end." added by
  // ParseStatements comes after it. Again the loop must stop, and some diagnostic must result.
  Parsed trailing = ParseStatements("case x of 1: f(); var");
  EXPECT_FALSE(trailing.Codes().empty());
}

}  // namespace
}  // namespace vorn::parser
