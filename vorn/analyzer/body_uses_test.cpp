#include "vorn/analyzer/body_uses.h"

#include <gtest/gtest.h>

namespace vorn::analyzer {
namespace {

ast::IdentifierUse* Name(ast::NodeArena& arena, const char* name) {
  return ast::newIdentifierUse(arena, name, ast::IdentifierKind::Variable, ast::UsageMode::Read, {},
                               ast::LiteralSign::NoSign, 0);
}

// The lists a step leaves are the ones a fresh walk gives, as long as the body stands still; a
// body changed meanwhile is walked afresh, and a taken entry is gone.
TEST(KeptBodyUsesTest, HandsOnListsOnlyWhileTheBodyStandsStill) {
  ast::NodeArena arena;
  auto* target = Name(arena, "a");
  auto* value = Name(arena, "b");
  auto* assignment = ast::newAssignmentStatement(arena, target, value, 0, 1);
  auto* body = ast::newCompoundStatement(arena, {assignment}, 0, 1);

  keptBodyUses kept;
  const bodyUses& first = kept.Of(body);
  EXPECT_EQ(first.assignments, (std::vector<ast::AssignmentStatement*>{assignment}));
  EXPECT_EQ(first.uses, (std::vector<ast::IdentifierUse*>{target, value}));
  EXPECT_EQ(&kept.Of(body), &first);
  EXPECT_EQ(kept.Take(body).uses, (std::vector<ast::IdentifierUse*>{target, value}));

  (void)kept.Of(body);
  auto* replacement = Name(arena, "c");
  ASSERT_EQ(assignment->ReplaceChild(value, replacement), nullptr);
  EXPECT_EQ(kept.Take(body).uses, (std::vector<ast::IdentifierUse*>{target, replacement}));
  EXPECT_EQ(kept.Of(body).uses, (std::vector<ast::IdentifierUse*>{target, replacement}));

  // Lists put back are handed on while the body stands still, and dropped once it has changed.
  bodyUses taken = kept.Take(body);
  taken.calls.push_back(target);  // a mark that only the kept entry carries
  kept.PutBack(body, taken);
  EXPECT_EQ(kept.Of(body).calls, (std::vector<ast::IdentifierUse*>{target}));
  taken = kept.Take(body);
  ASSERT_EQ(assignment->ReplaceChild(replacement, value), nullptr);
  kept.PutBack(body, taken);
  EXPECT_TRUE(kept.Of(body).calls.empty());
  EXPECT_EQ(kept.Of(body).uses, (std::vector<ast::IdentifierUse*>{target, value}));
}

}  // namespace
}  // namespace vorn::analyzer
