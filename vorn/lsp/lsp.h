// The language server: the Language Server Protocol over a byte stream pair, one message after
// another on one thread. Documents are analysed when they are opened and saved; the answers to
// the position requests come from the last successful analysis of each document.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/compiler/source_analysis.h"

namespace vorn::lsp {

using ostel::support::Error;
using ostel::support::Result;

// What one analysis of a document is asked to do.
struct AnalysisInput {
  // Comma-separated, as on the command line.
  std::string Sources;
  std::string FilePath;
  std::string BuildDirectory;
  // Empty: found as the compiler finds it.
  std::string StandardLibrary;
  // Comma-separated; may be empty.
  std::string Contracts;
  ostel::platform::TargetPlatform Platform;
};

// How the server analyses a document: the compiler's own entry, or a stand-in.
class AnalysisEntry {
 public:
  virtual ~AnalysisEntry() = default;
  // An analysis, or the error that kept the compiler from making one.
  virtual Result<std::shared_ptr<const compiler::SourceAnalysis>> Analyze(const AnalysisInput& input) = 0;
};

// The compiler's own entry: AnalyzeSource with the build's subsystems.
AnalysisEntry& CompilerAnalysis();

struct ServeOptions {
  // The compiler's own entry when none.
  AnalysisEntry* Analysis = nullptr;
  // Where a failure inside a handler is described in full; standard error when none.
  std::ostream* Errors = nullptr;
  // Whether the server takes over the process's signals while it serves: SIGPIPE is ignored, so
  // that a closed output fails the next write, and interrupt, quit, terminate and hang-up remove
  // the build directory and end the process with 128 plus the signal. Off for a server inside a
  // test or a fuzzer.
  bool OwnsProcessSignals = true;
  // A directory every analysis builds in, which the server neither makes nor removes; empty for a
  // temporary one the server makes on the first analysis and removes at the end. A fuzzer keeps
  // the disk out of its runs with it.
  std::string BuildDirectory;
};

// Serves until the client ends the connection; none at a clean end (end of input, or "exit"
// after "shutdown"). Standard output carries frames only.
Error Serve(std::istream& input, std::ostream& output);
Error Serve(std::istream& input, std::ostream& output, const ServeOptions& options);

}  // namespace vorn::lsp
