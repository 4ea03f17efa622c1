// Documents and their analysis: URIs, the sources, contracts and target of an analysis, the
// conversion of the error report into diagnostics, the single diagnostic of an analysis that did
// not run, the build directory, and what the server keeps of earlier analyses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/token/token.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/project.h"
#include "vorn/compiler/test_support.h"
#include "vorn/lsp/server.h"
#include "vorn/lsp/session_test.h"
#include "vorn/scanner/scanner.h"

namespace vorn::lsp {
namespace {

using compiler::testing::ScratchDirectory;
using compiler::testing::WriteFile;
using testing::Connection;
using testing::DocumentParams;
using testing::Notification;
using testing::OpenParams;
using testing::Parsed;
using testing::PositionParams;
using testing::Request;

std::string UriOf(const std::string& path) { return "file://" + path; }

// The diagnostics of the one publication the messages caused.
nlohmann::json Published(const std::vector<std::string>& frames) {
  EXPECT_EQ(frames.size(), 1u);
  // EXPECT_EQ does not stop the test, so this guard keeps frames[0] from being read out of an
  // empty vector. The null returned has size 0, which fails a caller's check for one diagnostic.
  if (frames.size() != 1) return nullptr;
  auto message = Parsed(frames[0]);
  EXPECT_EQ(message["method"], "textDocument/publishDiagnostics");
  return message["params"]["diagnostics"];
}

// Lines and characters count from zero, and the end character is the one after the last.
nlohmann::json Range(int startLine, int startCharacter, int endLine, int endCharacter) {
  return {{"start", {{"line", startLine}, {"character", startCharacter}}},
          {"end", {{"line", endLine}, {"character", endCharacter}}}};
}

TEST(Documents, FileUrisNameTheirDecodedPath) {
  struct uriCase {
    const char* uri;
    const char* path;  // none: refused
  };
  const uriCase cases[] = {
      {"file:///src/a.vorn", "/src/a.vorn"},
      {"file://host/x.vorn?q#f", "/x.vorn"},
      {"file:///my%20dir/a.vorn", "/my dir/a.vorn"},
      {"FILE:///a.vorn", "/a.vorn"},
      {"file:/a.vorn", "/a.vorn"},
      {"untitled:1", nullptr},
      {"file://", nullptr},
      {"file:a.vorn", nullptr},
      {"file:///src/a%00b.vorn", nullptr},
      {"file:///a%zz.vorn", nullptr},
      {":a.vorn", nullptr},
      {"/a.vorn", nullptr},
      {"file:///a\x01.vorn", nullptr},
  };
  // The prepared error would be published if a refused URI ever reached the analysis, and the
  // recorded inputs would show the call.
  testing::PreparedAnalysis analysis(ostel::support::NewError("never asked"));
  Connection connection(&analysis);
  for (const auto& c : cases) {
    auto path = pathFromUri(c.uri);
    if (c.path != nullptr) {
      ASSERT_TRUE(path.Ok()) << c.uri << ": " << path.Err()->Text();
      EXPECT_EQ(path.Value(), c.path) << c.uri;
      continue;
    }
    EXPECT_FALSE(path.Ok()) << c.uri;
    // Nothing is published for such a document, and the connection goes on.
    EXPECT_TRUE(connection.Send(Notification("textDocument/didOpen", OpenParams(c.uri, ""))).empty()) << c.uri;
    EXPECT_FALSE(connection.last) << c.uri;
  }
  // Accepted URIs skip the sending part of the loop, so one input here would mean that a refused
  // document was analysed.
  EXPECT_TRUE(analysis.inputs.empty());
}

TEST(Documents, TheProjectAroundAFileChoosesItsSourcesContractsAndEncoding) {
  ScratchDirectory scratch;
  const std::string root = scratch.Path();
  // The names are relative and land in the scratch directory, as the expected paths under root
  // show, so that directory has to exist first.
  WriteFile("lib/c.external", "{}");
  WriteFile("vorn.project", R"({"sources": ["a.vorn", "b.vorn"], "encoding": "utf-8", "contracts": ["lib/c.external"]})");
  // A second project in a nested directory, with neither encoding nor contracts, shows that the
  // nearer project governs and inherits nothing from the outer one.
  WriteFile("plain/vorn.project", R"({"sources": ["x.vorn"]})");

  auto listed = analysisConfiguration(root + "/b.vorn");
  ASSERT_TRUE(listed.Ok()) << listed.Err()->Text();
  // Sources come back as one comma-separated text in the project's order, each name resolved
  // against the project's directory. The order doesn't depend on which of them was opened.
  EXPECT_EQ(listed->Sources, root + "/a.vorn," + root + "/b.vorn");
  EXPECT_EQ(listed->Contracts, root + "/lib/c.external");
  EXPECT_EQ(listed->Platform.StringEncoding, ostel::platform::StringEncoding::Utf8);

  auto unlisted = analysisConfiguration(root + "/other.vorn");
  ASSERT_TRUE(unlisted.Ok()) << unlisted.Err()->Text();
  // The project doesn't list this file, so it is its own only source, while the contracts still
  // apply.
  EXPECT_EQ(unlisted->Sources, root + "/other.vorn");
  EXPECT_EQ(unlisted->Contracts, root + "/lib/c.external");

  auto plain = analysisConfiguration(root + "/plain/x.vorn");
  ASSERT_TRUE(plain.Ok()) << plain.Err()->Text();
  EXPECT_EQ(plain->Platform.StringEncoding, ostel::platform::StringEncoding::Utf32);
  EXPECT_EQ(plain->Contracts, "");
  EXPECT_EQ(plain->Platform.OperatingSystem, ostel::platform::OperatingSystem::Linux);
}

// An analysis whose report holds the given findings, each at the first token of a scanned text.
struct preparedReport {
  // Findings refer to their token by its index in this stream, so it is kept alongside the
  // analysis.
  std::shared_ptr<const ostel::token::TokenStream> tokens;
  std::shared_ptr<SourceAnalysis> analysis = std::make_shared<SourceAnalysis>();

  explicit preparedReport(std::string_view text) {
    // The scanner gets a handler of its own; what it reports about the text stays out of the
    // report under test.
    auto scanner = scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(),
                                       ostel::errors::NewErrorHandler());
    tokens = std::make_shared<const ostel::token::TokenStream>(scanner.Scan(text));
    analysis->ErrorHandler = ostel::errors::NewErrorHandler();
  }
  // The index counts scanned tokens from zero. The message comes from the failure map under code
  // 5001.
  void AddAtToken(ostel::errors::Severity severity, std::int64_t index) {
    static const ostel::errors::FailureMap failures{{5001, "a finding"}};
    analysis->ErrorHandler->AppendError(ostel::token::NewTokenError(ostel::errors::Component::Analyzer, failures,
                                                                    severity, 5001, tokens, index));
  }
};

// Writing the JSON out and parsing it again checks the text a client would receive, and the parsed
// objects compare without regard to key order.
nlohmann::json DiagnosticsOf(const SourceAnalysis& analysis) {
  return nlohmann::json::parse(ostel::support::WriteJson(diagnosticsFromAnalysis(analysis)));
}

TEST(Documents, ReportEntriesBecomeDiagnosticsAtTheirTokens) {
  using ostel::errors::Severity;
  preparedReport warning("abc");
  warning.AddAtToken(Severity::Warning, 0);
  auto list = DiagnosticsOf(*warning.analysis);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], nlohmann::json({{"range", Range(0, 0, 0, 3)},
                                     {"severity", 2},
                                     {"code", "5001"},
                                     {"source", "vorn"},
                                     {"message", "a finding"}}));

  // Two of the five characters lie outside ASCII; the range counts characters, not bytes.
  preparedReport remark("\n\n    h\xc3\xa9ll\xc3\xb6 x");
  remark.AddAtToken(Severity::Remark, 0);
  remark.AddAtToken(Severity::Error, 1);
  remark.AddAtToken(Severity::Fatal, 1);
  list = DiagnosticsOf(*remark.analysis);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["severity"], 3);
  EXPECT_EQ(list[0]["range"], Range(2, 4, 2, 9));
  EXPECT_EQ(list[1]["severity"], 1);
  // The protocol has nothing above error, so Fatal shares the value 1 with Error.
  EXPECT_EQ(list[2]["severity"], 1);

  // Without a token: the entry's own position, or the start of the file.
  preparedReport general("");
  static const ostel::errors::FailureMap failures{{5002, "no place"}};
  general.analysis->ErrorHandler->AppendError(ostel::errors::NewGeneralError(
      ostel::errors::Component::Analyzer, failures, Severity::Error, 5002, nullptr));
  list = DiagnosticsOf(*general.analysis);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["range"], Range(0, 0, 0, 0));
  EXPECT_EQ(list[0]["message"], "no place");

  // No findings must give an empty array rather than null. The temporary report lives until the
  // end of the full expression, long enough for the reference into it.
  EXPECT_EQ(DiagnosticsOf(*preparedReport("x").analysis), nlohmann::json::array());
}

// Covers two failures: an analysis that returns an error, and a project file that can't be read,
// which stops the work before any analysis.
TEST(Documents, AnAnalysisThatFailsIsOneDiagnosticAtTheStart) {
  testing::PreparedAnalysis failing(ostel::support::NewError("the build could not be set up"));
  Connection connection(&failing);
  auto list = Published(connection.Send(Notification("textDocument/didOpen", OpenParams("file:///tmp/a.vorn", ""))));
  // There is no "code" key, because such a message belongs to no numbered finding.
  EXPECT_EQ(list, nlohmann::json::parse(R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},)"
                                        R"("severity":1,"source":"vorn","message":"the build could not be set up"}])"));
  ASSERT_EQ(failing.inputs.size(), 1u);
  EXPECT_EQ(failing.inputs[0].FilePath, "/tmp/a.vorn");
  EXPECT_EQ(failing.inputs[0].StandardLibrary, "");

  ScratchDirectory scratch;
  WriteFile("vorn.project", "{");
  // Loading the broken project directly supplies the expected text, so the test doesn't repeat the
  // parser's wording.
  auto project = compiler::LoadProject(scratch.Path() + "/vorn.project");
  ASSERT_FALSE(project.Ok());
  list = Published(connection.Send(Notification("textDocument/didOpen", OpenParams(UriOf(scratch.Path() + "/a.vorn"), ""))));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["message"], project.Err()->Text());
  EXPECT_FALSE(list[0].contains("code"));
  // Still the one input of the first document: the broken project was reported without asking the
  // analysis.
  EXPECT_EQ(failing.inputs.size(), 1u);
}

TEST(Documents, AStopInAnotherProjectFileIsNotSilence) {
  ScratchDirectory scratch;
  WriteFile("vorn.project", R"({"sources": ["a.vorn", "b.vorn"]})");
  WriteFile("a.vorn", "program a;\nbegin\nend.\n");
  // The assignment has no right-hand side, so this unit fails while the opened a.vorn has no error
  // of its own. An empty list would wrongly present a.vorn as examined.
  WriteFile("b.vorn", "object b;\nbegin n := end.\n");
  Connection connection;
  auto list = Published(
      connection.Send(Notification("textDocument/didOpen", OpenParams(UriOf(scratch.Path() + "/a.vorn"), ""))));
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["message"], "analysis stopped: '" + scratch.Path() + "/b.vorn' has errors");
  EXPECT_EQ(list[0]["range"], Range(0, 0, 0, 0));
  EXPECT_EQ(list[0]["severity"], 1);
  EXPECT_FALSE(list[0].contains("code"));
}

TEST(Documents, ClosingADocumentClearsItsDiagnosticsAndItsAnalysis) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nvar n : int32;\nbegin\n  n := m\nend.\n");
  const std::string uri = UriOf(scratch.Path() + "/a.vorn");
  Connection connection;
  auto list = Published(connection.Send(Notification("textDocument/didOpen", OpenParams(uri, ""))));
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["range"], Range(3, 7, 3, 8));
  // Hover has to answer before the close; otherwise the null after it would prove nothing.
  EXPECT_FALSE(connection.Result(Request("1", "textDocument/hover", PositionParams(uri, 3, 2))).is_null());
  // A client keeps the diagnostics it has until they are replaced, so closing has to publish an
  // empty list.
  EXPECT_EQ(Published(connection.Send(Notification("textDocument/didClose", DocumentParams(uri)))),
            nlohmann::json::array());
  EXPECT_TRUE(connection.Result(Request("2", "textDocument/hover", PositionParams(uri, 3, 2))).is_null());
  EXPECT_EQ(connection.Server().analysisOf(uri), nullptr);
}

TEST(Documents, OnlyTheLatestAnalysisOfADocumentStaysAlive) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nvar n : int32;\nbegin\n  n := m\nend.\n");
  const std::string uri = UriOf(scratch.Path() + "/a.vorn");
  Connection connection;
  // Weak pointers watch the units without owning them; shared ones would keep each unit alive and
  // defeat the test.
  std::vector<std::weak_ptr<const compiler::BinaryUnit>> units;
  std::string first;
  for (int save = 0; save < 100; ++save) {
    auto frames = connection.Send(save == 0 ? Notification("textDocument/didOpen", OpenParams(uri, ""))
                                            : Notification("textDocument/didSave", DocumentParams(uri)));
    // Has to be an assertion that stops the test, since frames[0] is read right after it.
    ASSERT_EQ(frames.size(), 1u);
    // Two analyses of an unchanged file publish the same.
    if (save == 0) first = frames[0];
    EXPECT_EQ(frames[0], first);
    units.push_back(connection.Server().analysisOf(uri)->Unit);
  }
  // Covers all but the last unit. Writing i + 1 < size avoids the wrap-around that size - 1 would
  // have on an empty vector.
  for (std::size_t i = 0; i + 1 < units.size(); ++i) EXPECT_TRUE(units[i].expired()) << i;
  EXPECT_FALSE(units.back().expired());
  connection.Send(Notification("textDocument/didClose", DocumentParams(uri)));
  EXPECT_TRUE(units.back().expired());
}

TEST(Documents, TheBuildDirectoryLivesUnderTmpdirAsLongAsTheConnection) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nbegin\nend.\n");
  const std::string temporary = scratch.Path() + "/tmp";
  std::filesystem::create_directories(temporary);
  const char* previous = std::getenv("TMPDIR");
  // The text is copied because setenv may invalidate what getenv returned; afterwards the pointer
  // only tells whether the variable was set.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  std::vector<std::string> seen;
  {
    // The inner block ends the connection before the directory is checked for emptiness, and
    // TMPDIR is already set when the connection is made.
    Connection connection;
    connection.Send(Notification("textDocument/didOpen", OpenParams(UriOf(scratch.Path() + "/a.vorn"), "")));
    connection.Send(Notification("textDocument/didSave", DocumentParams(UriOf(scratch.Path() + "/a.vorn"))));
    // Listed after two analyses while the connection still lives, so a directory made per analysis
    // would show up as a second entry.
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) seen.push_back(entry.path().filename());
  }
  // The environment is restored ahead of the assertions, because a failing ASSERT_EQ leaves the
  // function at once.
  if (previous != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  // One directory for the connection, reused by every analysis, gone with it.
  ASSERT_EQ(seen.size(), 1u);
  // Searching backwards from position 0 can only match there, which makes this a test for the
  // prefix.
  EXPECT_EQ(seen[0].rfind("vorn-lsp-", 0), 0u) << seen[0];
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
}  // namespace vorn::lsp
