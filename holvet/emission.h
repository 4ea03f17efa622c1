// The back end's emission entries: Emit lowers one placed unit into its assembly code unit and
// runs the peephole pass; Runtime makes the runtime unit of the target's assembly-written
// routines. Both sit beside the other entries of holvet.h, in a header of their own so that the
// analyses do not depend on the emitter.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "holvet/emitter/emitter.h"
#include "ostel/platform/platform.h"
#include "ostel/profiling/profiling.h"

namespace holvet {

struct Emission {
  std::unique_ptr<emitter::AssemblyCodeUnit> AssemblyCode;
  // None when the assembly_peephole bit is off.
  std::optional<emitter::OptimizationResult> Optimization;
};

// Validates the input, makes the emitter, lowers every instruction (lap "emit/lower") and runs the
// peephole pass (lap "emit/peephole"). A broken invariant is a panic; a back end whose selector
// is not part of the build raises emitter::backend::NotBuiltYet unchanged.
Emission Emit(const emitter::BackendInput& input, ostel::profiling::Timings* timings);

// The runtime unit: output kinds runtime, release optimization whatever the compilation's
// settings, no debug information, and the target's runtime routines appended.
std::unique_ptr<emitter::AssemblyCodeUnit> Runtime(const ostel::platform::TargetPlatform& platform,
                                                   ostel::platform::AssemblySyntax syntax,
                                                   const std::string& sourcePath,
                                                   const std::string& driverDisplayName, bool checkedHeap);

}  // namespace holvet
