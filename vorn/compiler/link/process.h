// Running the outside tools: one child process per command, found on the search path, never
// through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"

namespace vorn::compiler::link {

using ostel::support::Error;
using ostel::support::Result;

// The file a program name stands for: a name holding a "/" is taken as written; any other name
// is looked for in the directories of PATH, in order (the system's default path when PATH is not
// set). Empty and relative PATH entries are skipped, so a tool is never picked up from whatever
// the working directory happens to be. The file must be a regular file the process may execute.
Result<std::string> LookPath(std::string_view program);

// What a finished command left: its standard output and standard error as one text, in the order
// they were written, and the process error (none when it ran and exited with status 0).
struct CommandOutcome {
  std::string Output;
  Error Err;
};

// Runs argv[0], looked up with LookPath, with the whole list as its arguments and waits for it.
// The child reads an empty standard input, writes both output streams into one capture, starts
// with no signal blocked and receives SIGTERM when the thread that started it (the compiler's
// driver thread) dies. The process error reads "exit status N" or "signal: NAME" for a child that
// failed, or says why it could not start.
CommandOutcome RunCommand(const std::vector<std::string>& argv);

}  // namespace vorn::compiler::link
