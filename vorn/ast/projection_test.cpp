/*
 * Tests the export through the public Export call on small trees built in an arena. One test
 * parses the JSON back and checks keys, shared type references and lock chains; the other compares
 * the text picture and checks an unknown format and a broken stream. Each block is set up by
 * prepareBlock and then finishBlock before it is exported.
 */
#include "vorn/ast/projection.h"

#include <gtest/gtest.h>

#include <sstream>

#include "vorn/ast/block.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using ostel::support::Json;
using testing::CodeOf;
using testing::RaisedFailure;

class ExportTest : public ::testing::Test {
 protected:
  ExportTest() : registry(testing::NewRegistry()) {}

  Json Exported(Block* block) {
    std::ostringstream out;
    // EXPECT is used because the fatal ASSERT form needs a function returning void; after a
    // failure the parse below still runs on whatever was written.
    EXPECT_EQ(CodeOf(block->Export(ostel::exporting::kJsonFormat, out)), 0);
    return Json::parse(out.str());
  }

  std::unique_ptr<ostel::typesystem::TypeRegistry> registry;
  NodeArena arena;
};

TEST_F(ExportTest, RecordsAndSharedTypes) {
  auto* body = newCompoundStatement(arena, {}, 0, 0);
  auto* guarded = newCompoundStatement(arena, {}, 0, 0);
  guarded->SetSharedLockChain({{1, true}, {0, false}});
  body->PrependStatements({guarded});
  Block* root = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, root, {}, body, registry.get());

  Json document = Exported(root);
  const Json& payload = document["payload"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // This is the order of the assignments in projectNode, not the alphabetical one, so the Json
  // type has to keep insertion order. A block is neither an expression nor a declaration, hence no
  // "type" key.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "index", "repr", "children"}));
  EXPECT_EQ(payload["kind"], "block");
  EXPECT_EQ(payload["repr"], "block(id=1,depth=0)");
  EXPECT_EQ(payload["index"], 0);

  // "True" and "False" are constants over literals of the one bool type.
  const Json& truth = payload["children"][1];
  const Json& falsity = payload["children"][2];
  ASSERT_EQ(truth["children"].size(), 1u);
  const Json& trueLiteral = truth["children"][0];
  EXPECT_EQ(trueLiteral["kind"], "literal use");
  EXPECT_FALSE(trueLiteral.contains("children"));
  // Equal references show that the type was interned once and not recorded per literal.
  EXPECT_EQ(trueLiteral["type"], falsity["children"][0]["type"]);
  std::string id = trueLiteral["type"]["$ref"];
  EXPECT_EQ(document["definitions"].size(), 3u);  // bool, string and the unknown type of the constants
  // The reference is a number in string form and has to lie below the count of definitions: with
  // three of them, 0 to 2.
  EXPECT_LT(std::stoul(id), document["definitions"].size());

  const Json& statement = payload["children"].back();
  EXPECT_EQ(statement["kind"], "compound statement");
  EXPECT_FALSE(statement.contains("lockChain"));
  EXPECT_FALSE(statement.contains("type"));
  EXPECT_EQ(statement["index"], 0);
  // The first child is the guarded statement prepended to the body; its links keep the order in
  // which they were set.
  EXPECT_EQ(statement["children"][0]["lockChain"],
            Json::parse(R"([{"ownerDepth":1,"write":true},{"ownerDepth":0,"write":false}])"));
}

TEST_F(ExportTest, TextAndUnknownFormats) {
  Block* root = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, root, {}, nullptr, registry.get());
  Block* inner = prepareBlock(arena, root, 1, 2);
  finishBlock(arena, inner, {}, nullptr, registry.get());
  std::ostringstream text;
  ASSERT_EQ(CodeOf(inner->Export(ostel::exporting::kTextFormat, text)), 0);
  // The picture starts at the exported block, so its parent is not drawn. The compound statement
  // appears even though finishBlock was given a null body.
  EXPECT_EQ(text.str(), "+- block(id=2,depth=1)\n   +- compound statement\n");

  std::ostringstream nothing;
  // An unknown format raises, so the code is caught by RaisedFailure and not read from a returned
  // error.
  EXPECT_EQ(RaisedFailure([&] { (void)inner->Export(2, nothing); }), kUnrecognizedExportFormat);
  EXPECT_TRUE(nothing.str().empty());

  std::ostringstream broken;
  // With badbit set beforehand no write can succeed, which forces the error path of the JSON
  // export.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(CodeOf(inner->Export(ostel::exporting::kJsonFormat, broken)), kExportFailed);
}

}  // namespace
}  // namespace vorn::ast
