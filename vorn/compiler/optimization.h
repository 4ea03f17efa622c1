// The optimize option's text as an optimization set, and the compiler's display name.
#pragma once

#include <string>
#include <string_view>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"

namespace vorn::compiler {

using ostel::platform::Optimization;
using ostel::support::Result;

// Applies the comma-separated items from left to right; the result holds exactly one of debug and
// release. The text is not empty (callers skip the call for an absent option).
Result<Optimization> ParseOptimizationSpec(std::string_view text);

inline constexpr std::string_view kCompilerName = "Vorn Optimizing Compiler";
inline constexpr std::string_view kCompilerVersion = "Version 7.5.0";

// "Vorn Optimizing Compiler Version 7.5.0 <build identifier>", trimmed.
std::string DriverDisplayName(std::string_view buildIdentifier);

}  // namespace vorn::compiler
