// The vorn command.
#include <iostream>
#include <string>
#include <vector>

#include "ostel/support/error.h"
#include "vorn/command.h"
#include "vorn/analyzer/messages.h"
#include "vorn/compiler/crash.h"
#include "vorn/compiler/driver.h"
#include "vorn/generator/messages.h"

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  vorn::compiler::SetProcessArguments(all);
  std::vector<std::string> arguments(all.begin() + (all.empty() ? 0 : 1), all.end());
  int code;
  // This process compiles once and exits: the finished unit goes back with the process's memory.
  vorn::compiler::LeaveUnitsToProcessExit();
  // The analyzer's and the generator's tables are filled and checked once, before anything is
  // compiled, so that units analyzed and generated side by side only read them.
  try {
    vorn::analyzer::BuildPackageTables();
    vorn::generator::BuildPackageTables();
  } catch (const ostel::support::Panic& panic) {
    vorn::compiler::reportInternalCompilerError(nullptr, std::cout, "starting the compiler", panic.Diagnostic(),
                                                panic.StackTrace());
    std::cout.flush();
    return 101;
  }
  try {
    code = vorn::Main(arguments, std::cin, std::cout, std::cerr, vorn::compiler::DefaultSubsystems());
  } catch (const ostel::support::Panic& panic) {
    // The driver reports its own failures; this catches one raised before it started.
    vorn::compiler::reportInternalCompilerError(nullptr, std::cout, "reading the command line", panic.Diagnostic(),
                                                panic.StackTrace());
    code = 101;
  } catch (const std::exception& e) {
    vorn::compiler::reportInternalCompilerError(nullptr, std::cout, "reading the command line",
                                                ostel::support::NewError(e.what()),
                                                ostel::support::CaptureStackTrace());
    code = 101;
  }
  std::cout.flush();
  return code;
}
