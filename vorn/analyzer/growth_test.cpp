// Container growth summaries: which arrays each function grows, followed through calls declared
// in either order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::Parse;
using testing::Unit;

// Opens each test program: Append is imported from std, and gd and other share one array type, so
// a routine can grow either. GrowsGd adds the routines and an empty main body behind it.
constexpr const char* kHead =
    "program p;\nimp Append : std;\ntype Nums = array of int64;\nvar gd, other : Nums;\n";

// Whether each named function holds 'gd' among its growth roots.
std::vector<bool> GrowsGd(const std::string& routines, const std::vector<std::string>& names) {
  Unit unit = Parse(std::string(kHead) + routines + "begin\nend.\n");
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty());
  // The intrinsics are published before RunAll, because the import of Append in kHead has to find
  // a published declaration when the analysis visits it.
  testing::PublishIntrinsics(unit, {{"Append", "append"}});
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty());
  const auto growths = computeContainerGrowths(collectFunctionDeclarations(unit.Root()));
  std::vector<bool> answers;
  for (const auto& name : names) {
    auto* function = dynamic_cast<ast::FunctionDeclaration*>(unit.Find(name));
    EXPECT_NE(function, nullptr) << name;
    // An unknown name fails the expectation above but still adds false, so the answers keep the
    // order and length of names.
    auto found = function != nullptr ? growths.find(function) : growths.end();
    answers.push_back(found != growths.end() && found->second.roots.count(unit.Find("gd")) != 0);
  }
  return answers;
}

// Only grow touches gd itself; mid reaches it through one call and top through two. The routine
// apart grows a different array, so its summary must leave gd out.
TEST(ContainerGrowth, RootsTravelFromCalleeToEveryCaller) {
  const std::string grow = "procedure grow();\nbegin\n  Append(address gd, 1)\nend;\n";
  const std::string mid = "procedure mid();\nbegin\n  grow()\nend;\n";
  const std::string top = "procedure top();\nbegin\n  mid()\nend;\n";
  const std::string apart = "procedure apart();\nbegin\n  Append(address other, 1)\nend;\n";
  EXPECT_THAT(GrowsGd(grow + mid + top + apart, {"grow", "mid", "top", "apart"}),
              ::testing::ElementsAre(true, true, true, false));
}

// Assigning the whole array counts as growth of gd even without Append, while a store to gd[1]
// writes an element and adds no root.
TEST(ContainerGrowth, WholeAssignmentsGrowAndElementAssignmentsDoNot) {
  EXPECT_THAT(GrowsGd("procedure whole();\nbegin\n  gd := other\nend;\n"
                      "procedure element();\nbegin\n  gd[1] := 2\nend;\n",
                      {"whole", "element"}),
              ::testing::ElementsAre(true, false));
}

// In copied the address passes from gd to q to r before Append. In either, q may hold other or gd,
// and one possible path to gd is enough for the answer true.
TEST(ContainerGrowth, APointerLocalAndItsCopiesStandForTheArray) {
  EXPECT_THAT(GrowsGd("procedure copied();\nvar q, r : pointer Nums;\nbegin\n  q := address gd;\n  r := q;\n"
                      "  Append(r, 1)\nend;\n"
                      "procedure either(k : bool);\nvar q : pointer Nums;\nbegin\n  q := address other;\n"
                      "  if k then q := address gd;\n  Append(q, 1)\nend;\n",
                      {"copied", "either"}),
              ::testing::ElementsAre(true, true));
}

}  // namespace
}  // namespace vorn::analyzer
