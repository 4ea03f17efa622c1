/*
 * Checks the heap narration on small programs that run through the real front end. Analyze writes
 * a source and returns its tree and token stream, Narrate builds the narration from them with an
 * optional obligation result, and Text and Payload render it as printed lines or as the JSON
 * payload. Expected strings hold exact lines and columns, so any edit to an embedded source moves
 * them. The tests create a ScratchDirectory before they call Analyze, which writes to a relative
 * path. The last test needs no front end and fills in its sites by hand.
 */
#include "vorn/compiler/memory_narration.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vorn/ast/expressions.h"
#include "vorn/ast/walk.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/source_analysis.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// The front end's tree and token stream of one source.
struct analyzed {
  // Unit is a plain pointer reached through Analysis, so the shared pointer has to be kept for as
  // long as the unit or its tree is used.
  std::shared_ptr<SourceAnalysis> Analysis;
  const CompilationUnit* Unit = nullptr;

  std::vector<ast::AllocationExpression*> Allocations() const {
    std::vector<ast::AllocationExpression*> found;
    // The first callback answers false for each node and so holds nothing back; allocations nested
    // in procedure bodies are reached too.
    ast::ForEachPreOrder(Unit->AbstractSyntax, [](ast::Node*) { return false; }, [&](ast::Node* node) {
      if (node->Kind() == ast::NodeKind::AllocationExpression) {
        found.push_back(static_cast<ast::AllocationExpression*>(node));
      }
    });
    return found;
  }
  // A null result stands for a unit without obligation analysis, and each allocation is then
  // narrated with class manual.
  memoryNarration Narrate(const obligation::Result* result) const {
    return newMemoryNarration(Unit->AbstractSyntax, Unit->TokenStream.get(), result);
  }
};

analyzed Analyze(const std::string& source) {
  // The file name is the same for each source, so a second call in one directory overwrites the
  // first.
  WriteFile("p.vorn", source);
  auto made = AnalyzeSource("p.vorn", std::filesystem::absolute("p.vorn").string(), "out", "", "",
                            ostel::platform::HostPlatform().first);
  EXPECT_TRUE(made.Ok());
  analyzed result;
  result.Analysis = made.Value();
  result.Unit = result.Analysis->Unit->CompilationUnits.front().get();
  EXPECT_NE(result.Unit->AbstractSyntax, nullptr);
  return result;
}

// Format 1 is the printed form; the check on the returned error keeps a failed write from passing
// as a short text.
std::string Text(const memoryNarration& narration) {
  std::ostringstream out;
  EXPECT_EQ(narration.Export(1, out), nullptr);
  return out.str();
}

// Parses the export document again and returns its payload alone, so the expectations do not
// depend on the rest of the document. The dump has no spaces between tokens, and the searched
// fragments are written the same way.
std::string Payload(const memoryNarration& narration) {
  std::ostringstream out;
  EXPECT_EQ(narration.Export(0, out), nullptr);
  auto document = ostel::support::Json::parse(out.str());
  return document["payload"].dump();
}

const std::string kOwners =
    "program owners;\n"                                  // 1
    "type Cell = record item : int64; end;\n"            // 2
    "var c : pointer Cell;\n"                            // 3
    "    n : pointer int64;\n"                           // 4
    "procedure outer();\n"                               // 5
    "  procedure inner();\n"                             // 6
    "  var p : pointer Cell;\n"                          // 7
    "  begin\n"                                          // 8
    "    p := new Cell until outer\n"                    // 9
    "  end;\n"                                           // 10
    "begin\n"                                            // 11
    "  inner()\n"                                        // 12
    "end;\n"                                             // 13
    "procedure f();\n"                                   // 14
    "var p : pointer Cell;\n"                            // 15
    "begin\n"                                            // 16
    "  p := new Cell;\n"                                 // 17
    "  defer dispose p\n"                                // 18
    "end;\n"                                             // 19
    "begin\n"                                            // 20
    "  c := new Cell until program;\n"                   // 21
    "  n := new int64;\n"                                // 22
    "  dispose n;\n"                                     // 23
    "  f()\n"                                            // 24
    "end.\n";                                            // 25

TEST(MemoryNarration, OwnersPlugInsAndPositionsWithoutAnObligationResult) {
  ScratchDirectory scratch;
  auto unit = Analyze(kOwners);
  EXPECT_EQ(Text(unit.Narrate(nullptr)),
            "allocation line 9 column 10 in 'inner': new Cell (8 bytes), owner 'outer', class manual, plug-in region\n"
            "allocation line 17 column 8 in 'f': new Cell (8 bytes), owner 'f', class manual, plug-in hosted-malloc\n"
            "defer line 18 column 3 in 'f': cleanup runs on the exits of 'f'\n"
            "dispose line 18 column 9 in 'f'\n"
            "allocation line 21 column 8 in 'program body': new Cell (8 bytes), owner 'program', class manual, "
            "plug-in region\n"
            "allocation line 22 column 8 in 'program body': new int64 (8 bytes), owner 'program body', class manual, "
            "plug-in hosted-malloc\n"
            "dispose line 23 column 3 in 'program body'\n");
  const std::string payload = Payload(unit.Narrate(nullptr));
  EXPECT_NE(payload.find(R"({"kind":"dispose","token_stream_index":)"), std::string::npos) << payload;
  // The closing brace right after the function shows that a dispose carries no owner, class or
  // plug-in key.
  EXPECT_NE(payload.find(R"("line":23,"column":3,"function":"program body"})"), std::string::npos) << payload;
  // Here the object ends at the plug-in: with neither a reason nor absorbed fields, both keys are
  // left out instead of being written empty.
  EXPECT_NE(payload.find(R"("function":"program body","cell_type":"int64","byte_size":8,"owner":"program body",)"
                         R"("lifetime_class":"manual","plug_in":"hosted-malloc"})"),
            std::string::npos)
      << payload;
  EXPECT_EQ(payload.find("reason"), std::string::npos) << payload;
}

TEST(MemoryNarration, ClassesReasonsAndAbsorbedFieldsComeFromTheObligationResult) {
  ScratchDirectory scratch;
  auto unit = Analyze(kOwners);
  auto allocations = unit.Allocations();
  // The indexes used below depend on this count, so the test stops here if it differs.
  ASSERT_EQ(allocations.size(), 4u);
  obligation::Result result;
  // Out of token order, with a second site on one token that must not be read.
  obligation::Site unverified;
  unverified.TokenStreamIndex = allocations[1]->Index();
  unverified.Class = obligation::LifetimeClass::ManualUnverified;
  unverified.Reason = "the pointer escapes";
  obligation::Site bound;
  bound.TokenStreamIndex = allocations[2]->Index();
  bound.Class = obligation::LifetimeClass::OwnerBound;
  // Of each pair only the name is narrated, which gives "a, b" in the text and ["a","b"] in the
  // JSON.
  bound.AbsorbedFields = {{"a", 0}, {"b", 8}};
  // A copy on the same token as bound, with another class. It stands after bound in the list, so
  // the lookup has to keep the first of equal tokens and narrate owner-bound, not the class set
  // here.
  obligation::Site shadow = bound;
  shadow.Class = obligation::LifetimeClass::Transferred;
  result.Sites = {unverified, bound, shadow};
  const std::string text = Text(unit.Narrate(&result));
  EXPECT_NE(text.find("owner 'f', class manual-unverified (the pointer escapes), plug-in hosted-malloc\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("owner 'program', class owner-bound, plug-in region\n"
                      "  owner-bound container absorbs owning fields: a, b\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("owner 'outer', class manual, plug-in region\n"), std::string::npos) << text;
  const std::string payload = Payload(unit.Narrate(&result));
  EXPECT_NE(payload.find(R"("lifetime_class":"owner-bound","plug_in":"region","absorbed_fields":["a","b"]})"),
            std::string::npos)
      << payload;
}

TEST(MemoryNarration, TemplatesAreLeftOutAndPositionsNeedATokenStream) {
  ScratchDirectory scratch;
  auto unit = Analyze(
      "program generic;\n"
      "gen T is numeric;\n"
      "var p : pointer int32;\n"
      "function make(x : T) : pointer int32;\n"
      "begin\n"
      "  make := new int32\n"
      "end;\n"
      "begin\n"
      "  p := make(1);\n"
      "  dispose p\n"
      "end.\n");
  const std::string text = Text(unit.Narrate(nullptr));
  // Only the instance is narrated, under its own name.
  EXPECT_EQ(text,
            "allocation line 6 column 11 in 'make__int32': new int32 (4 bytes), owner 'make__int32', class manual, "
            "plug-in hosted-malloc\n"
            "dispose line 10 column 3 in 'program body'\n");

  // Without a token stream every position reads 0.
  auto allocations = unit.Allocations();
  ASSERT_FALSE(allocations.empty());
  memoryNarration bare;
  // Called directly on the allocation node, so the walk starts below any template and exactly one
  // site results.
  bare.collectSites(allocations.front(), nullptr, nullptr);
  ASSERT_EQ(bare.Sites.size(), 1u);
  EXPECT_EQ(bare.Sites[0].Line, 0);
  EXPECT_EQ(bare.Sites[0].Column, 0);
}

TEST(MemoryNarration, AnUntypedOperandHasNoCellType) {
  ScratchDirectory scratch;
  // The analysis stops at the unknown type and leaves the operand untyped.
  auto unit = Analyze(
      "program untyped;\n"
      "var n : pointer int64;\n"
      "begin\n"
      "  n := new Nowhere\n"
      "end.\n");
  const auto narration = unit.Narrate(nullptr);
  // The two forms treat a missing type differently: the text prints a question mark and 0 bytes,
  // while the JSON drops both keys.
  EXPECT_EQ(Text(narration),
            "allocation line 4 column 8 in 'program body': new ? (0 bytes), owner 'program body', class manual, "
            "plug-in hosted-malloc\n");
  EXPECT_EQ(Payload(narration).find("cell_type"), std::string::npos) << Payload(narration);
  EXPECT_EQ(Payload(narration).find("byte_size"), std::string::npos) << Payload(narration);
}

TEST(MemoryNarration, EmptyNarrationsAndUnknownFormats) {
  ScratchDirectory scratch;
  auto unit = Analyze("program empty;\nbegin\nend.\n");
  const auto narration = unit.Narrate(nullptr);
  // The sites key stays even when the list is empty, so a reader of the export can rely on finding
  // an array.
  EXPECT_EQ(Payload(narration), R"({"sites":[]})");
  EXPECT_EQ(Text(narration), "");
  std::ostringstream out;
  const auto err = narration.Export(2, out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(ostel::support::TextOf(err), "unknown export format '2'");
  // An unknown format is refused before anything reaches the stream.
  EXPECT_EQ(out.str(), "");
}

TEST(MemoryNarration, PrintStopsAtTheFirstWriteError) {
  memoryNarration narration;
  narration.Sites.resize(2);
  narration.Sites[0].Kind = narration.Sites[1].Kind = "dispose";
  std::ostringstream out;
  // With the stream already bad, the first write fails and Print has to return that error.
  out.setstate(std::ios::badbit);
  EXPECT_NE(narration.Print(out), nullptr);
}

}  // namespace
}  // namespace vorn::compiler
