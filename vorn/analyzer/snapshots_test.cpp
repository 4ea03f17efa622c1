// Borrow snapshots: which lends to read-only views are marked for a copy, and which blocks then
// own a region.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::Parse;
using testing::Unit;

// Declarations only, so that a test can append further procedures or the program body. The arrays
// gd and other are dynamic and gf is static, which is what separates the rows that expect a region
// owner from those that expect just a mark. Only gd and gf are ever written, so other serves as
// the lend that no callee here disturbs.
constexpr const char* kHead =
    "program p;\ntype Nums = array of int64;\n     Four = array[1..4] of int64;\n"
    "var gd, other : Nums;\n    gf : Four;\n"
    "procedure look(const a : Nums);\nbegin\nend;\n"
    "procedure writer(const a : Nums);\nbegin\n  gd[1] := 2\nend;\n"
    "procedure viaWriter(const a : Nums);\nbegin\n  writer(other)\nend;\n"
    "procedure both(const a : Nums, p : pointer Nums);\nbegin\nend;\n"
    "procedure view(const v : array[lo..hi : int64] of int64);\nbegin\nend;\n"
    "procedure viewWrites(const v : array[lo..hi : int64] of int64);\nbegin\n  gf[1] := 2\nend;\n"
    "procedure viewWritable(v : pointer array[lo..hi : int64] of int64);\nbegin\n  gf[1] := 2\nend;\n";

struct snapshotCase {
  // Printed with each failed expectation, to tell which row it came from.
  const char* name;
  // Becomes the whole body of procedure f, so the marks collected there belong to this one call.
  std::string statement;
  // The snapshot mark of each argument of the statement's call that names a variable.
  std::vector<bool> marks;
  // Whether the calling procedure's body became a region owner.
  bool regionOwner;
};

// The rows follow the branches of borrowSiteNeedsSnapshot. For `writer(gd)` the summary holds a
// write of gd, so the lend is marked; for `writer(other)` the same summary has mode 0 for other,
// and it is not. `viaWriter(gd)` is marked because a summary includes what the callees touch,
// although viaWriter itself assigns nothing.
TEST(BorrowSnapshots, LendsTheCalleeCouldChangeAreCopied) {
  const snapshotCase cases[] = {
      {"a callee that only reads", "look(other)", {false}, false},
      {"a callee whose summary writes the lent global", "writer(gd)", {true}, true},
      {"a callee whose callee writes the lent global", "viaWriter(gd)", {true}, true},
      {"a callee that writes another global", "writer(other)", {false}, false},
      {"another writable pointer parameter that may overlap", "both(other, address gd)", {true}, true},
      {"a conformant lend the callee writes", "viewWrites(gf)", {true}, false},
      {"a conformant lend the callee does not write", "view(gf)", {false}, false},
      {"a writable view", "viewWritable(address gf)", {}, false},
  };
  for (const auto& c : cases) {
    Unit unit = Parse(std::string(kHead) + "procedure f();\nbegin\n  " + c.statement + "\nend;\nbegin\nend.\n");
    ASSERT_THAT(unit.Codes(), ::testing::IsEmpty()) << c.name;
    unit.RunAll();
    // The steps after the deep pass run only while the unit is free of errors. Without this check,
    // a program that was refused would leave its marks unset, and the rows that expect false would
    // pass for the wrong reason.
    ASSERT_THAT(unit.Codes(), ::testing::IsEmpty()) << c.name;
    auto* f = dynamic_cast<ast::FunctionDeclaration*>(unit.Find("f"));
    ASSERT_NE(f, nullptr);
    std::vector<bool> marks;
    (void)ast::Walk(f->Block()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                    [&](ast::Node* node, const ast::WalkArgument&) {
                      // Keeps the uses that are direct arguments of a call. The call's own name
                      // has a statement as parent, and the variable in `address gd` hangs below a
                      // memory operation, so `both(other, address gd)` yields one mark and
                      // `viewWritable(address gf)` yields none.
                      if (node->Kind() != ast::NodeKind::IdentifierUse || node->Parent() == nullptr ||
                          node->Parent()->Kind() != ast::NodeKind::IdentifierUse) {
                        return;
                      }
                      marks.push_back(static_cast<ast::IdentifierUse*>(node)->BorrowSnapshotDemanded());
                    });
    EXPECT_EQ(marks, c.marks) << c.name;
    // A mark alone does not make an owner: `viewWrites(gf)` is marked, but its view is conformant,
    // and only a snapshot of a dynamic array asks for a region.
    EXPECT_EQ(f->Block()->IsRegionOwner(), c.regionOwner) << c.name;
  }
}

// The lend is the one that makes f an owner in the table above, now made from the root block,
// which the region mark leaves out. The snapshot mark must still be set, so the two results are
// checked separately.
TEST(BorrowSnapshots, TheProgramBodyNeverOwnsARegion) {
  Unit unit = Parse(std::string(kHead) + "begin\n  writer(gd)\nend.\n");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  EXPECT_FALSE(unit.Root()->IsRegionOwner());
  // Starts false, so the test also fails if the walk never meets gd.
  bool marked = false;
  (void)ast::Walk(unit.Root()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                  [&](ast::Node* node, const ast::WalkArgument&) {
                    if (node->Kind() == ast::NodeKind::IdentifierUse &&
                        static_cast<ast::IdentifierUse*>(node)->IdentifierName() == "gd") {
                      marked = static_cast<ast::IdentifierUse*>(node)->BorrowSnapshotDemanded();
                    }
                  });
  EXPECT_TRUE(marked);
}

// The call `lend(n)` requests an instance with T bound to int64. The lend of gd sits in the body
// cloned for that instance, so this shows that borrow sites found in clones reach the
// classification.
TEST(BorrowSnapshots, LendsInsideAGenericInstanceAreClassified) {
  Unit unit = Parse(
      "program p;\ngen T is equality;\ntype Nums = array of int64;\nvar gd : Nums;\n    n : int64;\n"
      "procedure writer(const a : Nums);\nbegin\n  gd[1] := 2\nend;\n"
      "procedure lend(x : T);\nbegin\n  writer(gd)\nend;\nbegin\n  lend(n)\nend.\n");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  std::vector<bool> marks;
  for (auto* declaration : unit.Root()->DeclarationScope()->Declarations()) {
    // The template keeps the plain name lend and is left out; an instance is recognised below by a
    // longer name that starts with it.
    if (declaration->Kind() != ast::NodeKind::FunctionDeclaration || declaration->IdentifierName() == "lend") continue;
    auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
    if (function->IdentifierName().rfind("lend", 0) != 0 || function->Block() == nullptr) continue;
    (void)ast::Walk(function->Block()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                    [&](ast::Node* node, const ast::WalkArgument&) {
                      if (node->Kind() == ast::NodeKind::IdentifierUse &&
                          static_cast<ast::IdentifierUse*>(node)->IdentifierName() == "gd") {
                        marks.push_back(static_cast<ast::IdentifierUse*>(node)->BorrowSnapshotDemanded());
                      }
                    });
  }
  // Exactly one element is wanted, so a missing instance or a second one fails here as well as a
  // wrong mark.
  EXPECT_THAT(marks, ::testing::ElementsAre(true));
}

// The callback cb writes gf and nothing writes calm, so the pair shows whether a C crossing is
// judged by the lent variable. The imported routines have no body in the unit and are judged by
// the flags on their types, while viaC has a summary that takes the crossing over from its call of
// crossC.
TEST(BorrowSnapshots, ImportedCalleesAndCallbacks) {
  Unit unit = Parse(
      "program p;\nimp crossC, shared, quiet : ext;\ntype Four = array[1..4] of int64;\nvar gf, calm : Four;\n"
      "callback cb(x : int32) : int32;\nbegin\n  gf[1] := 2;\n  cb := x\nend;\n"
      "procedure viaC(const v : array[lo..hi : int64] of int64);\nbegin\n  crossC(calm)\nend;\n"
      "procedure f();\nbegin\n  crossC(gf);\n  crossC(calm);\n  shared(calm);\n  quiet(gf);\n  viaC(gf);\n"
      "  viaC(calm)\nend;\nbegin\nend.\n");
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  auto* types = unit.registry->TypeRegistry();
  const ostel::typesystem::FunctionParameter span{types->ConformantArrayType(types->BuiltInDataType("int64")),
                                                  ostel::typesystem::ParameterPassingMode::ByConstantValue};
  // The imported routines are published before RunAll, so that the passes can resolve the names of
  // the import line. The routine quiet carries neither flag, which is why even gf is lent to it
  // without a copy.
  testing::PublishImportedProcedures(unit, "ext", {&span},
                                     {{"crossC", true, false}, {"shared", false, true}, {"quiet", false, false}});
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  auto* f = dynamic_cast<ast::FunctionDeclaration*>(unit.Find("f"));
  ASSERT_NE(f, nullptr);
  std::vector<bool> marks;
  (void)ast::Walk(f->Block()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                  [&](ast::Node* node, const ast::WalkArgument&) {
                    // Only the body of f is walked, so the lend inside viaC adds no mark.
                    // Pre-order keeps the six marks in the order of the calls.
                    if (node->Kind() == ast::NodeKind::IdentifierUse && node->Parent() != nullptr &&
                        node->Parent()->Kind() == ast::NodeKind::IdentifierUse) {
                      marks.push_back(static_cast<ast::IdentifierUse*>(node)->BorrowSnapshotDemanded());
                    }
                  });
  // Across the C boundary only the variable a callback writes; shared state always; a callee whose
  // summary crosses the boundary like the boundary itself.
  EXPECT_THAT(marks, ::testing::ElementsAre(true, false, true, false, true, false));
}

// Both uses are built by hand and have no declaration, so the query answers true at its first
// check. It never reaches the viewed type, which is why a null one can be passed.
TEST(BorrowSnapshots, ACallWithoutAKnownCalleeAlwaysNeedsOne) {
  Unit unit = Parse("program p;\nbegin\nend.\n");
  auto analysis = unit.Analysis(kDeepPass);
  auto* call = ast::newIdentifierUse(*unit.arena, "unknown", ast::IdentifierKind::Procedure, ast::UsageMode::Execute,
                                     {}, ast::LiteralSign::NoSign, 1);
  auto* inner = ast::newIdentifierUse(*unit.arena, "d", ast::IdentifierKind::Variable, ast::UsageMode::Read, {},
                                      ast::LiteralSign::NoSign, 2);
  EXPECT_TRUE(
      analysis.borrowSiteNeedsSnapshot({staticAnalysis::borrowSiteKind::DynamicArray, call, inner, nullptr, 0}));
}

}  // namespace
}  // namespace vorn::analyzer
