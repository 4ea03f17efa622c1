// The compilation driver: one compilation of one binary unit through a fixed order of phases,
// with an exit handler that turns an internal failure into a crash report.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>
#include <utility>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/classes.h"
#include "vorn/compiler/options.h"
#include "vorn/compiler/services.h"

namespace vorn::compiler {

// The fixed error that marks an internal failure of the compiler; an error that wraps it ends the
// process with exit code 101.
const Error& InternalCompilerError();

// The arguments of Driver, in its order.
struct DriverArguments {
  DriverOption Options{};
  std::string Sources;
  std::string Build;
  std::string StandardLibrary;
  std::string ExternalContracts;
  ostel::platform::OutputModifier OutputModifier = ostel::platform::OutputModifier::None;
  compiler::ExternalLinkProfile ExternalLinkProfile = compiler::ExternalLinkProfile::Static;
  ostel::platform::Optimization Optimization = ostel::platform::Optimization::Debug;
  ostel::platform::QualityGate QualityGate = ostel::platform::QualityGate::NoQualityGates;
  ostel::platform::AssemblySyntax AssemblySyntax = ostel::platform::AssemblySyntax::Intel;
  compiler::MemoryClass MemoryClass = compiler::MemoryClass::HostedHeap;
  std::int64_t ArenaBytes = 0;
  ostel::platform::TargetPlatform TargetPlatform;
  compiler::TaskingClass TaskingClass = compiler::TaskingClass::Single;
  std::int64_t CarrierCount = 0;
  std::int64_t FrameBudget = 0;
  std::int64_t StackSize = 0;
  std::string DisplayName;
};

struct DriverResult {
  // The linked output's path when linking ran and no unit has errors, else empty.
  std::string OutputPath;
  Error Err;
};

// The failure in flight as an error, with the stack of the thread that raised it.
std::pair<Error, std::string> CurrentFailure(std::exception_ptr raised);

// For a process that compiles once and then exits (the command line): a finished compilation's
// unit is left to the operating system instead of being torn down object by object, which costs
// a compilation several per cent of its time for memory that is given back at exit anyway.
// Nothing the unit holds needs its destructor to finish work: outputs are written and closed by
// the phases themselves.
void LeaveUnitsToProcessExit();

// Runs one compilation with the build's subsystems, writing progress to the writer.
DriverResult Driver(const DriverArguments& arguments, std::ostream& writer);

// The first of the missing phases that would produce code (the check-only phases "quality" and
// "obligation" passed over); the empty text when none is missing.
std::string FirstMissingProducingPhase(const std::vector<std::string>& missing);
// The same with the given subsystems.
DriverResult Driver(const DriverArguments& arguments, std::ostream& writer, Subsystems& subsystems);

// Fails when the multicore tasking class is chosen and its engine runtime archive is missing.
Error VerifyMulticoreArchive(std::string_view standardLibrary, std::string_view architecture, MemoryClass memory,
                             TaskingClass tasking);

}  // namespace vorn::compiler
