/*
 * Checks which records enter the ledger, their key names and order in the JSON document, and that
 * the text form equals the output of the statistics printers. FullUnit supplies a unit with every
 * record set to small distinct numbers, so that a value under the wrong key shows up.
 */
#include "vorn/compiler/ledger.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/export.h"
#include "vorn/compiler/statistics.h"

namespace vorn::compiler {
namespace {

using ostel::support::Json;

// The exported document wraps the ledger, which sits under "payload". No unit is needed because
// the JSON form reads only the ledger.
Json Payload(const optimizationLedger& ledger) {
  std::ostringstream out;
  EXPECT_EQ(ledger.Export(0, out, nullptr), nullptr);
  return Json::parse(out.str())["payload"];
}

// Returns the keys in document order, so comparing the list checks order as well as presence.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A unit that holds every record the ledger takes.
std::unique_ptr<CompilationUnit> FullUnit() {
  auto unit = std::make_unique<CompilationUnit>();
  // The unit needs code for its code generation counters to be taken; the unit without code
  // further down loses them.
  unit->IntermediateCode = quarvel::intermediate::NewIntermediateCodeUnit();
  unit->ConstantFolding.ArithmeticOperationsFolded = 3;
  unit->ConstantFolding.BitsetConstructorsFolded = 1;
  unit->CodeGeneration.GeneratorsLoweredStruct = 2;
  auto& inlining = unit->InliningOptimization.emplace();
  inlining.CallSites = 4;
  inlining.FunctionsInlined = 1;
  obligation::Site site;
  site.TokenStreamIndex = 5;
  site.Class = obligation::LifetimeClass::Transferred;
  site.AutoDisposable = true;
  // One site feeds four counters: allocation_sites, transferred, flow_tracked and auto_disposable
  // are each expected to be 1.
  unit->Obligation.emplace().Sites = {site};
  auto ssa = std::make_shared<holvet::ssa::OptimizationResult>();
  ssa->LoopsRotated = 1;
  unit->SSAOptimization = ssa;
  auto placed = std::make_shared<holvet::placement::Result>();
  // The pair is candidates first, then copies coalesced, as the expected register_allocation text
  // shows.
  placed->coalescing = {6, 2};
  unit->PlacementResult = placed;
  auto& peephole = unit->AssemblyCodeOptimization.emplace();
  peephole.RedundantLoadEliminations = 7;
  peephole.InstructionCount = 30;
  return unit;
}

TEST(Ledger, AnAbsentUnitHoldsItsSourcePathAlone) {
  EXPECT_EQ(Payload(newOptimizationLedger("p.vorn", nullptr)).dump(), R"({"source_path":"p.vorn"})");
}

TEST(Ledger, EveryRecordWholeInItsOrder) {
  auto unit = FullUnit();
  const Json payload = Payload(newOptimizationLedger("p.vorn", unit.get()));
  EXPECT_EQ(Keys(payload), (std::vector<std::string>{"source_path", "constant_folding", "code_generation", "inlining",
                                                     "obligation", "ssa_optimization", "register_allocation",
                                                     "assembly_optimization"}));
  EXPECT_EQ(payload["constant_folding"].dump(),
            R"({"arithmetic_operations_folded":3,"unary_arithmetic_operations_folded":0,)"
            R"("comparison_operations_folded":0,"set_membership_comparisons_folded":0,)"
            R"("bitset_constructors_folded":1,"logical_operations_folded":0,"unary_logical_operations_folded":0,)"
            R"("conversion_operations_folded":0})");
  // The size fixes the number of exported counters, so adding one to the record means changing
  // this figure.
  EXPECT_EQ(payload["code_generation"].size(), 16u);
  // The key spelling differs between records: this one, inlining and register_allocation keep the
  // capitalised member names, while the others use lower case with underscores.
  EXPECT_EQ(payload["code_generation"]["GeneratorsLoweredStruct"], 2);
  EXPECT_EQ(payload["inlining"]["CallSites"], 4);
  EXPECT_EQ(payload["obligation"].dump(),
            R"({"allocation_sites":1,"owner_bound":0,"transferred":1,"manual_verified":0,"manual_unverified":0,)"
            R"("flow_tracked":1,"undischarged":0,"auto_disposable":1})");
  EXPECT_EQ(payload["ssa_optimization"]["loops_rotated"], 1);
  EXPECT_EQ(payload["register_allocation"].dump(), R"({"CoalescingCandidates":6,"CopiesCoalesced":2})");
  const Json& peephole = payload["assembly_optimization"];
  ASSERT_EQ(peephole.size(), 41u);
  // The key says "loads" where the member is RedundantLoadEliminations, so it cannot be derived
  // from the member name.
  EXPECT_EQ(Keys(peephole)[1], "redundant_loads_eliminations");
  EXPECT_EQ(peephole["redundant_loads_eliminations"], 7);
  EXPECT_EQ(peephole["instruction_count"], 30);
}

TEST(Ledger, RecordsOfPhasesThatDidNotRunAreLeftOut) {
  CompilationUnit unit;
  ast::Block* tree = reinterpret_cast<ast::Block*>(&unit);  // only its presence is read
  unit.AbstractSyntax = tree;
  // An obligation result is present but has no sites, which must count as no record.
  unit.Obligation.emplace();
  // A nonzero counter alone is not enough: without code, the 9 must not appear. Constant folding
  // is the reverse case, with every counter zero but written because the unit has a tree.
  unit.CodeGeneration.GeneratorsLoweredStruct = 9;
  const Json payload = Payload(newOptimizationLedger("p.vorn", &unit));
  EXPECT_EQ(Keys(payload), (std::vector<std::string>{"source_path", "constant_folding"}));
}

TEST(Ledger, TextIsTheSevenPrintersAndOtherFormatsAreRefused) {
  auto unit = FullUnit();
  const auto ledger = newOptimizationLedger("p.vorn", unit.get());
  std::ostringstream text;
  ASSERT_EQ(ledger.Export(1, text, unit.get()), nullptr);
  std::ostringstream printed;
  printAllStatistics(printed, "p.vorn", unit.get());
  EXPECT_EQ(text.str(), printed.str());
  const std::vector<std::string> headers = {"Constant folding", "Code generation", "Function-inlining", "Memory obligation",
                                            "Static-single-assignment", "Register-allocation", "Assembly optimization"};
  std::size_t at = 0;
  for (const auto& header : headers) {
    // Each search starts at the previous match, so the headers must appear in the listed order and
    // not merely somewhere in the text.
    auto found = text.str().find(header + " ", at);
    ASSERT_NE(found, std::string::npos) << header << "\n" << text.str();
    at = found;
  }
  std::ostringstream refused;
  const auto err = ledger.Export(7, refused, unit.get());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(ostel::support::TextOf(err), "unknown export format '7'");
  // The refusal must come before any output, so a caller never gets a partial document along with
  // the error.
  EXPECT_EQ(refused.str(), "");
}

}  // namespace
}  // namespace vorn::compiler
