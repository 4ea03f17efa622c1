#include "holvet/emission.h"

#include <gtest/gtest.h>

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

// Until the x86-64 selector is part of the build, both entries name it as what is missing, and
// nothing is turned into an internal error on the way.
TEST(Emission, AMissingSelectorPassesThroughUnchanged) {
  testing::TestUnit test({"prologue - @main #1", "epilogue - @main -"});
  auto graph = BuildControlFlowGraph(*test.unit);
  auto registry = ostel::typesystem::NewTypeRegistry(pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                                     pf::StringEncoding::Utf8);
  placement::Result placement;
  emitter::BackendInput input;
  input.IntermediateCode = test.unit.get();
  input.PlacementResult = &placement;
  input.ControlFlowGraph = graph.get();
  input.TypeRegistry = registry.get();
  input.TargetPlatform = Amd64();
  try {
    (void)Emit(input, nullptr);
    FAIL() << "emitted without a selector";
  } catch (const emitter::backend::NotBuiltYet& e) {
    EXPECT_EQ(e.Missing(), emitter::kX86_64SelectorMissing);
  }
  try {
    (void)Runtime(Amd64(), pf::AssemblySyntax::Intel, "rt.s", "vorn", false);
    FAIL() << "made a runtime unit without a selector";
  } catch (const emitter::backend::NotBuiltYet& e) {
    EXPECT_EQ(e.Missing(), emitter::kX86_64SelectorMissing);
  }
  auto arm = Amd64();
  arm.InstructionSetArchitecture = pf::InstructionSetArchitecture::Arm64;
  arm.InstructionProfile = pf::InstructionProfile::AArch64_V8;
  arm.ApplicationBinaryInterface = pf::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  try {
    (void)Runtime(arm, pf::AssemblySyntax::Intel, "rt.s", "vorn", false);
    FAIL();
  } catch (const emitter::backend::NotBuiltYet& e) {
    EXPECT_EQ(e.Missing(), emitter::kAArch64BackendMissing);
  }
}

}  // namespace
}  // namespace holvet
