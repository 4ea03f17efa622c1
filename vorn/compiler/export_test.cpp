// The export of intermediate representations and the export index: which files a unit gets, how
// a failing producer is contained, how the index lists a folder, and that write failures are
// reported.
#include "vorn/compiler/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "ostel/support/format.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using ostel::errors::Component;
using ostel::exporting::ExportFormat;
using ostel::support::NewError;
using testing::Exists;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// The sources compiled into "build", read, scanned and parsed.
std::unique_ptr<BinaryUnit> Scanned(const std::vector<std::pair<std::string, std::string>>& sources) {
  // Paths are joined with commas and no spaces, the form handed to setSourcePathSet: x.vorn and
  // y.vorn give "x.vorn,y.vorn".
  std::string list;
  for (const auto& [path, content] : sources) {
    WriteFile(path, content);
    list += (list.empty() ? "" : ",") + path;
  }
  auto unit = newBinaryUnit({});
  unit->DriverDisplayName = "Vorn Optimizing Compiler Version 7.5.0";
  EXPECT_FALSE(unit->setSourcePathSet(list));
  auto build = ensureBuildPath("build");
  unit->FilePathSet.BuildDirectory = build.directory;
  unit->FilePathSet.BuildAbsoluteDirectory = build.absoluteDirectory;
  EXPECT_FALSE(unit->setTargetPathSet());
  PhaseSubsystems services;
  unit->TypeRegistry = services.NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                                ostel::platform::StringEncoding::Utf32);
  // One slot per source, in list order; the tests rely on it when they take CompilationUnits[0]
  // for the first source.
  unit->CompilationUnits.resize(sources.size());
  // The result and messages of parse are dropped because a source may be broken by intent: the
  // first test passes an unterminated string and still needs the unit back for export.
  std::ostringstream ignored;
  (void)unit->parse(services, ignored);
  return unit;
}

// Follows a failed unit and a clean one through one export, checking the progress messages first,
// then which files exist, then what they hold.
TEST(Export, WritesTheStagesThatExistTheBuildFileAndTheIndex) {
  ScratchDirectory scratch;
  // x holds a scanner error; y is clean and has a stale file from an earlier run.
  WriteFile("build/export/y.040.quarvel.json", "{}");
  auto unit = Scanned({{"x.vorn", "program x; \"open"}, {"y.vorn", "object y; begin end."}});
  // The unit with the scanner error must exist as well, since its diagnostics and tokens are
  // exported below.
  ASSERT_TRUE(unit->CompilationUnits[0] && unit->CompilationUnits[1]);
  std::ostringstream out;
  Error err = unit->exportIntermediateRepresentations(out);
  ASSERT_FALSE(err) << err->Text();
  EXPECT_EQ(out.str(),
            "Exporting global configuration and status to 'build/export'\n"
            "Exporting intermediate representations of source 'x.vorn' to 'build/export'\n"
            "Exporting intermediate representations of source 'y.vorn' to 'build/export'\n");
  // Export does not stop at the broken unit: x still gets its token files and a JSON tree beside
  // its diagnostics.
  for (const char* present : {"x.000.build.json", "x.010.diagnostics.json", "x.010.diagnostics.txt",
                              "x.020.tokens.json", "x.020.tokens.txt", "y.020.tokens.json", "y.020.tokens.txt",
                              "x.030.ast.json", "y.030.ast.json", "y.030.ast.txt", "y.130.optimization.json",
                              "y.140.memory.json", "index.json", "index.txt"}) {
    EXPECT_TRUE(Exists(std::string("build/export/") + present)) << present;
  }
  // Each name is absent for its own reason. The build file goes to the first unit only, y has
  // nothing to report, and y.040.quarvel.json is the stale file planted above, which export must
  // remove. The optimization and memory stages of y exist as JSON but leave no text file, and no
  // assembly was made.
  for (const char* absent : {"y.000.build.json", "y.010.diagnostics.json", "y.010.diagnostics.txt",
                             "y.040.quarvel.json", "x.040.quarvel.json", "y.130.optimization.txt",
                             "y.140.memory.txt", "y.120.assembly.json"}) {
    EXPECT_FALSE(Exists(std::string("build/export/") + absent)) << absent;
  }
  EXPECT_NE(ReadFile("build/export/x.010.diagnostics.txt").find("1003"), std::string::npos);
  // A parsed unit's ledger holds its path and its (empty) folding record.
  std::string ledger = ReadFile("build/export/y.130.optimization.json");
  EXPECT_NE(ledger.find("\"source_path\": \"y.vorn\""), std::string::npos) << ledger;
  EXPECT_NE(ledger.find("\"constant_folding\""), std::string::npos) << ledger;
  EXPECT_NE(ReadFile("build/export/y.140.memory.json").find("\"sites\": []"), std::string::npos);
  std::string build = ReadFile("build/export/x.000.build.json");
  EXPECT_NE(build.find("\"file_path_set\""), std::string::npos);
  EXPECT_EQ(build.find("\"timings\""), std::string::npos);
  std::string index = ReadFile("build/export/index.txt");
  // The escaped bytes are the UTF-8 form of a long dash. The search text stops after "txt " so
  // that the size of the report is not fixed here.
  EXPECT_NE(index.find("  x.010.diagnostics  (every phase \xE2\x80\x94 txt "), std::string::npos) << index;
  // Artifacts are ordered by name, so the entries of x come before those of y even though both
  // belong to the same stage.
  EXPECT_LT(index.find("x.020.tokens"), index.find("y.020.tokens"));
  EXPECT_TRUE(unit->exported);
}

// Two sources in different folders give two export folders; the index and the build file go only
// to that of the first source.
TEST(Export, OnlyTheFirstUnitsFolderIsIndexed) {
  ScratchDirectory scratch;
  // The folder below the shared "src" is kept under the build directory: src/a/x.vorn exports to
  // build/a/export and src/b/y.vorn to build/b/export.
  auto unit = Scanned({{"src/a/x.vorn", "program x; begin end."}, {"src/b/y.vorn", "object y; begin end."}});
  std::ostringstream out;
  ASSERT_FALSE(unit->exportIntermediateRepresentations(out));
  EXPECT_TRUE(Exists("build/a/export/index.json"));
  EXPECT_TRUE(Exists("build/b/export/y.020.tokens.json"));
  EXPECT_FALSE(Exists("build/b/export/index.json"));
  EXPECT_FALSE(Exists("build/b/export/y.000.build.json"));
}

// Covers five outcomes of a producer: success, a returned error after partial output, a panic, a
// C++ exception, and success without output. None of them may keep the later stages from running.
TEST(Export, AFailingProducerIsContainedAndTheOtherStagesAreWritten) {
  ScratchDirectory scratch;
  // Builds a producer that ignores the format and writes a fixed text. The inner lambda captures
  // the text by copy because it is called after this function has returned.
  auto writes = [](std::string text) {
    return [text](ExportFormat, std::ostream& out) {
      out << text;
      return Error();
    };
  };
  std::vector<stageProducer> producers = {
      {extension::Diagnostics, Component::Errors, writes("report")},
      {extension::Tokens, Component::Token,
       [](ExportFormat, std::ostream& out) {
         // Output is written before the error is returned, so the checks below can tell what
         // becomes of a partly written file.
         out << "half";
         return NewError("the token stream refused");
       }},
      {extension::Cfg, Component::Cfg,
       [](ExportFormat, std::ostream&) -> Error { ostel::support::RaisePanic(NewError("edge to nowhere")); }},
      {extension::Assembly, Component::X86_64,
       [](ExportFormat, std::ostream&) -> Error { throw std::runtime_error("register table torn"); }},
      {extension::Placement, Component::Platform, writes("")},
  };
  // The producers run once for each of the two formats, so each failing one fails twice.
  Error err = exportStages(producers, "build/export", "x");
  ASSERT_TRUE(err);
  const std::string json =
      "the token stream refused\n"
      "compiler component 'cfg' encountered a fatal error during export: edge to nowhere\n"
      "compiler component 'x86_64' encountered a fatal error during export: register table torn\n";
  // Three failures in two formats give six lines, grouped by format and not by stage, hence the
  // same block twice. The joined text has no final newline, so one is added to match. A returned
  // error keeps its own text, while a panic or an exception gains the prefix naming the component.
  EXPECT_EQ(err->Text() + "\n", json + json);
  EXPECT_EQ(ReadFile("build/export/x.010.diagnostics.json"), "report");
  EXPECT_EQ(ReadFile("build/export/x.010.diagnostics.txt"), "report");
  // Partial output is kept when the producer fails after writing.
  EXPECT_EQ(ReadFile("build/export/x.020.tokens.txt"), "half");
  // This producer failed before writing anything, so no empty file is left behind.
  EXPECT_FALSE(Exists("build/export/x.050.cfg.json"));
  EXPECT_FALSE(Exists("build/export/x.110.placement.json")) << "a producer that wrote nothing leaves no file";

  // The wrapped cause stays reachable through the contained failure.
  Error original = NewError("cause");
  // The panic is raised inside safeExport, which turns it into an ordinary returned error; the
  // test would end here if it escaped.
  Error contained = safeExport(Component::Cfg, [&]() -> Error { ostel::support::RaisePanic(original); });
  EXPECT_TRUE(ostel::support::Is(contained, original));
}

TEST(Export, WriteFailuresAreReportedAndOnlyEmptyRegularFilesDeleted) {
  ScratchDirectory scratch;
  // On Linux /dev/full opens normally and fails every write for lack of space, which gives a
  // repeatable write failure without filling a disk.
  std::filesystem::create_symlink("/dev/full", "full.json");
  auto full = exportFile::Create("full.json");
  ASSERT_TRUE(full.Ok());
  full.Value()->Stream() << std::string(100000, 'x');
  // The write above goes through a stream and returns no error of its own; Close is where the
  // failure is reported.
  Error err = full.Value()->Close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "write full.json: no space left on device");
  // The device behind the link has size zero but is not a regular file, so the removal of empty
  // files must leave the link in place.
  EXPECT_TRUE(std::filesystem::is_symlink("full.json"));

  auto empty = exportFile::Create("empty.json");
  ASSERT_TRUE(empty.Ok());
  // An empty file is removed at Close, and that is not an error.
  EXPECT_FALSE(empty.Value()->Close());
  EXPECT_FALSE(Exists("empty.json"));

  // Create does not make missing parent folders; the failure comes from Create itself, with no
  // file to close.
  auto blocked = exportFile::Create("missing/dir/x.json");
  ASSERT_FALSE(blocked.Ok());
  EXPECT_EQ(blocked.Err()->Text(), "open missing/dir/x.json: no such file or directory");
}

TEST(ExportIndex, ListsTheFolderByNameWithTextFilesFirst) {
  ScratchDirectory scratch;
  // The length of each text is the size expected in the table below: "12" gives json:2 and "1234"
  // gives json:4.
  WriteFile("f/b.020.tokens.json", "12");
  WriteFile("f/a.010.diagnostics.txt", "1");
  WriteFile("f/a.010.diagnostics.json", "1234");
  // Here the source itself is called ast. The expected stage for this name is "parser and
  // analyzer", although the name ends in tokens.
  WriteFile("f/ast.020.tokens.json", "1");
  WriteFile("f/crash-report.json", "{}");
  // Index files from an earlier run must not become artifacts of the new index.
  WriteFile("f/index.json", "old");
  WriteFile("f/index.txt", "old");
  WriteFile("f/README", "plain");
  // A folder is skipped even when its name has the form of an artifact.
  std::filesystem::create_directories("f/sub.030.ast");
  auto unit = newBinaryUnit({});
  unit->FilePathSet.SourcePathSet = std::vector<std::string>{"a.vorn", "b.vorn"};
  namespace p = ostel::platform;
  unit->TargetPlatform = {p::OperatingSystem::Linux, p::InstructionSetArchitecture::Amd64,
                          p::InstructionProfile::X86_64_SSE2, p::StringEncoding::Utf32,
                          p::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
  auto index = buildExportIndex(*unit, "f");
  ASSERT_TRUE(index.Ok());
  struct Expected {
    std::string name, stage, files;
  };
  // Names sort by byte value, so the capital R of README comes before any lower-case name. Files
  // that differ only in their last extension share one entry, text before JSON. README has no
  // extension, so its format is empty and its file shows as ":5".
  const std::vector<Expected> expected = {
      {"README", "unknown", ":5"},
      {"a.010.diagnostics", "every phase", "txt:1 json:4"},
      {"ast.020.tokens", "parser and analyzer", "json:1"},
      {"b.020.tokens", "scanner", "json:2"},
      {"crash-report", "unknown", "json:2"},
  };
  ASSERT_EQ(index->Artifacts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& artifact = index->Artifacts[i];
    std::string files;
    for (const auto& file : artifact.Files) {
      files += (files.empty() ? "" : " ") + file.Format + ":" + std::to_string(file.SizeBytes);
    }
    EXPECT_EQ(artifact.Name, expected[i].name);
    EXPECT_EQ(artifact.Stage, expected[i].stage) << artifact.Name;
    EXPECT_EQ(files, expected[i].files) << artifact.Name;
  }
  EXPECT_EQ(index->Artifacts[4].Holds, "an artifact this compiler version's index does not describe");

  // The two entries kept show both forms of the size: README has no format and prints "5 bytes",
  // while the other prints each format with its own size.
  index->Artifacts.resize(2);
  index->Compiler = "Vorn Optimizing Compiler Version 7.5.0";
  std::ostringstream text;
  index->print(text);
  EXPECT_EQ(text.str(),
            "Vorn Optimizing Compiler Version 7.5.0\n"
            "platform:      linux amd64 X86_64_SSE2 utf-32 X86_64_ELF_GNU_SystemV\n"
            "optimization:  debug\n"
            "assembly:      intel\n"
            "memory class:  hosted-heap\n"
            "tasking:       single\n"
            "sources:       a.vorn\n"
            "               b.vorn\n"
            "\n"
            "The files below are numbered in the order the compiler's phases ran.\n"
            "These are diagnostic artifacts: their names and contents may change between releases.\n"
            "\n"
            "  README  (unknown \xE2\x80\x94  5 bytes)\n"
            "      an artifact this compiler version's index does not describe\n"
            "  a.010.diagnostics  (every phase \xE2\x80\x94 txt 1 bytes, json 4 bytes)\n"
            "      the errors and warnings this compilation reported, with their source positions\n");

  // A folder that cannot be opened is an error, not an empty index.
  auto missing = buildExportIndex(*unit, "nowhere");
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Err()->Text(), "open nowhere: no such file or directory");
}

TEST(ExportIndex, TheDocumentNeverListsItselfAndIsNullWithoutArtifacts) {
  ScratchDirectory scratch;
  std::filesystem::create_directories("build/export");
  auto unit = newBinaryUnit({});
  // The index is written to the export folder beside the given target path: build/x.s leads to
  // build/export.
  ASSERT_FALSE(exportIndexDocument(*unit, "build/x.s"));
  std::string json = ReadFile("build/export/index.json");
  EXPECT_NE(json.find("\"artifacts\": null"), std::string::npos) << json;
  // By the second run the folder holds the index itself. If that were listed, the document would
  // differ from the first one.
  ASSERT_FALSE(exportIndexDocument(*unit, "build/x.s"));
  EXPECT_EQ(ReadFile("build/export/index.json"), json);
}

}  // namespace
}  // namespace vorn::compiler
