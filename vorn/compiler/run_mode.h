// Run mode: one source file compiled, linked and run like a script, in a temporary build
// directory that never outlives the run. Signals that arrive while the compiler works remove the
// directory and end the process with 128 plus the signal number; signals that arrive while the
// program runs are passed on to it, and its exit code becomes the run's.
#pragma once

#include <unistd.h>

#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/services.h"

namespace vorn::compiler {

// The compile-and-link step: one compilation with the driver's arguments and progress writer.
using RunCompileStep = std::function<DriverResult(const DriverArguments& arguments, std::ostream& writer)>;

// What a run reads and writes besides its request.
struct RunContext {
  RunCompileStep Compile;
  // The descriptor a script named "-" is read from.
  int Input = STDIN_FILENO;
  // Where held-back compiler output is shown.
  std::ostream* Errors = &std::cerr;
};

// Compiles and links the request's script for the host in a fresh temporary directory and runs
// the program with the process's standard streams. The exit code is the program's, 128 plus the
// number of a signal that ended it, or 1 (101 for an internal failure) when the compilation
// failed after showing the compiler's output. An error is a failure before the program started,
// for the caller to print.
RunOutcome Run(const RunRequest& request, const RunContext& context);

struct StagedScript {
  // The file the compiler reads.
  std::string CompilePath;
  // Where the script counts as living, for project discovery.
  std::string IdentityPath;
  Error Err;
};

// Checks the script, or for "-" writes what the input holds to "stdin.vorn" in the temporary
// directory. A script on disk is compiled where it lies.
StagedScript stageRunScript(const std::string& scriptPath, const std::string& temporaryDirectory,
                            int input = STDIN_FILENO);

// The host's target platform; an error on a host that is not a supported target.
Result<ostel::platform::TargetPlatform> hostRunPlatform();

// Runs the program with the arguments and the process's standard streams, passing on every
// watched signal that arrives meanwhile, and answers its exit code.
RunOutcome executeRunProgram(const std::string& programPath, const std::vector<std::string>& arguments);

// Whether held-back compiler output holds a warning or remark line of an error report.
bool holdsWarningOrRemark(std::string_view output);

}  // namespace vorn::compiler
