/*
 * Pins the numbering of interned definitions, including one made inside another, and the exact
 * text of a written document.
 */
#include "ostel/export/export.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostel::exporting {
namespace {

TEST(ReferenceTable, InternsOnceAndNumbersNestedDefinitions) {
  ReferenceTable table;
  EXPECT_EQ(table.Intern("a", [](const std::string& id) { return Json{{"id", id}}; }), "0");
  EXPECT_EQ(table.Intern("b", [&](const std::string& id) {
              // A nested definition made while "b" is being built takes the next id.
              std::string inner = table.Intern("c", [](const std::string& id2) { return Json{{"id", id2}}; });
              EXPECT_EQ(inner, "2");
              return Json{{"id", id}, {"inner", Ref(inner)}};
            }),
            "1");
  // A repeated key must return its stored id without running the maker, so this maker fails the
  // test if it is called.
  EXPECT_EQ(table.Intern("a", [](const std::string&) -> Json { ADD_FAILURE(); return nullptr; }), "0");
  ASSERT_EQ(table.Definitions().size(), 3u);
  // Ids double as positions in the definitions: "b" stays at 1 although "c" was finished before
  // it.
  EXPECT_EQ(table.Definitions()[1]["inner"]["$ref"], "2");
  EXPECT_EQ(table.Definitions()[2]["id"], "2");
}

TEST(Encoder, WritesDocumentPlainly) {
  std::ostringstream out;
  ReferenceTable table;
  Encoder encoder(out, table);
  EXPECT_EQ(encoder.Emit(Json{{"text", "<"}}), nullptr);
  EXPECT_EQ(out.str(), "{\n  \"definitions\": [],\n  \"payload\": {\n    \"text\": \"<\"\n  }\n}\n");
}

}  // namespace
}  // namespace ostel::exporting
