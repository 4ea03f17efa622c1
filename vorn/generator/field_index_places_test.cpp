#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/field_index_places.h"

namespace vorn::generator {
namespace {

using testing::AnalyzedProgram;

TEST(FieldIndexPlaces, APlaceDecomposesAroundItsOneIndexStep) {
  struct Case {
    const char* place;
    bool found;
    std::size_t before, indexes, after;
  };
  const Case cases[] = {
      {"h.rows[i].t", true, 1, 1, 1},
      {"g[i]", true, 0, 1, 0},
      // Without an index step every field is "after" the (absent) index.
      {"h.inner.n", true, 0, 0, 2},
      // Two index steps are another shape.
      {"g[i][1]", false, 0, 0, 0},
  };
  AnalyzedProgram a(
      "program p;\n"
      "type Trio = array[0..2] of int32; Rec = record n : int64; t : Trio; end; Recs = array[1..2] of Rec;\n"
      "     Inner = record n : int32; end; H = record rows : Recs; inner : Inner; end; G = array[1..3] of Trio;\n"
      "var h : H; g : G; i, x : int32;\n"
      "begin x := h.rows[i].t[0]; x := g[i][0]; x := h.inner.n; x := g[i][1] end.");
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.place);
    ast::Expression* value = a.Value(n);
    // The first two values read an element of the place; their place is the selection below it.
    ast::Expression* place = value;
    if (n == 0 || n == 1) place = static_cast<ast::Expression*>(value->Children()[0]);
    auto decomposed = selectionFieldIndexPlace(place);
    ASSERT_EQ(decomposed.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(decomposed->root->IdentifierName(), std::string(1, c.place[0]));
    EXPECT_EQ(decomposed->before.size(), c.before);
    EXPECT_EQ(decomposed->indexes.size(), c.indexes);
    EXPECT_EQ(decomposed->after.size(), c.after);
    if (c.indexes > 0) EXPECT_NE(decomposed->elementType, nullptr);
  }
}

}  // namespace
}  // namespace vorn::generator
