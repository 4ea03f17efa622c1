/*
 * Checks both emission entries through their results, with no assembler involved. The first test
 * sends an empty unit through Emit and looks at the unit, the optimization result and the recorded
 * lap paths. The second exports the runtime unit for x86-64 and for AArch64 and searches the text
 * for a known routine.
 */
#include "holvet/emission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "holvet/holvet.h"

#include "holvet/placement/policy.h"
#include "holvet/testing/units.h"

namespace holvet {
namespace {

namespace pf = ostel::platform;

pf::TargetPlatform Amd64() {
  return {pf::OperatingSystem::Linux, pf::InstructionSetArchitecture::Amd64, pf::InstructionProfile::X86_64_SSE2,
          pf::StringEncoding::Utf8, pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
}

// The input keeps addresses and owns nothing it points to, so the test unit, graph, placement and
// registry must all outlive the call to Emit.
emitter::BackendInput ProgramInput(testing::TestUnit& test, const cfg::ControlFlowGraph& graph,
                                   const placement::Result& placement, const ostel::typesystem::TypeRegistry& registry) {
  emitter::BackendInput input;
  input.IntermediateCode = test.unit.get();
  input.PlacementResult = &placement;
  input.ControlFlowGraph = &graph;
  input.TypeRegistry = &registry;
  input.TargetPlatform = Amd64();
  // The driver always names what the binary is; the x86-64 unit refuses a unit of no kind.
  input.OutputBinaryKind = pf::OutputKind::Program;
  input.OutputCompilationKind = pf::OutputKind::Program;
  return input;
}

// The x86-64 selector behind the target table: an empty unit emits and is timed in both laps.
TEST(Emission, TheX86SelectorEmitsAndIsTimed) {
  auto registry = ostel::typesystem::NewTypeRegistry(pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                                     pf::StringEncoding::Utf8);
  placement::Result placement;
  testing::TestUnit test({});
  auto graph = BuildControlFlowGraph(*test.unit);
  ostel::profiling::Timings timings;
  Emission emission = Emit(ProgramInput(test, *graph, placement, *registry), &timings);
  ASSERT_NE(emission.AssemblyCode, nullptr);
  // ProgramInput turns no optimization on, so the result is empty. The emit/peephole lap expected
  // further down still appears, because Emit records it unconditionally.
  EXPECT_FALSE(emission.Optimization.has_value());
  std::vector<std::string> paths;
  for (const auto& entry : timings.Entries()) paths.push_back(entry.Path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "emit/lower"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "emit/peephole"), paths.end());
}

// The runtime unit is of the runtime kinds, in release form, and prints as assembler text.
TEST(Emission, TheRuntimeUnitOfEachTarget) {
  auto unit = Runtime(Amd64(), pf::AssemblySyntax::Intel, "rt.s", "vorn", false);
  std::ostringstream text;
  // Export returns null on success, and a returned failure ends the test here.
  ASSERT_EQ(unit->Export(ostel::exporting::ExportFormat(1), text), nullptr);
  EXPECT_NE(text.str().find("rt.runtime_failure"), std::string::npos) << text.str();
  // The three fields that name the machine are replaced together; the operating system and string
  // encoding stay as Amd64 set them.
  auto arm = Amd64();
  arm.InstructionSetArchitecture = pf::InstructionSetArchitecture::Arm64;
  arm.InstructionProfile = pf::InstructionProfile::AArch64_V8;
  arm.ApplicationBinaryInterface = pf::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  auto armUnit = Runtime(arm, pf::AssemblySyntax::Intel, "rt.s", "vorn", false);
  std::ostringstream armText;
  ASSERT_EQ(armUnit->Export(ostel::exporting::ExportFormat(1), armText), nullptr);
  // The colon makes this match the definition of the label and not just a reference to it.
  EXPECT_NE(armText.str().find("rt.runtime_failure:"), std::string::npos) << armText.str();
}

}  // namespace
}  // namespace holvet
