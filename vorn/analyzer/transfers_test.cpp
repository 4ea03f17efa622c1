// Transfers of dying local dynamic arrays: which assignment sources are marked to hand their
// storage over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::Parse;
using testing::Unit;

// Shared declarations put before each case's routines. `gd` serves as the global source and `n` as
// the loop counter, while `V` gives a dynamic vector to set against the plain dynamic array
// `Nums`.
constexpr const char* kHead =
    "program p;\nimp Append, Clear : std;\ntype Nums = array of int64;\n     V = vector of int64;\n"
    "var gd, gb : Nums;\n    n : int64;\n";

struct transferCase {
  const char* name;
  std::string routines;
  // The marks of the assignments whose source is an identifier use of this name, in source order.
  const char* source;
  // One entry per matching assignment, so a missing or extra assignment fails the comparison too.
  std::vector<bool> marks;
};

// Runs the whole analysis on a program made of the head, the routines and an empty main body, then
// reads the marks back from the tree.
std::vector<bool> TransferMarks(const std::string& routines, const std::string& source) {
  Unit unit = Parse(std::string(kHead) + routines + "begin\nend.\n");
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty());
  // This has to precede RunAll: the analysis recognises `Append` and `Clear` by the callee's
  // intrinsic kind, and any other use of `address a` would prevent the transfer.
  testing::PublishIntrinsics(unit, {{"Append", "append"}, {"Clear", "clear"}});
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty());
  std::vector<bool> marks;
  (void)ast::Walk(unit.Root(), ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    if (node->Kind() != ast::NodeKind::AssignmentStatement) return;
    auto* value = static_cast<ast::AssignmentStatement*>(node)->Expression();
    if (value == nullptr || value->Kind() != ast::NodeKind::IdentifierUse) return;
    auto* use = static_cast<ast::IdentifierUse*>(value);
    // Matching goes by spelling across the whole program, so assignments in nested functions are
    // collected as well.
    if (use->IdentifierName() == source) marks.push_back(use->TransferDemanded());
  });
  return marks;
}

TEST(TransferSources, ADyingLocalDynamicArrayIsHandedOver) {
  const std::string locals = "var a, b, c : Nums;\n    q : pointer Nums;\n";
  // Wraps statements in a procedure with the common locals; cases that need parameters, a result,
  // vectors or nesting spell out their routines themselves.
  auto body = [&](const std::string& statements) {
    return "procedure f();\n" + locals + "begin\n  " + statements + "\nend;\n";
  };
  // In "read again after the store", `b := a` stays unmarked because `a` is used at a later
  // position, while `c := a` is the last use and is marked, hence {false, true}.
  const transferCase cases[] = {
      {"assigned away and never used again", body("Append(address a, 1);\n  Clear(address a);\n  b := a"), "a", {true}},
      {"read again after the store", body("b := a;\n  c := a"), "a", {false, true}},
      {"the store inside a loop of the variable's scope",
       body("while n < 3 do begin\n    b := a;\n    n := n + 1\n  end"),
       "a",
       {false}},
      {"the variable declared inside the loop body",
       body("while n < 3 do begin\n    var d : Nums;\n    b := d;\n    n := n + 1\n  end"),
       "d",
       {true}},
      {"the address taken for something else", body("q := address a;\n  b := a"), "a", {false}},
      {"used under a defer", body("defer c := a;\n  b := a"), "a", {false, false}},
      {"the target is the variable itself", body("a := a"), "a", {false}},
      {"a global source", body("b := gd"), "gd", {false}},
      {"a parameter source", "procedure f(a : Nums);\nvar b : Nums;\nbegin\n  b := a\nend;\n", "a", {false}},
      {"the result variable", "function h(): Nums;\nvar b : Nums;\nbegin\n  b := h\nend;\n", "h", {false}},
      {"a dynamic vector", "procedure f();\nvar a, b : V;\nbegin\n  b := a\nend;\n", "a", {false}},
      {"used in a nested function",
       "procedure f();\nvar a, b : Nums;\n  procedure g();\n  var c : Nums;\n  begin\n    c := a\n  end;\n"
       "begin\n  g();\n  b := a\nend;\n",
       "a",
       {false, false}},
  };
  // The case name goes into the failure message because all cases share this one test.
  for (const auto& c : cases) EXPECT_EQ(TransferMarks(c.routines, c.source), c.marks) << c.name;
}

}  // namespace
}  // namespace vorn::analyzer
