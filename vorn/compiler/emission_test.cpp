/*
 * Runs the driver on a tiny program with a replaceable set of phases, then judges the run by the
 * returned error, the text the driver printed and whether the assembly file exists. One driver
 * test makes unit emission raise, the other leaves the test phases' emission as it is. A last test
 * needs no driver and asks directly which literals a given platform folds.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "holvet/emitter/emitter.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/hand_built_test.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::Exists;
using testing::ScratchDirectory;
using testing::WriteFile;

// What a selector stops with for an operation it does not lower yet.
constexpr const char* kMissingSelector = "the AArch64 back end cannot lower operation jump yet";

// With the emission entry standing in for a selector that stops.
class WithoutSelector final : public testing::EmittingPhases {
 public:
  // Raises in place of returning assembly, so the driver has to turn the failure into its own
  // message and stop.
  std::string EmitUnit(CompilationUnit&, const EmissionRequest&, bool) override {
    holvet::emitter::backend::RaiseNotBuiltYet(kMissingSelector);
  }
};

// The source p.vorn and the build folder "build" together give build/p.s, the path both driver
// tests look for.
DriverArguments CompileP() {
  DriverArguments arguments;
  arguments.Options = DriverOption::Compile;
  arguments.Sources = "p.vorn";
  arguments.Build = "build";
  arguments.TargetPlatform = ostel::platform::HostPlatform().first;
  arguments.DisplayName = "vorn";
  return arguments;
}

TEST(Emission, AMissingBackEndStopsWithOneLine) {
  ScratchDirectory scratch;
  WriteFile("p.vorn", "program p;\nbegin\nend.\n");
  WithoutSelector subsystems;
  std::ostringstream out;
  const DriverResult result = Driver(CompileP(), out, subsystems);
  // Asserted, since the next line reads the error's text.
  ASSERT_NE(result.Err, nullptr);
  EXPECT_EQ(ostel::support::TextOf(result.Err), "compilation aborted");
  EXPECT_NE(out.str().find("Failed to emit assembly code for source 'p.vorn': the AArch64 back end cannot lower "
                           "operation jump yet\n"),
            std::string::npos)
      << out.str();
  // A failed emission must leave no assembly file behind.
  EXPECT_FALSE(Exists("build/p.s"));
}

// The real emission step over a placed unit goes through the x86-64 selector and persists the
// unit's assembly; the driver still stops on the phases that are not built.
TEST(Emission, APlacedUnitReachesTheSelector) {
  ScratchDirectory scratch;
  WriteFile("p.vorn", "program p;\nbegin\nend.\n");
  testing::EmittingPhases subsystems;
  std::ostringstream out;
  const DriverResult result = Driver(CompileP(), out, subsystems);
  EXPECT_NE(out.str().find("Persisting assembly code for source 'p.vorn' to 'build/p.s'"), std::string::npos)
      << out.str();
  // These two texts mark a failed emission and an internal error, so their absence shows the step
  // itself went through.
  EXPECT_EQ(out.str().find("Failed to emit assembly code"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("internal compiler error"), std::string::npos) << out.str();
  EXPECT_TRUE(Exists("build/p.s"));
}

TEST(Emission, LiteralOracleOfThePlatform) {
  auto platform = ostel::platform::HostPlatform().first;
  platform.OperatingSystem = ostel::platform::OperatingSystem::Linux;
  platform.InstructionSetArchitecture = ostel::platform::InstructionSetArchitecture::Arm64;
  platform.InstructionProfile = ostel::platform::InstructionProfile::AArch64_V8;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  auto folds = LiteralFoldsInPlaceOf(platform);
  // An empty result means the platform has no oracle, so this must stop the test before the calls
  // below.
  ASSERT_TRUE(folds);
  // 4095 is the largest value that fits in twelve bits and 4096 needs a thirteenth, so the pair
  // pins both sides of the limit.
  EXPECT_TRUE(folds(4095));
  EXPECT_FALSE(folds(4096));
  // Changing the profile alone is enough to lose the oracle.
  platform.InstructionProfile = ostel::platform::InstructionProfile::AArch64_V9;
  EXPECT_FALSE(LiteralFoldsInPlaceOf(platform));
}

}  // namespace
}  // namespace vorn::compiler
