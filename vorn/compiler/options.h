// The command line's choices as the driver receives them.
#pragma once

#include <cstdint>

#include "ostel/support/names.h"

namespace vorn::compiler {

// Each value is its own bit, so choices combine with the or operator; a new option needs the next
// free power of two.
enum class DriverOption : std::uint32_t {
  Purge = 1,
  Compile = 2,
  Link = 4,
  NoPie = 8,
  Static = 16,
  Strip = 32,
  OutputModifierGiven = 64,
  OptimizeGiven = 128,
  QualityGateGiven = 256,
  PlatformGiven = 512,
  AssemblySyntaxGiven = 1024,
  Export = 2048,
  EmitContract = 4096,
  Profile = 8192,
  Verbose = 16384,
  Remarks = 32768,
};
// Supplies the set operators; Has relies on them.
OSTEL_BITSET_OPERATORS(DriverOption)

constexpr bool Has(DriverOption set, DriverOption bit) { return Any(set & bit); }

}  // namespace vorn::compiler
