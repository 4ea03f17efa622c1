// The crash report: when the compiler itself fails, a banner that says so, a JSON report in the
// export folder and one gzip-compressed tar bundle of the exported representations and sources.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/support/json.h"
#include "vorn/compiler/binary_unit.h"

namespace vorn::compiler {

inline constexpr std::string_view kCrashReportFileName = "crash-report.json";
inline constexpr std::string_view kCrashBundleFileName = "vorn-crash-report.tar.gz";
inline constexpr std::string_view kCrashBundleFolder = "vorn-crash-report";

// The process's arguments, the program's own name first; the entry point records them once.
void SetProcessArguments(std::vector<std::string> arguments);
const std::vector<std::string>& ProcessArguments();

// The maintainers' report address, a setting of the build.
std::string_view ReportAddress();

struct crashReport {
  std::string Kind = "internal_compiler_error";
  std::string Compiler;
  std::string Platform;
  std::string Phase;
  std::string Failure;
  std::vector<std::string> Stack;
  std::vector<std::string> CommandLine;
  TextList Sources;
  std::string Artifacts;

  ostel::support::Json MarshalJSON() const;
};

// Writes the report and the bundle and prints the banner; the binary unit may be absent.
void reportInternalCompilerError(const BinaryUnit* unit, std::ostream& writer, std::string_view phase,
                                 const Error& failure, std::string_view stack);
// Writes "crash-report.json" into the export folder; false when nothing was written.
bool writeCrashReport(const crashReport& record, const std::string& exportFolder);
// Writes the bundle beside the export folder; its path, or empty when none was made.
std::string bundleCrashReport(const BinaryUnit* unit, const std::string& exportFolder);
// The trimmed, non-empty lines of a stack trace.
std::vector<std::string> splitStackFrames(std::string_view stack);
void printInternalCompilerErrorMessage(std::ostream& writer, const crashReport& record, const std::string& bundle);

}  // namespace vorn::compiler
