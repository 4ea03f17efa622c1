// The front-end phases over the binary unit: parsing with the real scanner and a small fake
// parser, enrolment, and the stop rules of analysis, import settling, quality and generation over
// fake per-unit services.
#include "vorn/compiler/phases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "ostel/support/format.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::platform::OutputKind;
using ostel::support::NewError;
using testing::ScratchDirectory;
using testing::WriteFile;

// Message table shared by the fake parser and the fake services: 2001 formats one argument, 9001
// takes none. It is a function-local static because callers get a reference that has to outlive
// the call.
const ostel::errors::FailureMap& FakeFailures() {
  static const ostel::errors::FailureMap failures = {{2001, "unexpected %v"}, {9001, "finding"}};
  return failures;
}

// Remembers the namespaces registered and hands out what the test published.
class FakeRegistry final : public GlobalRegistry {
 public:
  Error RegisterExternalNamespaces() override { return nullptr; }
  // Looks at `external` alone, so a name passed to RegisterNamespace still counts as free here. A
  // duplicate heading therefore has to be found by the parse phase itself, not by asking this
  // registry.
  bool NamespaceExists(const std::string& name) const override { return external.count(name) > 0; }
  Error RegisterNamespace(const std::string& name) override {
    registered.push_back(name);
    return nullptr;
  }
  // A namespace the test published nothing for answers an empty list, not an error.
  std::vector<PublishedDeclaration> Declarations(const std::string& name) const override {
    auto it = published.find(name);
    return it == published.end() ? std::vector<PublishedDeclaration>{} : it->second;
  }
  std::set<std::string> external;
  std::vector<std::string> registered;
  std::map<std::string, std::vector<PublishedDeclaration>> published;
};

// A parser that reads the heading "program|library|object <name>" and reports a parser error at
// any token spelled "oops"; and per-unit services that record their calls.
class FakeServices : public PhaseSubsystems {
 public:
  bool ParserBuilt() const override { return parser; }
  const ostel::errors::FailureMap& ParserFailures() const override { return FakeFailures(); }
  // Reads no more than the heading and leaves Root null, so units parsed through this fake have a
  // kind and a name but no tree. The call itself succeeds even when it finds "oops"; the failure
  // reaches the phase through the errors appended to the handler.
  Result<ParsedSource> ParseTokens(std::shared_ptr<ostel::errors::ErrorHandler>,
                                   std::shared_ptr<ostel::token::TokenHandler> handler,
                                   ostel::typesystem::TypeRegistry*, std::int64_t blockBase) override {
    ParsedSource parsed;
    const auto& stream = *handler->Stream();
    {
      // Units can be parsed at the same time, so the shared list is locked. The order of its
      // entries is not fixed either, which is why the test that reads them sorts first.
      std::lock_guard<std::mutex> lock(mutex);
      bases.push_back(blockBase);
    }
    // A heading needs two tokens; with fewer, the kind stays None and the name empty. For "program
    // a;" token 0 gives Program and token 1 gives the name a. A first word other than program or
    // library counts as an object.
    if (stream.Size() >= 2) {
      std::string_view word = ostel::token::Spelling(stream[0]);
      parsed.Kind = word == "program"   ? OutputKind::Program
                    : word == "library" ? OutputKind::Library
                                        : OutputKind::Object;
      parsed.Name = std::string(ostel::token::Spelling(stream[1]));
    }
    for (std::size_t i = 0; i < stream.Size(); ++i) {
      if (ostel::token::Spelling(stream[i]) == "oops") {
        // The error is tied to the token's index, from which the handler can place it in the
        // source.
        handler->AppendError(handler->NewErrorOnIndex(Severity::Error, 2001, static_cast<std::int64_t>(i), "oops"));
      }
    }
    return parsed;
  }

  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Logs name, pass and finality as one string: unit a in pass 2 gives "a/2", or "a/2/final"
      // once imports are final. The tests compare these strings literally, so the format must stay
      // as it is.
      analyzed.push_back(unit.OutputCompilationName + "/" + std::to_string(request.Pass) +
                         (request.ImportAttachFinal ? "/final" : ""));
    }
    // Read without the lock, because the tests fill `findings` before they start a phase and leave
    // it alone while it runs.
    auto it = findings.find({unit.OutputCompilationName, request.Pass});
    if (it != findings.end()) {
      // The stored pair holds severity first, while NewGeneralError takes the component first,
      // hence second before first.
      unit.ErrorHandler->AppendError(
          ostel::errors::NewGeneralError(it->second.second, FakeFailures(), it->second.first, 9001, nullptr));
    }
  }
  std::int64_t WaitingImportCount(const CompilationUnit&) const override {
    // Turns a running call count into a round number, assuming one call per unit and round. With
    // two units, calls 0 and 1 fall in round 0, calls 2 and 3 in round 1. Each unit answers the
    // round's whole entry, so an entry of 3 adds up to 6 over two units; rising and falling
    // between rounds is unaffected. Rounds past the end of the list answer 0.
    std::size_t round = static_cast<std::size_t>(rounds++) / units;
    return round < waiting.size() ? waiting[round] : 0;
  }
  void CheckAbstractSyntax(CompilationUnit& unit) override {
    // Recorded before the finding is added, so `checked` lists each unit the gate visited,
    // whatever the outcome.
    checked.push_back(unit.OutputCompilationName);
    if (gateFinds) {
      unit.ErrorHandler->AppendError(
          ostel::errors::NewGeneralError(Component::Analyzer, FakeFailures(), Severity::Fatal, 9001, nullptr));
    }
  }
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) override {
    // Kept even when the call is about to fail, so a test can see what was asked for as well as
    // what came back.
    initializers.push_back(request.LibraryInitializers);
    return generationError;
  }

  bool parser = true;
  // Guards `bases` and `analyzed`.
  std::mutex mutex;
  std::vector<std::int64_t> bases;
  std::vector<std::string> analyzed;
  std::vector<std::string> checked;
  bool gateFinds = false;
  // Empty means success; otherwise each GenerateUnit call returns this same error.
  Error generationError;
  // The initializers each generation was asked to call, per unit.
  std::vector<std::vector<LibraryInitializer>> initializers;
  // (unit name, pass) → (severity, component) of the finding the pass adds.
  std::map<std::pair<std::string, int>, std::pair<Severity, Component>> findings;
  // Waiting imports summed over the units after each round (each unit answers its share).
  std::vector<std::int64_t> waiting;
  // Divisor of WaitingImportCount: it must equal the number of units in the binary and may not be
  // zero. TwoUnits sets it to 2.
  std::size_t units = 1;
  // Counts calls of WaitingImportCount, not rounds; mutable because that method is const.
  mutable int rounds = 0;
};

// A binary unit over the given sources (written to the scratch directory), prepared with the
// fake registry.
std::unique_ptr<BinaryUnit> Prepared(const std::vector<std::pair<std::string, std::string>>& sources,
                                     std::shared_ptr<FakeRegistry> registry) {
  // The source list is one comma-separated text, so a path used here may not contain a comma.
  // Paths are relative, so the caller needs a live ScratchDirectory first.
  std::string list;
  for (const auto& [path, content] : sources) {
    WriteFile(path, content);
    list += (list.empty() ? "" : ",") + path;
  }
  auto unit = newBinaryUnit({});
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns void.
  EXPECT_FALSE(unit->setSourcePathSet(list));
  unit->GlobalRegistry = registry;
  // One empty slot per source, at the source's position. A slot that is still empty after parsing
  // marks a source that yielded no unit.
  unit->CompilationUnits.resize(sources.size());
  return unit;
}

// Both sources contain an error, so the test can tell parsing every unit apart from reporting the
// first failure alone.
TEST(ParsePhase, StopsAtTheFirstFailingSourceAfterEveryUnitParsed) {
  ScratchDirectory scratch;
  FakeServices services;
  auto unit = Prepared({{"a.vorn", "program a; oops"}, {"b.vorn", "object b; oops"}}, std::make_shared<FakeRegistry>());
  std::ostringstream out;
  Error err = unit->parse(services, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "compilation aborted");
  EXPECT_NE(out.str().find("Error Report for source 'a.vorn'"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Failed to compile source 'a.vorn': compilation aborted\n"), std::string::npos);
  // Source b failed too, yet its name must not show up: the reports end with the first failing
  // source.
  EXPECT_EQ(out.str().find("b.vorn"), std::string::npos) << out.str();
  // Both units take their slots, so the exit handler can export them.
  ASSERT_TRUE(unit->CompilationUnits[0] && unit->CompilationUnits[1]);
  EXPECT_TRUE(unit->CompilationUnits[1]->ErrorHandler->HasErrors());
  std::sort(services.bases.begin(), services.bases.end());
  // Block numbering starts 1000000 apart per source position: unit 0 at 0, unit 1 at 1000000.
  // Units parsed side by side can thus number their blocks without sharing a counter.
  EXPECT_EQ(services.bases, (std::vector<std::int64_t>{0, 1000000}));
}

TEST(ParsePhase, EnrolsHeadingsAndRefusesWhatCannotBeOneBinary) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> sources;
    std::string expected;  // empty: no error
  };
  // One accepted pair, then one row for each refusal: no program or library, two of them, a
  // repeated object name, and a name taken by an external namespace.
  const Case cases[] = {
      {{{"a.vorn", "program app;"}, {"b.vorn", "object util;"}}, ""},
      {{{"a.vorn", "object a;"}, {"b.vorn", "object b;"}},
       "Missing program or library statement in source code; compilation aborted\n"},
      {{{"a.vorn", "program a;"}, {"b.vorn", "library b;"}},
       "Multiple program or library statements found in source code; only one is allowed\n"},
      {{{"a.vorn", "program a;"}, {"b.vorn", "object u;"}, {"c.vorn", "object u;"}},
       "Duplicate object or library name 'u' found in source code; object and library names must be unique\n"},
      {{{"a.vorn", "program io;"}},
       "Program, library, or object name 'io' collides with an external namespace or external library name\n"},
  };
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    FakeServices services;
    auto registry = std::make_shared<FakeRegistry>();
    // Set for every row, but it matters in the last one alone, where the program itself is called
    // io.
    registry->external = {"io"};
    auto unit = Prepared(c.sources, registry);
    std::ostringstream out;
    Error err = unit->parse(services, out);
    if (c.expected.empty()) {
      ASSERT_FALSE(err) << err->Text();
      EXPECT_EQ(out.str(), "");
      // Kind and name of the binary come from the program unit, not from the object beside it.
      EXPECT_EQ(unit->LinkConfiguration.OutputBinaryKind, OutputKind::Program);
      EXPECT_EQ(unit->LinkConfiguration.OutputBinaryName, "app");
      // Every unit's name is registered, the program's included, in source order.
      EXPECT_EQ(registry->registered, (std::vector<std::string>{"app", "util"}));
    } else {
      ASSERT_TRUE(err) << c.expected;
      // The returned error is the same generic text for every refusal; the actual reason goes to
      // the writer.
      EXPECT_EQ(err->Text(), "compilation aborted");
      EXPECT_EQ(out.str(), c.expected);
    }
  }
}

TEST(ParsePhase, AnUnreadableSourceHasNoUnitAndNamesTheSystemError) {
  ScratchDirectory scratch;
  FakeServices services;
  auto unit = Prepared({{"a.vorn", "program a;"}, {"b.vorn", "object b;"}}, std::make_shared<FakeRegistry>());
  // Removed after Prepared, so the source list was set while the file still existed and the
  // failure arises when parse reads it.
  std::filesystem::remove("a.vorn");
  std::ostringstream out;
  Error err = unit->parse(services, out);
  ASSERT_TRUE(err);
  // A single line without an error report, since a source that could not be read has no unit whose
  // errors could be listed.
  EXPECT_EQ(out.str(), "Failed to compile source 'a.vorn': open a.vorn: no such file or directory\n");
  EXPECT_FALSE(unit->CompilationUnits[0]);
  EXPECT_TRUE(unit->CompilationUnits[1]);
}

TEST(ParsePhase, ASourceReplacedByAFifoIsRefusedUnread) {
  ScratchDirectory scratch;
  FakeServices services;
  auto unit = Prepared({{"a.vorn", "program a;"}}, std::make_shared<FakeRegistry>());
  std::filesystem::remove("a.vorn");
  // An ordinary blocking open of a FIFO for reading waits until a writer appears, and none ever
  // does here. The phase must look at the kind of file first, or this test would hang instead of
  // failing.
  ASSERT_EQ(::mkfifo("a.vorn", 0644), 0);
  std::ostringstream out;
  ASSERT_TRUE(unit->parse(services, out));
  EXPECT_EQ(out.str(), "Failed to compile source 'a.vorn': a.vorn is a FIFO, not a source file\n");
}

TEST(ParsePhase, WithoutAParserScansAndClaimsNoHeading) {
  ScratchDirectory scratch;
  FakeServices services;
  services.parser = false;
  auto unit = Prepared({{"a.vorn", "object a; begin end."}}, std::make_shared<FakeRegistry>());
  std::ostringstream out;
  ASSERT_FALSE(unit->parse(services, out));
  EXPECT_EQ(out.str(), "");
  const auto& parsed = *unit->CompilationUnits[0];
  ASSERT_TRUE(parsed.TokenStream);
  // The tokens object, a, ;, begin and end already make five; the lower bound leaves open how the
  // closing dot is counted.
  EXPECT_GE(parsed.TokenStream->Size(), 5u);
  EXPECT_EQ(parsed.OutputCompilationName, "");
  EXPECT_EQ(parsed.AbstractSyntax, nullptr);
  EXPECT_EQ(parsed.tokenLine(0), 1);
  EXPECT_EQ(parsed.tokenLine(1000), 0);
  // Missing is inherited from PhaseSubsystems; with the parser switched off it is expected to list
  // "parse".
  auto missing = services.Missing();
  EXPECT_NE(std::find(missing.begin(), missing.end(), "parse"), missing.end());
}

// Two parsed units named a and b.
std::unique_ptr<BinaryUnit> TwoUnits(FakeServices& services, std::shared_ptr<FakeRegistry> registry) {
  auto unit = Prepared({{"a.vorn", "program a;"}, {"b.vorn", "object b;"}}, registry);
  std::ostringstream out;
  EXPECT_FALSE(unit->parse(services, out)) << out.str();
  // Must match the two sources above, or WaitingImportCount would assign its calls to the wrong
  // rounds.
  services.units = 2;
  return unit;
}

TEST(SettleImports, RoundsGoOnWhileWaitingImportsFallThenOneFinalRound) {
  struct Case {
    std::vector<std::int64_t> waiting;
    int rounds;
  };
  // Rounds repeat while the waiting count falls and is not zero, then one final round follows. {3,
  // 2, 2} falls once and then stalls: three rounds plus the final one make 4. {2, 5} rises in its
  // second round: 2 + 1 = 3. The empty list waits for nothing after the first round: 1 + 1 = 2.
  const Case cases[] = {{{}, 2}, {{3, 2, 2}, 4}, {{3, 1, 0}, 4}, {{2, 5}, 3}};
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    FakeServices services;
    auto unit = TwoUnits(services, std::make_shared<FakeRegistry>());
    services.waiting = c.waiting;
    std::ostringstream out;
    ASSERT_FALSE(unit->settleImportedSurfaces(services, out));
    int attaches = 0, finals = 0;
    for (const auto& call : services.analyzed) {
      // Pass 2 of unit a runs once per round, so counting it alone counts the rounds.
      if (call == "a/2" || call == "a/2/final") ++attaches;
      // Takes one pass from each unit, so a total of 2 shows that the final flag reaches both
      // passes and both units, and in one round only.
      if (call == "a/2/final" || call == "b/3/final") ++finals;
    }
    EXPECT_EQ(attaches, c.rounds) << ::testing::PrintToString(c.waiting);
    EXPECT_EQ(finals, 2) << "the last round runs with imports final";
    EXPECT_TRUE(unit->importAttachFinal);
  }
}

TEST(SettleImports, ExportedNamesMustBeUniqueAcrossUnitsExceptEnumerationConstants) {
  ScratchDirectory scratch;
  FakeServices services;
  auto registry = std::make_shared<FakeRegistry>();
  auto unit = TwoUnits(services, registry);
  // Red and NotFound appear in both units and must be let through; T and run each belong to one
  // unit so far.
  registry->published["a"] = {{2, 4, "Red"}, {2, 16, "NotFound"}, {7, 0, "T"}};
  registry->published["b"] = {{2, 4, "Red"}, {2, 16, "NotFound"}, {5, 0, "run"}};
  std::ostringstream out;
  ASSERT_FALSE(unit->publish(services, out)) << out.str();

  // Now b declares T as well, with the same values as in a, so being identical does not excuse
  // this kind of declaration.
  registry->published["b"].push_back({7, 0, "T"});
  Error err = unit->settleImportedSurfaces(services, out);
  ASSERT_TRUE(err);
  const std::string message =
      "exported name \"T\" is declared in both \"a\" and \"b\"; an exported name must be unique across a binary's "
      "source files";
  // Here the returned error carries the full message, unlike the parse refusals, which return
  // "compilation aborted".
  EXPECT_EQ(err->Text(), message);
  EXPECT_EQ(out.str(), "Failed to publish declarations to global registry: " + message + "\n");
  EXPECT_TRUE(services.analyzed.empty()) << "the clash stops the first round before any pass";
}

TEST(AnalyzePhase, EachPassStopsOnItsOwnRule) {
  struct Case {
    int pass;
    Severity severity;
    Component component;
    bool stops;
    bool reports;
  };
  // Stopping and reporting are separate results. Passes 1 and 2 do neither, even for a fatal or an
  // error. Passes 3 and 4 do both. Pass 8 stops on the error alone; it reports an analyzer warning
  // and a generator remark, but stays silent about a generator warning.
  const Case cases[] = {
      {1, Severity::Fatal, Component::Analyzer, false, false},
      {2, Severity::Error, Component::Analyzer, false, false},
      {3, Severity::Fatal, Component::Ast, true, true},
      {4, Severity::Error, Component::TypeSystem, true, true},
      {8, Severity::Warning, Component::Analyzer, false, true},
      {8, Severity::Warning, Component::Generator, false, false},
      {8, Severity::Remark, Component::Generator, false, true},
      {8, Severity::Error, Component::Analyzer, true, true},
  };
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    FakeServices services;
    auto unit = TwoUnits(services, std::make_shared<FakeRegistry>());
    // Unit a alone gets the finding, so whether b was analyzed afterwards shows if the pass went
    // on.
    services.findings[{"a", c.pass}] = {c.severity, c.component};
    std::ostringstream out;
    Error err = unit->analyze(services, out, c.pass);
    std::string label = "pass " + std::to_string(c.pass) + " " + ostel::errors::String(c.severity);
    EXPECT_EQ(bool(err), c.stops) << label;
    EXPECT_EQ(out.str().find("Error Report for source 'a.vorn'") != std::string::npos, c.reports) << label;
    EXPECT_EQ(out.str().find("Failed to compile source 'a.vorn': compilation aborted") != std::string::npos, c.stops)
        << label;
    bool secondRan = std::find(services.analyzed.begin(), services.analyzed.end(), "b/" + std::to_string(c.pass)) !=
                     services.analyzed.end();
    EXPECT_EQ(secondRan, !c.stops) << label;
  }
}

TEST(QualityPhase, RunsOnlyUnderItsGateAndStopsOnItsOwnNewFatals) {
  ScratchDirectory scratch;
  FakeServices services;
  auto unit = TwoUnits(services, std::make_shared<FakeRegistry>());
  std::ostringstream out;
  ASSERT_FALSE(unit->quality(services, out, 0));
  EXPECT_TRUE(services.checked.empty()) << "no gate asked for";

  // This gate covers checkpoint 0, so the same gate stays in force for the call further down that
  // does run the check.
  unit->QualityGate = ostel::platform::QualityGate::SemanticAnalysis;
  ASSERT_FALSE(unit->quality(services, out, 1));
  EXPECT_TRUE(services.checked.empty()) << "checkpoint 1 belongs to the intermediate_code gate";

  // A unit that already holds errors is passed over.
  unit->CompilationUnits[0]->ErrorHandler->AppendError(
      ostel::errors::NewGeneralError(Component::Parser, FakeFailures(), Severity::Error, 9001, nullptr));
  services.gateFinds = true;
  Error err = unit->quality(services, out, 0);
  ASSERT_TRUE(err);
  // Unit a is skipped because of its earlier parser error, so the fatal that stops the phase is
  // the one the gate just added to b.
  EXPECT_EQ(services.checked, (std::vector<std::string>{"b"}));
  EXPECT_NE(out.str().find("Failed to compile source 'b.vorn': compilation aborted"), std::string::npos) << out.str();
}

TEST(GeneratePhase, AGeneratorFailureIsWrappedAndStops) {
  ScratchDirectory scratch;
  FakeServices services;
  auto unit = TwoUnits(services, std::make_shared<FakeRegistry>());
  services.generationError = NewError("no such intrinsic");
  std::ostringstream out;
  Error err = unit->generate(services, out);
  ASSERT_TRUE(err);
  // The generator's own text is kept behind a prefix, and the line written to the output repeats
  // the whole of it.
  EXPECT_EQ(err->Text(), "cannot generate intermediate code: no such intrinsic");
  EXPECT_EQ(out.str(),
            "Failed to run intermediate code generator: cannot generate intermediate code: no such "
            "intrinsic\n");
}

// Contracts that declare two initializers.
class InitializingContracts final : public InteroperabilityUnit {
 public:
  Error LoadAdditionalContracts(const std::string&) override { return nullptr; }
  Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding) override { return nullptr; }
  Error LoadContractManifest() override { return nullptr; }
  Result<std::vector<std::string>> GetLinkerFlags() override { return std::vector<std::string>{}; }
  bool LibraryNameExists(const std::string&) const override { return false; }
  bool RequiredLibraryExists(const std::string&) const override { return false; }
  std::vector<LibraryInitializer> LibraryInitializers() const override {
    // b comes before a although it requires a, so any sorting by name or by dependency on the way
    // to the generator would show up in the test below.
    return {{"b", "b__init", {"a"}}, {"a", "a__init", {}}};
  }
};

TEST(GeneratePhase, EveryUnitIsAskedToCallTheImportedInitializersInLibraryOrder) {
  ScratchDirectory scratch;
  FakeServices services;
  auto unit = TwoUnits(services, std::make_shared<FakeRegistry>());
  // Set after parsing and before generate, which is where the initializers are collected for the
  // requests.
  unit->Interoperability = std::make_shared<InitializingContracts>();
  std::ostringstream out;
  ASSERT_FALSE(unit->generate(services, out)) << out.str();
  // One request per unit: the object unit b gets the full list too, not just the program.
  ASSERT_EQ(services.initializers.size(), 2u);
  for (const auto& asked : services.initializers) {
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Name, "b");
    EXPECT_EQ(asked[0].Initializer, "b__init");
    EXPECT_EQ(asked[0].Requires, std::vector<std::string>{"a"});
    EXPECT_EQ(asked[1].Name, "a");
  }
}

}  // namespace
}  // namespace vorn::compiler
