// Helpers shared by the package's tests.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "holvet/emitter/elf/testing_test.h"
#include "holvet/emitter/x86_64/unit.h"
#include "ostel/errors/errors.h"
#include "ostel/support/error.h"

namespace holvet::emitter::x86_64::testing {

// A unit of the kind for linux/amd64 (SSE2, System V) in the syntax and encoding, compiled as the
// same kind, for "src/demo.vorn" as file 1.
inline AssemblyCodeUnitConfiguration Configuration(
    ostel::platform::OutputKind kind, ostel::platform::AssemblySyntax syntax = ostel::platform::AssemblySyntax::Intel,
    ostel::platform::StringEncoding encoding = ostel::platform::StringEncoding::Utf8) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = kind;
  c.OutputCompilationKind = kind;
  c.AssemblySyntax = syntax;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                      ostel::platform::InstructionProfile::X86_64_SSE2, encoding,
                      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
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

using holvet::emitter::testing::Catch;
using holvet::emitter::testing::Raised;
using holvet::emitter::testing::Ran;
using holvet::emitter::testing::RunCommand;
using holvet::emitter::testing::Scratch;

}  // namespace holvet::emitter::x86_64::testing
