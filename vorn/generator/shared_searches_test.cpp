#include <gtest/gtest.h>

#include <vector>

#include "vorn/ast/ast.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

// The answers every use of the tree gives, asked in tree order.
std::vector<ast::Declaration*> AnswersOf(const std::vector<ast::IdentifierUse*>& uses) {
  std::vector<ast::Declaration*> answers;
  answers.reserve(uses.size());
  for (ast::IdentifierUse* use : uses) answers.push_back(use->Declaration());
  return answers;
}

TEST(SharedSearches, UsesUnderOneScopeOwnerShareASearchWithTheAnswersOfTheirOwn) {
  // A local that hides a global, a function's name as its result and as a call of itself in its
  // own body, a nested routine reading the outer local, and the same names in the main body.
  testing::Analyzed a("program p;\n"
             "var n, m : int64;\n"
             "function f(x : int64) : int64;\n"
             "var n : int64;\n"
             "  function g() : int64; begin g := n + m end;\n"
             "begin n := x + m; if x > 0 then f := f(x - 1) + g() else f := n end;\n"
             "begin n := f(m); m := n + f(n) end.\n");
  const auto uses = testing::NodesOf<ast::IdentifierUse>(a.Root());
  ASSERT_GT(uses.size(), 20u);
  const std::vector<ast::Declaration*> searched = AnswersOf(uses);
  ast::DeclarationMemo memo;
  memo.ShareSearchesByScopeOwner();
  EXPECT_EQ(AnswersOf(uses), searched);
  // Asked again, every answer comes from what the memo keeps.
  EXPECT_EQ(AnswersOf(uses), searched);
  // The function's name denotes the function in the calls and the result variable in the
  // assignments, though both uses share the owner and the name.
  ast::Declaration* function = nullptr;
  ast::Declaration* result = nullptr;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (uses[i]->IdentifierName() != "f" || searched[i] == nullptr) continue;
    if (searched[i]->Kind() == ast::NodeKind::FunctionDeclaration) function = searched[i];
    if (searched[i]->Kind() == ast::NodeKind::VariableDeclaration) result = searched[i];
  }
  EXPECT_NE(function, nullptr);
  EXPECT_NE(result, nullptr);
}

}  // namespace
}  // namespace vorn::generator
