// The vorn command.
#include <iostream>
#include <string>
#include <vector>

#include "ostel/support/error.h"
#include "vorn/command.h"
#include "vorn/analyzer/messages.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/crash.h"
#include "vorn/compiler/driver.h"
#include "vorn/generator/messages.h"
#include "vorn/lsp/lsp.h"

#ifdef VORN_WITH_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

// The option names are the allocator's 2.0 series'. The pre-initialization array is known to run
// before every library's initializer with the GNU C library. Elsewhere the allocator keeps its
// defaults.
#if defined(VORN_WITH_MIMALLOC) && defined(__GLIBC__) && MI_MALLOC_VERSION >= 200 && MI_MALLOC_VERSION < 210
// A compilation fills well over a hundred megabytes with small records within a second, and on
// small pages the kernel spends about a fifth of the run faulting them in one by one. Large
// (transparent huge) pages take one fault per 2 MiB. Pages a phase frees are kept for two seconds
// before they go back to the system, so that the next phase reuses them instead of faulting in
// fresh ones. These are defaults: a setting given in the environment wins.
//
// This runs from the executable's pre-initialization array, before any library's initializer:
// the C++ runtime allocates while it starts, and the allocator's first segment, made then, would
// otherwise stay on small pages. Only the allocator's option table is written, so nothing here
// needs the C library to be initialized.
void tuneAllocator() {
  mi_option_set_default(mi_option_large_os_pages, 1);
  mi_option_set_default(mi_option_decommit_delay, 2000);
  mi_option_set_default(mi_option_segment_decommit_delay, 2000);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const tuneAllocatorFirst)() = tuneAllocator;
#endif

// The build's subsystems with the language server, which the compiler library itself cannot name:
// the server analyses through it.
class commandSubsystems final : public vorn::compiler::contractPhaseSubsystems {
 public:
  ostel::support::Error Serve(std::istream& input, std::ostream& output) override {
    return vorn::lsp::Serve(input, output);
  }
};

}  // namespace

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
    static commandSubsystems subsystems;
    code = vorn::Main(arguments, std::cin, std::cout, std::cerr, subsystems);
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
