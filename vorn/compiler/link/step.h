// The link step: checks the output options against the output kind, writes the runtime unit and,
// for programs, the fixed-arena and stack-request files, prints its progress lines and hands a
// LinkRequest to AssembleLink; for a library built with a contract it finally writes the
// library's contract file.
//
// The step reads the binary unit through LinkUnit, a record of its own, so that it needs nothing
// of the driver's types; the driver copies its state in, calls Link and copies back the paths the
// step sets.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/compiler/link/archives.h"
#include "vorn/compiler/link/request.h"

namespace ostel::profiling {
class Timings;
}

namespace vorn::compiler::link {

using ostel::support::Error;

// The size of a fixed arena when no budget was given: 1 MiB.
inline constexpr std::int64_t kDefaultArenaBytes = 1048576;

// What the link step reads of the binary unit and its link configuration, and the paths it sets.
struct LinkUnit {
  // Of the binary unit.
  ostel::platform::TargetPlatform TargetPlatform;
  ostel::platform::AssemblySyntax AssemblySyntax = ostel::platform::AssemblySyntax::Intel;
  ostel::platform::Optimization Optimization = ostel::platform::Optimization::Debug;
  std::string DriverDisplayName;
  std::string BuildDirectory;
  // The number of compilation units, and whether any unit's error handler holds errors.
  std::size_t CompilationUnitCount = 0;
  bool UnitsHaveErrors = false;
  // The memory class is fixed-arena (not hosted-heap).
  bool FixedArena = false;
  // Some unit calls a device runtime function; then DeviceLinkFlags holds the device floor's
  // linker arguments.
  bool UsesDeviceFloor = false;
  std::vector<std::string> DeviceLinkFlags;
  ostel::profiling::Timings* Timings = nullptr;

  // Of the link configuration, read by the step.
  bool NoPie = false;
  bool Static = false;
  bool Strip = false;
  bool EmitContract = false;
  ostel::platform::OutputModifier OutputModifier = ostel::platform::OutputModifier::None;
  std::vector<std::string> FlagsLinkerExternal;
  std::vector<std::string> FlagsLinkerSdk;
  std::vector<std::string> FlagsLinkerFloor;
  std::string RuntimeAssembly;
  std::string RuntimeObject;
  std::int64_t ArenaBytes = 0;
  std::int64_t StackSizeBytes = 0;
  std::string StandardLibraryPath;
  std::string HolvetRuntimePath;
  std::vector<std::string> TargetAssemblySet;
  std::vector<std::string> TargetObjectSet;
  ostel::platform::OutputKind OutputBinaryKind = ostel::platform::OutputKind::None;
  std::string OutputBinaryName;

  // Of the link configuration, set by the step (and kept there afterwards).
  std::string ArenaAssembly;
  std::string ArenaObject;
  std::string StackAssembly;
  std::string StackObject;
  std::string OutputBinaryFilePath;
};

// What the step calls beyond this package.
struct LinkServices {
  // The back end's runtime unit.
  RuntimeUnitText Runtime;
  // Writes the library's contract file into the build directory, reading the output file path the
  // step has just set; empty when contract emission is not part of the build. Its failure fails the
  // step.
  std::function<Error()> EmitLibraryContract;
  // Assembles and links; AssembleLink when empty (tests put a fake here).
  std::function<Error(const ostel::platform::TargetPlatform&, bool debug, const LinkRequest&)> Assemble;
};

// The fixed error returned when a library has no output modifier; callers recognise it by
// identity.
const Error& LibraryOutputRequiresModifier();

// The request for the current state of the unit; no effects.
LinkRequest linkRequest(const LinkUnit& unit);

// Runs the link step, printing progress and failures to the writer.
Error Link(LinkUnit& unit, const LinkServices& services, std::ostream& writer);

}  // namespace vorn::compiler::link
