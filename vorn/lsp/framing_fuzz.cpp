// Feeds arbitrary bytes to the server as its input: the frame reader, dispatch and every handler,
// over one prepared analysis and without touching the disk per input, must never crash or hang,
// and must answer with well-formed frames of JSON objects only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn/compiler/source_analysis.h"
#include "vorn/compiler/temporary.h"
#include "vorn/lsp/lsp.h"

namespace {

using vorn::compiler::SourceAnalysis;

// A program with a little of everything the requests look at, analysed once per process.
constexpr std::string_view kProgram =
    "program p;\nimp WriteLn : std;\ngen T is equality;\ntype R = record a : int32; end;\n"
    "const limit = 10;\nvar count : int32;\n    r : R;\n    k : bool;\n"
    "procedure f(x : int32, y : int32);\nbegin\nend;\n"
    "function same(x, y : T) : bool;\nbegin\n  same := x = y\nend;\n"
    "begin\n  f(count, limit);\n  k := same(count, count);\n  r.a := count;\n  WriteLn(\"hi\")\nend.\n";

std::shared_ptr<const SourceAnalysis> Prepared() {
  static std::unique_ptr<vorn::compiler::TemporaryDirectory> directory;
  static std::shared_ptr<const SourceAnalysis> analysis = [] {
    std::shared_ptr<const SourceAnalysis> made;
    auto temporary = vorn::compiler::TemporaryDirectory::Make("vorn-lsp-fuzz-");
    if (!temporary.Ok()) return made;
    directory = std::move(temporary).Value();
    const std::string source = directory->Path() + "/p.vorn";
    std::ofstream(source) << kProgram;
    auto result = vorn::compiler::AnalyzeSource(source, source, directory->Path() + "/build", "", "",
                                                ostel::platform::HostPlatform().first);
    if (result.Ok()) made = std::move(result).Value();
    return made;
  }();
  // Without its fixture the harness would fuzz less than it claims.
  if (!analysis || analysis->Syntax == nullptr) std::abort();
  return analysis;
}

class preparedAnalysis final : public vorn::lsp::AnalysisEntry {
 public:
  ostel::support::Result<std::shared_ptr<const SourceAnalysis>> Analyze(const vorn::lsp::AnalysisInput&) override {
    return Prepared();
  }
};

// Every byte written belongs to a frame whose payload is one JSON object.
void CheckFrames(std::string_view output) {
  constexpr std::string_view prefix = "Content-Length: ";
  while (!output.empty()) {
    if (output.substr(0, prefix.size()) != prefix) std::abort();
    const auto end = output.find("\r\n\r\n");
    if (end == std::string_view::npos) std::abort();
    const std::string digits(output.substr(prefix.size(), end - prefix.size()));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) std::abort();
    const std::size_t length = std::stoul(digits);
    if (end + 4 + length > output.size()) std::abort();
    const auto payload = nlohmann::json::parse(output.substr(end + 4, length), nullptr, false);
    if (!payload.is_object()) std::abort();
    output.remove_prefix(end + 4 + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static preparedAnalysis analysis;
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream output, errors;
  vorn::lsp::ServeOptions options;
  options.Analysis = &analysis;
  options.Errors = &errors;
  options.OwnsProcessSignals = false;
  options.BuildDirectory = "/nonexistent/vorn-lsp-fuzz";
  (void)vorn::lsp::Serve(input, output, options);
  CheckFrames(output.str());
  return 0;
}
