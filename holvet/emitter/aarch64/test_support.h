// Helpers shared by the package's tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/elf/testing_test.h"

namespace holvet::emitter::aarch64::testing {

using holvet::emitter::testing::Catch;
using holvet::emitter::testing::Raised;
using holvet::emitter::testing::Ran;
using holvet::emitter::testing::RunCommand;
using holvet::emitter::testing::Scratch;

// A unit of the kind for linux/arm64 (v8, AAPCS64) in the encoding, compiled as the same kind, for
// "src/demo.vorn" as file 1.
inline AssemblyCodeUnitConfiguration Configuration(
    ostel::platform::OutputKind kind, ostel::platform::StringEncoding encoding = ostel::platform::StringEncoding::Utf32) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = kind;
  c.OutputCompilationKind = kind;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Arm64,
                      ostel::platform::InstructionProfile::AArch64_V8, encoding,
                      ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};
  c.SourcePath = "src/demo.vorn";
  c.FileIdentifier = 1;
  c.DriverDisplayName = "vorn 0.1";
  return c;
}

// The unit's printed text; a failure of Print fails the test.
inline std::string Printed(AssemblyCodeUnit& unit) {
  std::ostringstream out;
  Error err = unit.Print(out);
  EXPECT_FALSE(err) << ostel::support::TextOf(err);
  return out.str();
}

}  // namespace holvet::emitter::aarch64::testing
