/*
 * Exercises the analyzer's message table, its entry checks, its reporting rules and its resolution
 * states on very short programs. Most tests take a unit from Parse and then run a pass on it,
 * alter an analyzer before its call, or build an analysis object and call its methods directly.
 * Results are read back as the unit's diagnostic codes, as the code of an internal error (0 when
 * there was none), or as entries of the resolution map. A test that needs the deep pass first runs
 * passes 1 to 3 on the same unit, because each later pass builds on the tree and map the earlier
 * ones left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/message_table.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ostel::platform::Optimization;
using ostel::platform::OutputKind;
using testing::InternalErrorOf;
using testing::Parse;

// The tests look up n by name and expect no diagnostic from the program itself, so an edit that
// causes a finding would change the expected code lists.
constexpr char kProgram[] =
    "program q;\n"
    "var n : int64;\n"
    "begin n := 2 end.";

// The range 5001 to 5545 has 545 codes; less the 13 gaps that leaves the 532 entries checked
// below. A new message must change the gap set or the range together with the size.
TEST(MessageTable, HoldsEveryCodeOfTheRangeButTheGaps) {
  const std::set<Failure> gaps = {5185, 5211, 5213, 5214, 5215, 5222, 5224, 5358, 5371, 5372, 5445, 5477, 5501};
  const auto& table = Failures();
  EXPECT_EQ(table.size(), 532u);
  for (Failure code = 5001; code <= 5545; ++code) {
    // Tested both ways: a missing message fails, and so does a gap that gains one.
    EXPECT_EQ(table.contains(code), !gaps.contains(code)) << code;
  }
  EXPECT_FALSE(table.contains(5000));
  EXPECT_FALSE(table.contains(5546));
  EXPECT_EQ(table.at(5187), "invalid declaration resolution-state transition for '%v' (%v): %v -> %v");
  EXPECT_EQ(table.at(5233), "constant value %v is outside the domain %v..%v of '%v'");
  // A retired code keeps its entry under this prefix, so it still counts among the 532.
  EXPECT_TRUE(table.at(5310).starts_with("RETIRED:"));
  EXPECT_TRUE(table.at(5405).starts_with("RETIRED:"));
}

TEST(Entry, AValidProgramGoesThroughEveryPass) {
  auto unit = Parse(kProgram);
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), IsEmpty());
}

// A library gets the same entry point as a program: a function symbol in the root block, with the
// registry's entry-point type and the flat name "main".
TEST(Entry, TheShallowPassDeclaresMainInEveryUnit) {
  for (const char* text : {kProgram, "library l; begin end."}) {
    auto unit = Parse(text);
    unit.Run(kShallowPass);
    ast::SymbolRef main = unit.Root()->SearchSymbolCurrent("main");
    ASSERT_TRUE(main) << text;
    EXPECT_EQ(main->EntryKind(), ast::EntryKind::Function);
    EXPECT_EQ(main->DataType(), unit.Root()->TypeRegistry()->EntryPointFunctionType());
    EXPECT_EQ(main->Owner(), ostel::errors::Component::Ast);
    EXPECT_EQ(main->Content().FlatName, "main");
  }
}

// Each case spoils one thing in an otherwise valid analyzer. In the last one the spoiling is
// itself a successful call, which shows that an analyzer object serves one call only.
TEST(Entry, UndefinedStatesAreInternalError5001) {
  struct Case {
    const char* name;
    std::function<void(semanticAnalyzer&)> spoil;
  };
  const Case cases[] = {
      {"no tree", [](semanticAnalyzer& a) { a.abstractSyntax = nullptr; }},
      {"no token handler", [](semanticAnalyzer& a) { a.tokenHandler = nullptr; }},
      {"no global registry", [](semanticAnalyzer& a) { a.globalRegistry = nullptr; }},
      {"no binary kind", [](semanticAnalyzer& a) { a.outputBinaryKind = OutputKind::None; }},
      {"no binary name", [](semanticAnalyzer& a) { a.outputBinaryName.clear(); }},
      {"no unit name", [](semanticAnalyzer& a) { a.outputCompilationName.clear(); }},
      {"checked alone", [](semanticAnalyzer& a) { a.optimization = Optimization::Checked; }},
      {"folding alone", [](semanticAnalyzer& a) { a.optimization = Optimization::ConstantFolding; }},
      {"second call", [](semanticAnalyzer& a) { a.PerformSemanticAnalysis(kShallowPass); }},
  };
  for (const auto& c : cases) {
    auto unit = Parse(kProgram);
    auto analyzer = unit.Analyzer();
    c.spoil(*analyzer);
    EXPECT_EQ(InternalErrorOf([&] { analyzer->PerformSemanticAnalysis(kShallowPass); }), 5001) << c.name;
  }
  // Debug or Release alone is a full setting, while Checked and ConstantFolding, refused above,
  // must be joined to another level.
  for (Optimization level : {Optimization::Debug, Optimization::Release}) {
    auto unit = Parse(kProgram);
    unit.optimization = level;
    EXPECT_EQ(InternalErrorOf([&] { unit.Run(kShallowPass); }), 0);
  }
}

// Zero is none of the pass numbers 1 to 8. A valid pass with an empty unit name ends in the same
// internal error.
TEST(Entry, AcceptWithoutAPassIsInternalError5002) {
  auto unit = Parse(kProgram);
  auto analysis = unit.Analysis(0);
  EXPECT_EQ(InternalErrorOf([&] { analysis.Accept(); }), 5002);
  auto named = unit.Analysis(kShallowPass);
  named.outputCompilationName.clear();
  EXPECT_EQ(InternalErrorOf([&] { named.Accept(); }), 5002);
}

TEST(Entry, AnErrorOfAPostDeepStepStopsEveryLaterStep) {
  auto unit = Parse(kProgram);
  unit.optimization = Optimization::Debug | Optimization::ConstantFolding;
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass);
  auto analyzer = unit.Analyzer();
  std::vector<std::string> reached;
  analyzer->postDeepStepObserver = [&](staticAnalysis& analysis, std::string_view step) {
    reached.emplace_back(step);
    // The step's name is recorded before the error is added, so the failing step is the last one
    // in the list.
    if (step == "classifySharedRegions") analysis.appendError(5018, 0, {"x"});
  };
  analyzer->PerformSemanticAnalysis(kDeepPass);
  EXPECT_THAT(reached,
              ElementsAre("reportUninitializedPointerErrors", "materializeInstantiations", "classifySharedRegions"));
  // The folding bit is set, so a clean call would have gone on to pass 7; the error keeps it at
  // pass 4 and the counters at zero.
  EXPECT_EQ(analyzer->lastAnalyzerPass, kDeepPass);
  EXPECT_EQ(analyzer->ConstantFoldingResult(), ConstantFoldingResult{});
}

// One deep call carries on into the later passes: it ends at pass 6 with Debug alone and at pass 7
// once the folding bit is joined to it.
TEST(Entry, TheDeepCallEndsAfterCoercionWithoutTheFoldingBit) {
  for (auto [optimization, last] : {std::pair{Optimization::Debug, kTypeCoercionPass},
                                    std::pair{Optimization::Debug | Optimization::ConstantFolding, kConstantFoldingPass}}) {
    auto unit = Parse(kProgram);
    unit.optimization = optimization;
    for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass);
    auto analyzer = unit.Analyzer();
    analyzer->PerformSemanticAnalysis(kDeepPass);
    EXPECT_EQ(analyzer->lastAnalyzerPass, last);
  }
}

TEST(Entry, ACallWithoutAMapWorksOnItsOwn) {
  auto unit = Parse(kProgram);
  auto made = NewAnalyzer(unit.arena.get(), unit.Root(), unit.Handler(), unit.registry.get(), nullptr,
                          OutputKind::Program, OutputKind::Program, "q", "q", Optimization::Debug, false, false, true);
  EXPECT_EQ(InternalErrorOf([&] { made->PerformSemanticAnalysis(kShallowPass); }), 0);
}

// Adding the same result twice gives 2 + 2 = 4 and 1 + 1 = 2, and a counter set in neither operand
// stays 0.
TEST(Entry, FoldingTotalsAdd) {
  ConstantFoldingResult total;
  ConstantFoldingResult one;
  one.ArithmeticOperationsFolded = 2;
  one.ConversionOperationsFolded = 1;
  total += one;
  total += one;
  EXPECT_EQ(total.ArithmeticOperationsFolded, 4);
  EXPECT_EQ(total.ConversionOperationsFolded, 2);
  EXPECT_EQ(total.ComparisonOperationsFolded, 0);
}

// ---- Reporting -------------------------------------------------------------------------------

TEST(Reporting, ErrorsAndRemarksWaitForTheLastRepetition) {
  // The final flag matters only to the import-attach and resolve-deferred passes: before their
  // last repetition errors and remarks are dropped and just the warning stays. The shallow and
  // deep passes report errors whatever the flag says, and remarks also need the unit's remarks
  // switch.
  struct Case {
    AnalyzerPass pass;
    bool final;
    bool remarks;
    std::vector<int> codes;
  };
  // Each case reports error 5018, warning 5106 and remark 5108 at the first token.
  const Case cases[] = {
      {kImportAttachPass, false, true, {5106}},
      {kResolveDeferredPass, false, true, {5106}},
      {kImportAttachPass, true, true, {5018, 5106, 5108}},
      {kShallowPass, false, true, {5018, 5106, 5108}},
      {kDeepPass, false, false, {5018, 5106}},
      {kImportAttachPass, true, false, {5018, 5106}},
  };
  for (const auto& c : cases) {
    auto unit = Parse(kProgram);
    unit.remarks = c.remarks;
    auto analysis = unit.Analysis(c.pass, c.final);
    analysis.appendError(5018, 1, {"x"});
    analysis.appendWarning(5106, 1, {"x"});
    analysis.appendRemark(5108, 1, {"x"});
    EXPECT_EQ(unit.Codes(), c.codes) << c.pass << " " << c.final << " " << c.remarks;
  }
}

// Every round has its own analysis object, so the duplicate must be recognized by what the unit
// already holds, not by the object that reports it.
TEST(Reporting, RepeatedWarningsAreKeptOnce) {
  auto unit = Parse(kProgram);
  for (int round = 0; round < 3; ++round) {
    auto analysis = unit.Analysis(kResolveDeferredPass, false);
    analysis.appendWarning(5106, 1, {"x"});
  }
  EXPECT_THAT(unit.Codes(), ElementsAre(5106));
}

TEST(Reporting, ASpanArgumentPrintsAsSpanOfItsElement) {
  auto unit = Parse(kProgram);
  auto* types = unit.registry->TypeRegistry();
  const TypeDescriptor* int32 = types->BuiltInDataType("int32");
  const TypeDescriptor* span = ostel::typesystem::NewConformantArrayTypeDescriptor(types->Arena(), int32,
                                                                                    types->BuiltInDataType("int64"),
                                                                                    ostel::typesystem::DataTypeOrigin::Vorn, types->Abi());
  // The values are rewritten in place: the span becomes plain text and loses its type pointer,
  // while int32 prints as before.
  DiagnosticValues values = {int32, span};
  staticAnalysis::sourceFacingDiagnosticValues(values);
  EXPECT_EQ(values[0].Value.Text(), "int32");
  EXPECT_EQ(values[1].Value.Text(), "span of int32");
  EXPECT_EQ(values[1].Type, nullptr);
}

// ---- Resolution states -----------------------------------------------------------------------

TEST(ResolutionStates, OnlyTheLegalMovesAreAllowed) {
  using S = DeclarationResolutionState;
  struct Case {
    S from;
    S to;
    int internal;
  };
  // Unknown and deferred declarations may move on, and resolved and failed ones are final. Setting
  // a final state again is allowed, so a repeated pass does no harm.
  const Case cases[] = {
      {S::Unknown, S::Resolved, 0},        {S::Unknown, S::DeferredImport, 0}, {S::Unknown, S::Failed, 0},
      {S::DeferredImport, S::Resolved, 0}, {S::DeferredImport, S::Failed, 0},  {S::Resolved, S::Resolved, 0},
      {S::Failed, S::Failed, 0},           {S::Resolved, S::DeferredImport, 5187},
      {S::Failed, S::Resolved, 5187},      {S::DeferredImport, S::Unknown, 5187},
      {S::Resolved, S::Failed, 5187},
  };
  for (const auto& c : cases) {
    auto unit = Parse(kProgram);
    auto analysis = unit.Analysis(kDeepPass);
    ast::Declaration* n = unit.Find("n");
    ASSERT_NE(n, nullptr);
    // Unknown is expressed by absence from the map, so that starting state is not written.
    if (c.from != S::Unknown) unit.resolution[n] = c.from;
    EXPECT_EQ(InternalErrorOf([&] { analysis.setDeclarationResolutionState(n, c.to); }), c.internal)
        << String(c.from) << " -> " << String(c.to);
    if (c.internal == 0) EXPECT_EQ(analysis.declarationResolutionState(n), c.to);
  }
}

// A failure before the last repetition is stored as a deferred import, which leaves the
// declaration open for another try. Only the last repetition turns it into Failed.
TEST(ResolutionStates, FailedWaitsUntilTheLastRepetition) {
  auto unit = Parse(kProgram);
  ast::Declaration* n = unit.Find("n");
  auto early = unit.Analysis(kImportAttachPass, false);
  early.setDeclarationFailed(n);
  EXPECT_EQ(unit.resolution[n], DeclarationResolutionState::DeferredImport);
  auto last = unit.Analysis(kResolveDeferredPass, true);
  last.setDeclarationFailed(n);
  EXPECT_EQ(unit.resolution[n], DeclarationResolutionState::Failed);
}

TEST(ResolutionStates, NamesAndWaitingImports) {
  EXPECT_EQ(String(DeclarationResolutionState::DeferredImport), "deferred import");
  EXPECT_EQ(String(static_cast<DeclarationResolutionState>(7)), "");
  auto unit = Parse("program q; imp Max : math; var n : int64; begin end.");
  // Both declarations are marked as deferred, but only Max is an import, so the count is 1 and not
  // 2.
  unit.resolution[unit.Find("Max")] = DeclarationResolutionState::DeferredImport;
  unit.resolution[unit.Find("n")] = DeclarationResolutionState::DeferredImport;
  EXPECT_EQ(WaitingImportCount(unit.resolution), 1);
}

}  // namespace
}  // namespace vorn::analyzer
