// One compilation through the driver with this build's own phases: real reading, scanning and
// parsing, the front-end stop rules, and the export of what exists.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"

#include "holvet/testing/units.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/hand_built_test.h"
#include "vorn/compiler/optimization.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::RunProgram;
using testing::ScratchDirectory;
using testing::WriteFile;

DriverArguments Arguments(const std::string& sources, bool exportWanted) {
  return testing::PipelineArguments(sources, exportWanted);
}

TEST(Pipeline, AValidProgramExportsEveryFormAndWritesItsAssembly) {
  ScratchDirectory scratch;
  WriteFile("hello.vorn", "program hello;\nbegin\nend.\n");
  auto& subsystems = DefaultSubsystems();
  std::ostringstream out;
  auto result = Driver(Arguments("hello.vorn", true), out, subsystems);
  for (const char* file : {"out/export/hello.000.build.json", "out/export/hello.020.tokens.json",
                           "out/export/hello.020.tokens.txt", "out/export/hello.030.ast.json",
                           "out/export/hello.030.ast.txt", "out/export/hello.040.quarvel.txt",
                           "out/export/hello.050.cfg.txt", "out/export/index.json", "out/export/index.txt"}) {
    EXPECT_TRUE(Exists(file)) << file << "\n" << out.str();
  }
  EXPECT_FALSE(Exists("out/export/hello.010.diagnostics.json"));
  EXPECT_NE(ReadFile("out/export/hello.030.ast.txt").find("block(id=1,depth=0)"), std::string::npos);
  ASSERT_FALSE(result.Err) << out.str();
  EXPECT_NE(out.str().find("Compiler driver completed"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("no assembly code was written"), std::string::npos) << out.str();
  EXPECT_TRUE(Exists("out/hello.s")) << out.str();
}

// The real phases, with a generate step that stores a hand-built unit in place of the generator;
// records what the control-flow phase kept.
class HandBuiltGeneration final : public PhaseSubsystems {
 public:
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest&) override {
    auto built = std::make_shared<holvet::testing::TestUnit>(std::initializer_list<std::string_view>{
        "branchTarget @main", "prologue - @main", "storeVariable v:x #0", "branchTarget @H", "loadVariable t1.1 v:x",
        "jumpGreaterEqual @E t1.1 #10", "add t1.2 t1.1 #1", "storeVariable v:x t1.2", "jump @H", "branchTarget @E",
        "epilogue - @main"});
    unit.setIntermediateCode(std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit>(built, built->unit.get()));
    return nullptr;
  }
  void PlacementUnit(CompilationUnit& unit, ostel::platform::Optimization, ostel::profiling::Timings*) override {
    keptGraph = unit.ControlFlowGraph != nullptr && unit.Liveness != nullptr;
    keptReaching = unit.ReachingDefinitions != nullptr;
    keptDominance = unit.Dominance != nullptr;
  }
  bool keptGraph = false;
  bool keptReaching = false;
  bool keptDominance = false;
};

TEST(Pipeline, TheControlFlowPhaseAnalysesGeneratedCodeAndExportsItsStages) {
  ScratchDirectory scratch;
  WriteFile("demo.vorn", "program demo;\nbegin\nend.\n");
  HandBuiltGeneration subsystems;
  std::ostringstream out;
  auto arguments = Arguments("demo.vorn", true);
  arguments.Build = "build";
  (void)Driver(arguments, out, subsystems);
  EXPECT_TRUE(subsystems.keptGraph);
  EXPECT_TRUE(subsystems.keptReaching);
  EXPECT_TRUE(subsystems.keptDominance);
  for (const char* stage :
       {"050.cfg", "060.dominance", "070.liveness", "080.reaching-definitions", "090.ssa", "100.out-of-ssa"}) {
    for (const char* format : {".json", ".txt"}) {
      std::string file = std::string("build/export/demo.") + stage + format;
      EXPECT_TRUE(Exists(file)) << file << "\n" << out.str();
    }
    EXPECT_NE(ReadFile("build/export/index.txt").find("demo." + std::string(stage) + "  ("), std::string::npos) << stage;
  }
  EXPECT_TRUE(ReadFile("build/export/demo.050.cfg.txt").starts_with("+- control_flow_graph\n"));
  EXPECT_TRUE(ReadFile("build/export/demo.060.dominance.txt").starts_with("self-check: ok\n"));
}

TEST(Pipeline, WithoutExportADebugBuildKeepsNeitherReachingDefinitionsNorDominance) {
  ScratchDirectory scratch;
  WriteFile("demo.vorn", "program demo;\nbegin\nend.\n");
  HandBuiltGeneration subsystems;
  std::ostringstream out;
  (void)Driver(Arguments("demo.vorn", false), out, subsystems);
  EXPECT_TRUE(subsystems.keptGraph) << out.str();
  EXPECT_FALSE(subsystems.keptReaching);
  EXPECT_FALSE(subsystems.keptDominance);
}

// A generate step that stores a hand-built unit whose main procedure has a variable and two
// temporaries, so that placement has something to place. The selector cannot lower its variable
// loads yet, so this build leaves emission out, as one without a selector would.
class HandBuiltProcedure final : public PhaseSubsystems {
 public:
  std::vector<std::string> Missing() const override {
    auto missing = PhaseSubsystems::Missing();
    missing.push_back("emit");
    return missing;
  }
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest&) override {
    testing::StoreHandBuiltProcedure(unit);
    return nullptr;
  }
};

TEST(Pipeline, PlacementExportsItsStageTheSameOnEveryRun) {
  ScratchDirectory scratch;
  WriteFile("demo.vorn", "program demo;\nbegin\nend.\n");
  std::string first[2];
  for (int run = 0; run < 2; ++run) {
    HandBuiltProcedure subsystems;
    std::ostringstream out;
    auto arguments = Arguments("demo.vorn", true);
    arguments.Build = "build";
    const DriverResult result = Driver(arguments, out, subsystems);
    // The run still stops at a phase that is not built; placement is no longer one of them.
    ASSERT_NE(result.Err, nullptr);
    const std::string stop = ostel::support::TextOf(result.Err);
    EXPECT_NE(stop.find("phase is not built yet"), std::string::npos) << stop;
    EXPECT_EQ(stop.find("placement"), std::string::npos) << stop;
    const std::string text = ReadFile("build/export/demo.110.placement.txt");
    EXPECT_TRUE(text.starts_with("placement\n")) << text;
    EXPECT_NE(text.find("    variable v1.1: stack -24\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    temporary t1.2: stack -48\n"), std::string::npos) << text;
    first[run] = ReadFile("build/export/demo.110.placement.json") + text;
    EXPECT_NE(ReadFile("build/export/index.txt").find("demo.110.placement  ("), std::string::npos);
  }
  EXPECT_EQ(first[0], first[1]);
}

// A build in which the generate step is the hand-built failing program and every phase that
// produces code is present: control flow, placement, emission, persisting and linking run.
class HandBuiltProgram final : public PhaseSubsystems {
 public:
  std::vector<std::string> Missing() const override { return {}; }
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest&) override {
    testing::StoreHandBuiltFailingProgram(unit);
    return nullptr;
  }
};

#if defined(__x86_64__) && defined(VORN_RUNTIME_ARCHIVE_DIRECTORY)
TEST(Pipeline, AHandBuiltProgramIsEmittedPersistedLinkedAndRun) {
  ScratchDirectory scratch;
  WriteFile("p.vorn", "program p;\nbegin\nend.\n");
  HandBuiltProgram subsystems;
  std::ostringstream out;
  auto arguments = Arguments("p.vorn", false);
  arguments.Options |= DriverOption::Link;
  arguments.Build = "build";
  arguments.StandardLibrary = std::string(VORN_RUNTIME_ARCHIVE_DIRECTORY) + "/vorn-stdlib-amd64.a";
  const DriverResult result = Driver(arguments, out, subsystems);
  ASSERT_EQ(result.Err, nullptr) << ostel::support::TextOf(result.Err) << "\n" << out.str();
  EXPECT_TRUE(Exists("build/p.s")) << out.str();
  ASSERT_FALSE(result.OutputPath.empty()) << out.str();
  // The program's only statement fails a division check; the runtime reports it and exits 2.
  const auto [status, output] = RunProgram(result.OutputPath);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("runtime failure: division_by_zero"), std::string::npos) << output;
}

// Every file under the directory but the export's, by path, with its bytes.
std::map<std::string, std::string> WrittenFiles(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string path = entry.path().lexically_relative(directory).string();
    if (entry.is_regular_file() && !path.starts_with("export/")) files[path] = ReadFile(entry.path().string());
  }
  return files;
}

// The printed text without the export's own lines.
std::string WithoutExportLines(const std::string& text) {
  std::istringstream lines(text);
  std::string kept, line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Exporting ")) kept += line + "\n";
  }
  return kept;
}

// A compilation that keeps no representations releases each stage's data once its last reader has
// run; one that exports keeps them all to the end. Both write the same files and print the same
// text at every level, so a release that drops what a later stage or another unit reads shows.
TEST(Pipeline, ReleasingEachStagesDataChangesNoOutputOfATwoUnitProgram) {
  ScratchDirectory scratch;
  WriteFile("shapes.vorn",
            "object shapes;\ntype exp Pair = record a, b : int64; end;\n"
            "exp function Scaled(p : Pair, k : int64) : int64;\nvar i, acc : int64;\nbegin\n  acc := 0;\n"
            "  for i := 1 to k do acc := acc + p.a * i - p.b;\n  Scaled := acc\nend;\n"
            "exp function Joined(s : string) : int64;\nvar t : string; c : unicode; n : int64;\nbegin\n"
            "  t := s + \"-\" + s;\n  n := 0;\n  for c in t do n := n + 1;\n  Joined := n\nend;\nbegin\nend.\n");
  WriteFile("twice.vorn",
            "program twice;\nimp Pair, Scaled, Joined : shapes;\nvar p : Pair; total : int64;\n"
            "procedure bump(k : int64);\nbegin\n  total := total + k\nend;\nbegin\n  p.a := 3;\n  p.b := 1;\n"
            "  total := Scaled(p, 4);\n  bump(Joined(\"ab\"));\n  exit := total as int32\nend.\n");
  for (const char* level : {"O0", "O1", "O2"}) {
    auto optimization = ParseOptimizationSpec(level);
    ASSERT_TRUE(optimization.Ok()) << level;
    std::map<std::string, std::string> files[2];
    std::string printed[2];
    std::string program;
    for (bool keep : {true, false}) {
      std::filesystem::remove_all("out");
      auto arguments = Arguments("twice.vorn,shapes.vorn", keep);
      arguments.Options |= DriverOption::Link | DriverOption::Verbose;
      arguments.Optimization = optimization.Value();
      arguments.StandardLibrary = std::string(VORN_RUNTIME_ARCHIVE_DIRECTORY) + "/vorn-stdlib-amd64.a";
      std::ostringstream out;
      const DriverResult result = Driver(arguments, out, DefaultSubsystems());
      ASSERT_EQ(result.Err, nullptr) << level << ": " << ostel::support::TextOf(result.Err) << "\n" << out.str();
      files[keep] = WrittenFiles("out");
      printed[keep] = WithoutExportLines(out.str());
      program = result.OutputPath;
    }
    EXPECT_EQ(printed[0], printed[1]) << level;
    ASSERT_EQ(files[0].size(), files[1].size()) << level;
    for (const auto& [path, bytes] : files[1]) {
      EXPECT_TRUE(files[0].count(path) && files[0][path] == bytes) << level << ": " << path;
    }
    EXPECT_TRUE(files[0].count("twice.s") && files[0].count("shapes.s")) << level;
    // 3 * (1 + 2 + 3 + 4) - 4 from one unit, and the five characters of "ab-ab" from the other.
    EXPECT_EQ(RunProgram(program).first, 31) << level;
  }
}
#endif

// Without an export the trees are released before emission; the names the library exports
// still reach the assembly, from the copy the unit keeps of what it published.
TEST(Pipeline, ReleasedTreesLeaveTheExportedNamesToEmission) {
  ScratchDirectory scratch;
  WriteFile("counter.vorn",
            "library counter;\nexp function Total() : int64;\nbegin\n  Total := 42\nend;\nbegin\nend.\n");
  std::string assembly[2];
  for (bool exportWanted : {false, true}) {
    std::ostringstream out;
    auto result = Driver(Arguments("counter.vorn", exportWanted), out, DefaultSubsystems());
    ASSERT_EQ(result.Err, nullptr) << ostel::support::TextOf(result.Err) << "\n" << out.str();
    assembly[exportWanted] = ReadFile("out/counter.s");
    EXPECT_NE(assembly[exportWanted].find(".global counter__Total"), std::string::npos) << assembly[exportWanted];
  }
  EXPECT_EQ(assembly[0], assembly[1]);
  EXPECT_TRUE(Exists("out/export/counter.030.ast.txt")) << "an export keeps the tree to the end";
}

TEST(Pipeline, ASyntaxErrorStopsWithTheParsersDiagnostic) {
  ScratchDirectory scratch;
  WriteFile("bad.vorn", "program bad;\nvar x : integer\nbegin\nend.\n");
  WriteFile("other.vorn", "object other;\nbegin\nend\n");
  PhaseSubsystems subsystems;
  std::ostringstream out;
  auto result = Driver(Arguments("bad.vorn,other.vorn", false), out, subsystems);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(), "compilation aborted");
  EXPECT_NE(out.str().find("Error Report for source 'bad.vorn'\nErrors:\n"
                           "     3: begin\n"
                           "        ^ parser error 2015 [3,1]: expected semicolon, found begin\n"
                           "Failed to compile source 'bad.vorn': compilation aborted\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("source 'other.vorn'"), std::string::npos) << "only the first failing source is reported";
  EXPECT_FALSE(Exists("out/export")) << "errors without fatal diagnostics force no export";
}

TEST(Pipeline, TwoUnitsExportingOneTypeNameClashWhenPublishing) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\ntype exp T = integer;\nconst exp Limit = 3;\nbegin\nend.\n");
  WriteFile("b.vorn", "object b;\ntype exp T = integer;\nbegin\nend.\n");
  PhaseSubsystems subsystems;
  std::ostringstream out;
  auto result = Driver(Arguments("a.vorn,b.vorn", false), out, subsystems);
  ASSERT_TRUE(result.Err);
  EXPECT_NE(out.str().find("Failed to publish declarations to global registry: exported name \"T\" is declared in "
                           "both \"a\" and \"b\"; an exported name must be unique across a binary's source files\n"),
            std::string::npos)
      << out.str();

  std::ostringstream alone;
  result = Driver(Arguments("a.vorn", false), alone, subsystems);
  EXPECT_EQ(alone.str().find("Failed to publish"), std::string::npos) << alone.str();
}

// An analyzer stand-in whose shallow pass ends the unit with a fatal diagnostic.
class FatalAnalysis : public PhaseSubsystems {
 public:
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    static const ostel::errors::FailureMap failures = {{9001, "the analyzer lost its footing"}};
    if (request.Pass != 1) return;
    unit.ErrorHandler->AppendError(ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, failures,
                                                                  ostel::errors::Severity::Fatal, 9001, nullptr));
  }
};

TEST(Pipeline, AFatalDiagnosticExportsEverythingUnasked) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "program x;\nbegin\nend.\n");
  FatalAnalysis subsystems;
  std::ostringstream out;
  auto result = Driver(Arguments("x.vorn", false), out, subsystems);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(), "compilation aborted");
  EXPECT_NE(out.str().find("Failed to compile source 'x.vorn': compilation aborted\n"
                           "Exporting global configuration and status to 'out/export'\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(ReadFile("out/export/x.010.diagnostics.txt").find("the analyzer lost its footing"), std::string::npos);
  EXPECT_TRUE(Exists("out/export/x.030.ast.json"));
}

TEST(Pipeline, ImportsOfEveryUnitAreRequestedByNamespace) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\nimp io;\nimp w = write, read : io;\nbegin\nend.\n");
  WriteFile("b.vorn", "object b;\nimp * : os;\nbegin\nend.\n");
  auto unit = newBinaryUnit({});
  ASSERT_FALSE(unit->setSourcePathSet("a.vorn,b.vorn"));
  PhaseSubsystems subsystems;
  unit->TypeRegistry = subsystems.NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                                  ostel::platform::StringEncoding::Utf32);
  unit->CompilationUnits.resize(2);
  std::ostringstream out;
  ASSERT_FALSE(unit->parse(subsystems, out)) << out.str();
  auto requested = unit->collectRequestedImports();
  EXPECT_EQ(requested, (RequestedImports{{"io", {"*", "write", "read"}}, {"os", {"*"}}})) << out.str();
}

// The real analysis, recording after every pass the ids of each unit's error domains.
class DomainRecorder : public PhaseSubsystems {
 public:
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    PhaseSubsystems::AnalyzeUnit(unit, request);
    if (unit.AbstractSyntax == nullptr) return;
    std::vector<std::int32_t> ids;
    for (auto* declaration : unit.AbstractSyntax->DeclarationScope()->Declarations()) {
      if (declaration->Kind() != ast::NodeKind::DataTypeDeclaration) continue;
      const auto* type = static_cast<ast::DataTypeDeclaration*>(declaration)->DataTypeDefinition();
      if (type != nullptr && type->IsErrorDomain()) {
        ids.push_back(static_cast<const ostel::typesystem::ErrorDomainTypeDescriptor*>(type)->DomainId());
      }
    }
    // The shallow pass analyzes the units side by side.
    std::lock_guard<std::mutex> lock(mutex_);
    seen[unit.OutputCompilationName].push_back(ids);
  }
  std::map<std::string, std::vector<std::vector<std::int32_t>>> seen;

 private:
  std::mutex mutex_;
};

TEST(Pipeline, ErrorDomainsOfTheUnitsOfABinaryNeverShareAnId) {
  ScratchDirectory scratch;
  WriteFile("a.vorn", "program a;\ntype E = error (A1, A2); F = error (A3);\nbegin\nend.\n");
  WriteFile("b.vorn", "object b;\ntype G = error (B1);\nbegin\nend.\n");
  std::map<std::string, std::vector<std::vector<std::int32_t>>> first;
  for (int run = 0; run < 2; ++run) {
    DomainRecorder subsystems;
    std::ostringstream out;
    Driver(Arguments("a.vorn,b.vorn", false), out, subsystems);
    ASSERT_EQ(out.str().find("error 5"), std::string::npos) << out.str();
    ASSERT_FALSE(subsystems.seen["a"].empty());
    for (const auto& ids : subsystems.seen["a"]) EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2}));
    for (const auto& ids : subsystems.seen["b"]) EXPECT_EQ(ids, (std::vector<std::int32_t>{3}));
    if (run == 0) first = subsystems.seen;
    EXPECT_EQ(subsystems.seen, first);
  }
}

// After the deep pass: per unit, the id of each error domain its generic instances built, with
// the id the instance's failure channel carries.
class InstanceDomainRecorder : public PhaseSubsystems {
 public:
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    PhaseSubsystems::AnalyzeUnit(unit, request);
    if (unit.AbstractSyntax == nullptr || request.Pass != kDeepPass) return;
    for (auto* declaration : unit.AbstractSyntax->DeclarationScope()->Declarations()) {
      auto* function = dynamic_cast<ast::FunctionDeclaration*>(declaration);
      if (function == nullptr || !Any(function->FunctionKind() & ast::FunctionKind::GenericInstantiation)) continue;
      std::int32_t failsWith = 0;
      if (const auto* type = dynamic_cast<const ostel::typesystem::FunctionTypeDescriptor*>(function->DataType())) {
        if (const auto* domain = dynamic_cast<const ostel::typesystem::ErrorDomainTypeDescriptor*>(type->FailsDomain())) {
          failsWith = domain->DomainId();
        }
      }
      for (auto* local : function->Block()->DeclarationScope()->Declarations()) {
        if (local->Kind() != ast::NodeKind::DataTypeDeclaration) continue;
        const auto* type = static_cast<ast::DataTypeDeclaration*>(local)->DataTypeDefinition();
        if (type == nullptr || !type->IsErrorDomain()) continue;
        const auto id = static_cast<const ostel::typesystem::ErrorDomainTypeDescriptor*>(type)->DomainId();
        seen[unit.OutputCompilationName].push_back({function->IdentifierName(), id, failsWith});
      }
    }
  }
  struct instanceDomain {
    std::string Instance;
    std::int32_t Id = 0;
    std::int32_t FailsWith = 0;
    bool operator==(const instanceDomain&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const instanceDomain& d) {
      return out << d.Instance << " " << d.Id << " fails " << d.FailsWith;
    }
  };
  std::map<std::string, std::vector<instanceDomain>> seen;
};

TEST(Pipeline, ErrorDomainsOfGenericInstancesTakeIdsAfterEveryUnitsOwn) {
  ScratchDirectory scratch;
  // Each unit declares a domain of its own and a generic function whose body declares one; the
  // template's domain is counted with the unit's, each instance's copy is numbered after all.
  const char* generic = "gen\n  T is numeric;\n%s\nfunction Check%s(v : T) : int32 fails Local;\n"
                        "type Local = error (Low, High);\nbegin\n  if v < 0 then fail Low;\n  Check%s := 1\nend;\n";
  auto unit = [&](const std::string& heading, const std::string& name, const std::string& tail) {
    char text[512];
    std::snprintf(text, sizeof text, generic, ("type " + name + "Own = error (" + name + "A);").c_str(),
                  name.c_str(), name.c_str());
    return heading + "\n" + text + tail;
  };
  WriteFile("a.vorn", unit("program a;\nvar n : int32;", "A",
                           "begin\n  n := CheckA(1 as int64) on fail use 2;\n  n := CheckA(1 as int16) on fail use 2\nend.\n"));
  WriteFile("b.vorn", unit("object b;", "B",
                           "exp function UseB(x : int64) : int32;\nbegin\n  UseB := CheckB(x) on fail use 3\nend;\n"
                           "begin\nend.\n"));
  std::map<std::string, std::vector<InstanceDomainRecorder::instanceDomain>> first;
  for (int run = 0; run < 2; ++run) {
    InstanceDomainRecorder subsystems;
    std::ostringstream out;
    Driver(Arguments("a.vorn,b.vorn", false), out, subsystems);
    ASSERT_EQ(out.str().find("error 5"), std::string::npos) << out.str();
    ASSERT_EQ(out.str().find("error 2"), std::string::npos) << out.str();
    // a declares AOwn (1) and its template's Local (2), b BOwn (3) and its Local (4).
    EXPECT_EQ(subsystems.seen["a"], (std::vector<InstanceDomainRecorder::instanceDomain>{
                                        {"CheckA__int64", 5, 5}, {"CheckA__int16", 6, 6}}));
    EXPECT_EQ(subsystems.seen["b"], (std::vector<InstanceDomainRecorder::instanceDomain>{{"CheckB__int64", 7, 7}}));
    if (run == 0) first = subsystems.seen;
    EXPECT_EQ(subsystems.seen, first);
  }
}

}  // namespace
}  // namespace vorn::compiler

namespace vorn::compiler {
namespace {

// Places the main block of every unit with a frame of the given size.
class PlacedMain final : public PhaseSubsystems {
 public:
  explicit PlacedMain(std::int64_t frame) : frame_(frame) {}
  void PlacementUnit(CompilationUnit& unit, ostel::platform::Optimization, ostel::profiling::Timings*) override {
    treeAtPlacement = unit.AbstractSyntax != nullptr;
    auto result = std::make_shared<holvet::placement::Result>();
    auto main = std::make_unique<holvet::placement::FunctionPlacement>();
    main->functionID = "main";
    main->activationRecord.activationRecordStart = frame_;
    result->functions["main"] = std::move(main);
    unit.PlacementResult = result;
  }
  Error CollectUnit(CompilationUnit& unit, const CollectionRequest& request) override {
    ++collected;
    Error err = PhaseSubsystems::CollectUnit(unit, request);
    if (unit.DebugInformation) table = unit.DebugInformation->GetDebugStringTable();
    return err;
  }
  int collected = 0;
  bool treeAtPlacement = false;
  holvet::debugging::DebugStringTable table;

 private:
  std::int64_t frame_;
};

TEST(Pipeline, FrameBudgetWarningsAreReportedAndTheBuildGoesOn) {
  ScratchDirectory scratch;
  WriteFile("demo.vorn", "program demo;\nbegin\nend.\n");
  // Without an export the tree is gone before placement; the report and the collection read
  // what was taken from it.
  for (bool exportWanted : {false, true}) {
    PlacedMain subsystems(2000000);
    std::ostringstream out;
    const DriverResult result = Driver(Arguments("demo.vorn", exportWanted), out, subsystems);
    EXPECT_EQ(subsystems.treeAtPlacement, exportWanted);
    EXPECT_NE(out.str().find("14011"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("function 'main' needs a stack frame of 2000000 bytes, above the configured frame "
                             "budget of 1048576 bytes"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(out.str().find("compilation aborted"), std::string::npos) << out.str();
    // Collection ran after the report and described the unit.
    EXPECT_EQ(subsystems.collected, 1);
    EXPECT_EQ(subsystems.table.CompilationUnit, "demo.vorn");
    EXPECT_EQ(subsystems.table.CompilationDirectory, std::filesystem::current_path().string());
    EXPECT_EQ(subsystems.table.String, "string");
    EXPECT_FALSE(subsystems.table.Producer.empty());
    (void)result;
  }
}

TEST(Pipeline, AFrameAboveTheCeilingAbortsTheUnit) {
  ScratchDirectory scratch;
  WriteFile("demo.vorn", "program demo;\nbegin\nend.\n");
  for (std::int64_t stack : {std::int64_t{0}, std::int64_t{65536}}) {
    PlacedMain subsystems(stack ? 70000 : 8388608);
    std::ostringstream out;
    auto arguments = Arguments("demo.vorn", false);
    arguments.StackSize = stack;
    const DriverResult result = Driver(arguments, out, subsystems);
    ASSERT_NE(result.Err, nullptr);
    EXPECT_NE(out.str().find(stack ? "14012" : "14010"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Failed to compile source 'demo.vorn': compilation aborted"), std::string::npos)
        << out.str();
    EXPECT_EQ(subsystems.collected, 0);
  }
}

}  // namespace
}  // namespace vorn::compiler

namespace vorn::compiler {
namespace {

// Keeps each unit's folding totals once the analysis is done with it.
class FoldingRecorder final : public PhaseSubsystems {
 public:
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    PhaseSubsystems::AnalyzeUnit(unit, request);
    totals = unit.ConstantFolding;
  }
  analyzer::ConstantFoldingResult totals;
};

TEST(Pipeline, ConstantFoldingRunsAtO1AndItsCountsReachTheUnit) {
  ScratchDirectory scratch;
  WriteFile("p.vorn", "program p;\nvar i : int32;\nbegin\n  i := (2 + 3) * (4 - 1)\nend.\n");
  for (bool folding : {true, false}) {
    FoldingRecorder subsystems;
    std::ostringstream out;
    DriverArguments arguments = Arguments("p.vorn", true);
    if (folding) arguments.Optimization = ostel::platform::kOptimizationO1;
    Driver(arguments, out, subsystems);
    ASSERT_EQ(out.str().find("error 5"), std::string::npos) << out.str();
    const std::string tree = ReadFile("out/export/p.030.ast.txt");
    EXPECT_EQ(tree.find("use(kind=literal use,value=15,type=int32)") != std::string::npos, folding) << tree;
    EXPECT_EQ(tree.find("multiplication") == std::string::npos, folding) << tree;
    EXPECT_EQ(subsystems.totals.ArithmeticOperationsFolded, folding ? 3 : 0);
  }
}

}  // namespace
}  // namespace vorn::compiler

namespace vorn::compiler {
namespace {

// A failed self-check of the control-flow analyses is an internal compiler error: the crash report
// is written with the check's text, and no assembly for the unit. Each fault is planted through
// the analyses' seams into a compilation at O1.
TEST(Pipeline, AFailedSelfCheckOfTheAnalysesIsAnInternalCompilerError) {
  struct Case {
    const char* what;
    std::function<void(holvet::AnalysisSeams&)> plant;
    const char* text;
  };
  const Case cases[] = {
      {"the dominators' cross-check",
       [](holvet::AnalysisSeams& seams) { seams.Dominance = holvet::ssa::DominanceFault{2, 1}; },
       "ssa dominance self-check failed in function \"main\": immediate dominator 1 of block 2 is not in its "
       "dominator set [0 2]"},
      {"a check of the SSA form",
       [](holvet::AnalysisSeams& seams) {
         // The then-branch's store loses its instruction, which the join's phi still reads.
         seams.Pipeline.AfterStep = [](holvet::ssa::Step step, holvet::ssa::PassContext& context) {
           if (step != holvet::ssa::Step::Rename) return;
           auto& block = *context.Map.Find(1);
           block.erase(std::find_if(block.begin(), block.end(), [](const quarvel::intermediate::Instruction* i) {
             return i->Quadruple.Operation == quarvel::intermediate::Operation::StoreVariable;
           }));
         };
       },
       "ssa verifier failed in function \"main\": versioned value \"v1.1#1\" is used but never defined"},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    WriteFile("p.vorn", "program p;\nvar i : int32;\nbegin\n  i := 2;\n  if i > 1 then\n    i := 3;\n  exit := i\nend.\n");
    PhaseSubsystems subsystems;
    c.plant(subsystems.Seams);
    std::ostringstream out;
    DriverArguments arguments = testing::PipelineArguments("p.vorn", false);
    arguments.Optimization = ostel::platform::kOptimizationO1;
    const DriverResult result = Driver(arguments, out, subsystems);
    ASSERT_NE(result.Err, nullptr) << c.what;
    EXPECT_TRUE(ostel::support::Is(result.Err, InternalCompilerError())) << c.what;
    EXPECT_NE(result.Err->Text().find(c.text), std::string::npos) << c.what << ": " << result.Err->Text();
    std::string quoted;
    for (const char* at = c.text; *at; ++at) quoted += *at == '"' ? std::string("\\\"") : std::string(1, *at);
    EXPECT_NE(ReadFile("out/export/crash-report.json").find("encountered a fatal error: " + quoted), std::string::npos)
        << c.what;
    EXPECT_FALSE(Exists("out/p.s")) << c.what;
  }
}

}  // namespace
}  // namespace vorn::compiler

namespace vorn::compiler {
namespace {

// Keeps what the control-flow phase left in each unit for the code generation to read.
class ControlFlowRecorder final : public PhaseSubsystems {
 public:
  void ControlFlowUnit(CompilationUnit& unit, const ControlFlowRequest& request) override {
    PhaseSubsystems::ControlFlowUnit(unit, request);
    active = unit.ssaCodegenActive;
    nilChecksExplicit = unit.nilChecksExplicit;
    statistics = unit.SSAOptimization;
    for (const auto& code : {unit.IntermediateCode, unit.OutOfSSAForm, unit.SSAForm}) {
      std::ostringstream listing;
      if (code) (void)code->Print(listing);
      listings.push_back(listing.str());
      numbering.push_back(code ? quarvel::intermediate::TemporaryNumberDisagreement(*code) : "no unit");
    }
    if (!unit.OutOfSSAForm) return;
    for (const quarvel::intermediate::Instruction* instruction : unit.OutOfSSAForm->Instructions()) {
      const quarvel::intermediate::Quadruple& q = instruction->Quadruple;
      if (q.Operation != quarvel::intermediate::Operation::CallRuntime) continue;
      if (std::optional<std::int64_t> id = q.Arg1->Value.get().Integer()) ++runtimeCalls[*id];
    }
  }
  bool active = false;
  bool nilChecksExplicit = true;
  std::shared_ptr<const holvet::ssa::OptimizationResult> statistics;
  std::vector<std::string> listings, numbering;
  // Runtime function id to the number of calls of it in the out-of-SSA code.
  std::map<std::int64_t, int> runtimeCalls;
};

TEST(Pipeline, OptimizingLevelsGenerateCodeFromTheOutOfSSAUnit) {
  ScratchDirectory scratch;
  WriteFile("p.vorn",
            "program p;\nvar i, n : int32;\nbegin\n  n := 0;\n  i := 0;\n  while i < 10 do\n  begin\n    if i mod 2 = 0 "
            "then\n      n := n + i;\n    i := i + 1\n  end;\n  exit := n\nend.\n");
  for (auto level : {ostel::platform::kOptimizationO1, ostel::platform::kOptimizationO2}) {
    ControlFlowRecorder subsystems;
    std::ostringstream out;
    DriverArguments arguments = testing::PipelineArguments("p.vorn", false);
    arguments.Optimization = level;
    // This build leaves the linking phases out; the assembly is written before them.
    (void)Driver(arguments, out, subsystems);
    EXPECT_NE(out.str().find("Persisting assembly code for source 'p.vorn'"), std::string::npos) << out.str();
    EXPECT_TRUE(subsystems.active);
    EXPECT_TRUE(subsystems.nilChecksExplicit) << "the nil-check pass ran";
    ASSERT_NE(subsystems.statistics, nullptr);
    // The if and the step read i again: those reads use the loop test's load.
    EXPECT_EQ(subsystems.statistics->LoadToLoadForwards, 3);
    ASSERT_EQ(subsystems.listings.size(), 3u);
    EXPECT_NE(subsystems.listings[1], subsystems.listings[0]) << "the out-of-SSA code is the optimized code";
    EXPECT_NE(subsystems.listings[2].find("= phi "), std::string::npos) << subsystems.listings[2];
    // Every form's operands carry numbers that agree with their names.
    EXPECT_EQ(subsystems.numbering, (std::vector<std::string>{"", "", ""}));
    EXPECT_TRUE(Exists("out/p.s"));
  }
}

// A program in which every scalar pass finds work: stores read back, constant arithmetic and the
// branch it decides, a computation made twice, reads through one pointer, a counted loop over an
// array with a large literal and a division of its non-negative counter by 4 in it.
TEST(Pipeline, EveryScalarPassFindsWorkInAProgramMadeForIt) {
  ScratchDirectory scratch;
  WriteFile("w.vorn", R"(program w;
type PI = pointer int64;
var a : array[0..99] of int64;
  x : int64;
function work(p : PI, n : int64) : int64;
var i, s, t, k : int64;
begin
  k := 6;
  k := k * 7;
  if k > 40 then s := 1 else s := 2;
  t := n * 3 + n * 3;
  for i := 0 to 99 do
    s := s + a[i] + 100000 + value p + value p + i / 4;
  work := s + t
end;
begin
  x := 5;
  exit := work(address x, 2) as int32
end.
)");
  for (auto level : {ostel::platform::kOptimizationO1, ostel::platform::kOptimizationO2}) {
    ControlFlowRecorder subsystems;
    std::ostringstream out;
    DriverArguments arguments = testing::PipelineArguments("w.vorn", false);
    arguments.Optimization = level;
    (void)Driver(arguments, out, subsystems);
    ASSERT_NE(subsystems.statistics, nullptr) << out.str();
    const holvet::ssa::OptimizationResult& s = *subsystems.statistics;
    const std::string counters = s.ExportJson().dump();
    const bool o2 = level == ostel::platform::kOptimizationO2;
    EXPECT_GT(s.StoreToLoadForwards + s.LoadToLoadForwards, 0) << counters;
    EXPECT_GT(s.ArithmeticConstantsFolded, 0) << counters;
    EXPECT_GT(s.ComparisonConstantsFolded, 0) << counters;
    EXPECT_GT(s.RedundantComputationsNumbered, 0) << counters;
    EXPECT_GT(s.NilChecksPlanted, 0) << counters;
    EXPECT_GT(s.RedundantNilChecksErased, 0) << counters;
    EXPECT_GT(s.ConstantBranchesResolved, 0) << counters;
    EXPECT_GT(s.DeadBlocksEliminated, 0) << counters;
    EXPECT_GT(s.BoundsChecksElided, 0) << counters;
    EXPECT_GT(s.NonNegativeDividends, 0) << counters;
    EXPECT_EQ(s.NaturalLoopsDetected > 0, o2) << counters;
    EXPECT_EQ(s.LoopInvariantLiteralsHoisted > 0, o2) << counters;
  }
}

// On a UTF-8 target a while loop reading s[i] walks a byte cursor at O1 and O2: the loop decodes at
// the cursor and advances it, and reads by index nowhere.
TEST(Pipeline, AWhileLoopOverAUtf8StringWalksACursor) {
  ScratchDirectory scratch;
  WriteFile("u.vorn", R"(program u;
var d : unicode;
function sum(s : string, n : int64, d : unicode) : int64;
var i, t : int64; c : unicode;
begin
  i := 0; t := 0;
  while i < n do
  begin
    c := s[i];
    if c = d then t := t + 1;
    i := i + 1
  end;
  sum := t
end;
begin
  exit := sum("a\u{e9}\u{20ac}", 3, d) as int32
end.
)");
  for (auto level : {ostel::platform::kOptimizationO1, ostel::platform::kOptimizationO2}) {
    ControlFlowRecorder subsystems;
    std::ostringstream out;
    DriverArguments arguments = testing::PipelineArguments("u.vorn", false);
    arguments.Optimization = level;
    arguments.TargetPlatform.StringEncoding = ostel::platform::StringEncoding::Utf8;
    (void)Driver(arguments, out, subsystems);
    ASSERT_NE(subsystems.statistics, nullptr) << out.str();
    // At O2 the function is also inlined into the main program, whose copy of the loop walks a
    // cursor of its own.
    const int loops = level == ostel::platform::kOptimizationO2 ? 2 : 1;
    EXPECT_EQ(subsystems.statistics->Utf8IndexCursors, loops) << subsystems.statistics->ExportJson().dump();
    // The offset of the first index in the preheader, then one decode and one advance in the loop.
    EXPECT_EQ(subsystems.runtimeCalls, (std::map<std::int64_t, int>{{34, loops}, {35, loops}, {36, loops}}));
    EXPECT_EQ(subsystems.numbering, (std::vector<std::string>{"", "", ""}));
  }
}

// At O2, counted loops over a 100-element array by an int64 and by an int32 counter read it
// without a bounds check, and the counter divided by 4 is a shift; at O0 every check and divide
// stays.
TEST(Pipeline, ValueRangesRemoveChecksAndDividesFromTheAssembly) {
  ScratchDirectory scratch;
  WriteFile("loop.vorn", R"(program loop;
var a : array[0..99] of int64;
function sum64() : int64;
var i, s : int64;
begin
  s := 0;
  for i := 0 to 99 do s := s + a[i];
  sum64 := s
end;
function sum32() : int64;
var i : int32; s : int64;
begin
  s := 0;
  for i := 0 to 99 do s := s + a[i];
  sum32 := s
end;
function quarter() : int64;
var i, s : int64;
begin
  s := 0;
  for i := 0 to 99 do s := s + i / 4;
  quarter := s
end;
begin
  exit := (sum64() + sum32() + quarter()) as int32
end.
)");
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (auto level : {ostel::platform::kOptimizationO0, ostel::platform::kOptimizationO2}) {
    PhaseSubsystems subsystems;
    std::ostringstream out;
    DriverArguments arguments = testing::PipelineArguments("loop.vorn", false);
    arguments.Optimization = level;
    (void)Driver(arguments, out, subsystems);
    ASSERT_TRUE(Exists("out/loop.s")) << out.str();
    const std::string assembly = testing::ReadFile("out/loop.s");
    const bool o2 = level == ostel::platform::kOptimizationO2;
    EXPECT_EQ(count(assembly, "# boundsCheck"), o2 ? 0u : 2u) << assembly;
    EXPECT_EQ(count(assembly, "idiv"), o2 ? 0u : 1u) << assembly;
  }
}

}  // namespace
}  // namespace vorn::compiler
