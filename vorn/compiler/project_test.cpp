// The project file: loading, checking and discovery.
#include "vorn/compiler/project.h"

#include <gtest/gtest.h>

#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// Each case overwrites the same file and loads it by its relative name, so the messages show the
// name as given; the missing contract is also reported with its absolute path, since resolve ran
// on it. The invalid JSON case lacks a comma after the list: the parser stops on the key that
// follows, whose closing quote is the 33rd byte.
TEST(Project, RefusedContents) {
  ScratchDirectory scratch;
  const std::string p = "vorn.project";
  struct Case {
    const char* content;
    std::string message;
  } cases[] = {
      {"  \n\t",
       "project file " + p + " is empty — a project states at least one fact (sources, encoding, or contracts)"},
      {R"({"source": ["a.vorn"]})",
       "project file " + p + R"(: unknown key "source" (valid keys: sources, encoding, contracts))"},
      {R"({"sources": "a.vorn"})", "project file " + p + R"(: the "sources" entry must be a list of paths)"},
      {R"({"contracts": [1]})", "project file " + p + R"(: the "contracts" entry must be a list of paths)"},
      {R"({"encoding": 8})", "project file " + p + R"(: the "encoding" entry must be a text value)"},
      {R"(["a.vorn"])", "project file " + p + R"(: the "" entry must be the documented shape)"},
      {R"({"encoding": "UTF-8"})", "project file " + p + R"(: unknown encoding "UTF-8" (valid: utf-32, utf-8))"},
      {R"({"sources": [" "]})", "project file " + p + ": empty source entry"},
      {R"({"contracts": [""]})", "project file " + p + ": empty contract entry"},
      {R"({"contracts": ["lib/c.external"]})", "project file " + p +
                                                   R"(: contract path "lib/c.external" does not exist (looked at )" +
                                                   scratch.Path() + "/lib/c.external)"},
      {R"({"sources": ["a.vorn"] "encoding": "utf-8"})", "project file " + p + " is not valid JSON (byte 33)"},
  };
  for (const auto& c : cases) {
    WriteFile(p, c.content);
    auto loaded = LoadProject(p);
    ASSERT_FALSE(loaded.Ok()) << c.content;
    EXPECT_EQ(loaded.Err()->Text(), c.message) << c.content;
  }
}

TEST(Project, AcceptedContents) {
  ScratchDirectory scratch;
  WriteFile("vorn.project", "{}");
  auto empty = LoadProject("vorn.project");
  // Err() is evaluated only when the assertion fails, because gtest builds the message on that
  // branch alone.
  ASSERT_TRUE(empty.Ok()) << empty.Err()->Text();
  EXPECT_TRUE(empty->Sources.empty());
  EXPECT_EQ(empty->Encoding, "");
  EXPECT_EQ(empty->Directory, scratch.Path());

  WriteFile("lib/c.external", "{}");
  // Keys are folded to lower case, so "ENCODING" sets utf-8 and the later "encoding": null clears
  // it again. The text after the closing brace stays unread because Decode extracts one JSON
  // value.
  WriteFile("vorn.project",
            R"({"Sources": ["a.vorn", "/abs/../b.vorn"], "ENCODING": "utf-8", "contracts": ["lib/c.external"],)"
            "\n"
            R"("encoding": null} trailing text that is never read)");
  auto full = LoadProject(".");
  ASSERT_TRUE(full.Ok()) << full.Err()->Text();
  EXPECT_EQ(full->Encoding, "");
  // "a.vorn" is joined to the project's directory, while the absolute "/abs/../b.vorn" is cleaned
  // to "/b.vorn".
  EXPECT_EQ(full->SourceList(), scratch.Path() + "/a.vorn,/b.vorn");
  EXPECT_EQ(full->ContractList(), scratch.Path() + "/lib/c.external");
  // "./a.vorn" matches since both sides are compared as absolute paths.
  EXPECT_TRUE(full->ContainsSource("./a.vorn"));
  EXPECT_FALSE(full->ContainsSource("c.vorn"));
}

TEST(Project, DirectoriesAndDiscovery) {
  ScratchDirectory scratch;
  std::filesystem::create_directories("named/vorn.project");
  // Here the given path is the directory itself; below, "named" leads to the same one by joining,
  // so both checks in LoadProject give one message.
  auto named = LoadProject("named/vorn.project");
  ASSERT_FALSE(named.Ok());
  EXPECT_EQ(named.Err()->Text(),
            "project file named/vorn.project is a directory where the vorn.project file was expected");
  auto inside = LoadProject("named");
  ASSERT_FALSE(inside.Ok());
  EXPECT_EQ(inside.Err()->Text(),
            "project file named/vorn.project is a directory where the vorn.project file was expected");

  auto missing = LoadProject("nowhere.project");
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Err()->Text(),
            "reading project file nowhere.project: open nowhere.project: no such file or directory");

  // The two encodings tell which file was found: from a/b the nearer one wins, and from a/d, which
  // holds none, the search climbs to a.
  WriteFile("a/vorn.project", R"({"encoding": "utf-32"})");
  WriteFile("a/b/vorn.project", R"({"encoding": "utf-8"})");
  auto nearest = DiscoverProject("a/b/c.vorn");
  ASSERT_TRUE(nearest.Ok());
  ASSERT_TRUE(nearest.Value());
  EXPECT_EQ(nearest.Value()->Encoding, "utf-8");
  EXPECT_EQ(nearest.Value()->Directory, scratch.Path() + "/a/b");
  auto upward = DiscoverProject("a/d/e.vorn");
  ASSERT_TRUE(upward.Ok());
  ASSERT_TRUE(upward.Value());
  EXPECT_EQ(upward.Value()->Encoding, "utf-32");
  auto none = DiscoverProject("x/y.vorn");
  ASSERT_TRUE(none.Ok());
  // DiscoverProject climbs past the scratch directory up to the root, so a project file above it
  // would be found. The loop looks in those directories and, if one has such a file, the last
  // expectation is skipped.
  bool aboveTheScratch = false;
  for (auto at = std::filesystem::path(scratch.Path()).parent_path(); !aboveTheScratch; at = at.parent_path()) {
    aboveTheScratch = testing::Exists((at / "vorn.project").string());
    if (at == at.parent_path()) break;
  }
  if (!aboveTheScratch) EXPECT_FALSE(none.Value());
}

}  // namespace
}  // namespace vorn::compiler
