// What the language server adds to the work it stands on, as ratios printed at the end of one
// run (run it on one core, from a release build: taskset -c 2 build/vorn/lsp/bench/vorn_lsp_bench):
//   didOpen to its publishDiagnostics through Serve, against AnalyzeSource of the same file (aim
//   at most 1.1), and at 20,000 against 10,000 lines (at most 2.2: linear);
//   semantic tokens of the document against its analysis (at most 0.1);
//   a signature-help request on the buffer, rescan included, against a plain scan of the same
//   bytes (at most 1.5), and at 20,000 against 10,000 lines (at most 2.2);
//   the resident memory after 100 saves of one file against after 10 (at most 1.1).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ostel/errors/handler.h"
#include "ostel/token/token.h"
#include "vorn/compiler/source_analysis.h"
#include "vorn/compiler/temporary.h"
#include "vorn/lsp/server.h"
#include "vorn/parser/bench/generated_program.h"
#include "vorn/scanner/scanner.h"

namespace {

using vorn::compiler::SourceAnalysis;
using vorn::lsp::AnalysisEntry;
using vorn::lsp::AnalysisInput;

std::string Frame(const std::string& payload) { return "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload; }

// The generated program of about the given number of lines, written once into a directory that
// lives as long as the run.
struct program {
  std::string path;
  std::string uri;
  std::string text;
  std::int64_t lines = 0;
};

vorn::compiler::TemporaryDirectory& Directory() {
  static auto directory = vorn::compiler::TemporaryDirectory::Make("vorn-lsp-bench-");
  if (!directory.Ok()) {
    std::fprintf(stderr, "cannot make the benchmark's directory: %s\n", directory.Err()->Text().c_str());
    std::exit(1);
  }
  return *directory.Value();
}

const program& Program(int lines) {
  static std::map<int, program> made;
  auto found = made.find(lines);
  if (found != made.end()) return found->second;
  program p;
  // About 24 lines a routine.
  p.text = vorn::bench::GenerateProgram((lines - 8) / 24, p.lines);
  p.path = Directory().Path() + "/p" + std::to_string(lines) + ".vorn";
  p.uri = "file://" + p.path;
  std::ofstream(p.path) << p.text;
  return made.emplace(lines, std::move(p)).first->second;
}

std::string Build() { return Directory().Path() + "/build"; }

std::shared_ptr<SourceAnalysis> Analyze(const program& p) {
  auto analysis = vorn::compiler::AnalyzeSource(p.path, p.path, Build(), "", "", ostel::platform::HostPlatform().first);
  if (!analysis.Ok()) {
    std::fprintf(stderr, "the analysis failed: %s\n", analysis.Err()->Text().c_str());
    std::exit(1);
  }
  return std::move(analysis).Value();
}

std::string OpenMessage(const program& p) {
  nlohmann::json message = {{"jsonrpc", "2.0"},
                            {"method", "textDocument/didOpen"},
                            {"params", {{"textDocument", {{"uri", p.uri}, {"languageId", "vorn"}, {"version", 1}, {"text", p.text}}}}}};
  return Frame(message.dump());
}

void AnalyzeSourceAlone(benchmark::State& state) {
  const program& p = Program(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Analyze(p));
}

// The whole way of a didOpen: framing, decoding, the build directory, the analysis, the
// diagnostics and their frame.
void DidOpenThroughServe(benchmark::State& state) {
  const program& p = Program(static_cast<int>(state.range(0)));
  const std::string input = OpenMessage(p);
  vorn::lsp::ServeOptions options;
  options.OwnsProcessSignals = false;
  for (auto _ : state) {
    std::istringstream in(input);
    std::ostringstream out;
    if (vorn::lsp::Serve(in, out, options)) state.SkipWithError("the server failed");
    if (out.str().find("publishDiagnostics") == std::string::npos) state.SkipWithError("nothing was published");
  }
}

// Answers every analysis with one made before.
class prepared final : public AnalysisEntry {
 public:
  explicit prepared(std::shared_ptr<const SourceAnalysis> analysis) : analysis_(std::move(analysis)) {}
  ostel::support::Result<std::shared_ptr<const SourceAnalysis>> Analyze(const AnalysisInput&) override {
    return analysis_;
  }

 private:
  std::shared_ptr<const SourceAnalysis> analysis_;
};

// A server that has opened the program, for timing one request after another.
struct openServer {
  explicit openServer(const program& p) : entry(Analyze(p)) {
    vorn::lsp::ServeOptions options;
    options.Analysis = &entry;
    options.OwnsProcessSignals = false;
    options.BuildDirectory = Build();
    connection = std::make_unique<vorn::lsp::server>(in, out, options);
    const std::string open = OpenMessage(p);
    (void)connection->dispatch(open.substr(open.find("\r\n\r\n") + 4));
  }
  void Request(const std::string& payload) {
    out.str("");
    (void)connection->dispatch(payload);
  }
  prepared entry;
  std::istringstream in;
  std::ostringstream out;
  std::unique_ptr<vorn::lsp::server> connection;
};

std::string RequestAt(const program& p, const char* method, std::int64_t line, std::int64_t character) {
  nlohmann::json message = {{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", method},
                            {"params", {{"textDocument", {{"uri", p.uri}}}, {"position", {{"line", line}, {"character", character}}}}}};
  return message.dump();
}

void SemanticTokens(benchmark::State& state) {
  const program& p = Program(static_cast<int>(state.range(0)));
  openServer server(p);
  nlohmann::json message = {
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/semanticTokens/full"}, {"params", {{"textDocument", {{"uri", p.uri}}}}}};
  const std::string request = message.dump();
  for (auto _ : state) server.Request(request);
}

void SignatureHelp(benchmark::State& state) {
  const program& p = Program(static_cast<int>(state.range(0)));
  openServer server(p);
  // Inside the last call of the program: "note(acc, i);" in its last routine.
  const std::size_t call = p.text.rfind("note(acc, i)") + 10;
  std::int64_t line = 0;
  for (std::size_t i = 0; i < call; ++i) line += p.text[i] == '\n';
  const std::int64_t character = static_cast<std::int64_t>(call - p.text.rfind('\n', call) - 1);
  const std::string request = RequestAt(p, "textDocument/signatureHelp", line, character);
  for (auto _ : state) server.Request(request);
  if (server.out.str().find("\"label\"") == std::string::npos) state.SkipWithError("no signature was found");
}

void PlainScan(benchmark::State& state) {
  const program& p = Program(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto scanner = vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(),
                                             ostel::errors::NewErrorHandler());
    benchmark::DoNotOptimize(scanner.Scan(std::string_view(p.text)));
  }
}

BENCHMARK(AnalyzeSourceAlone)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(DidOpenThroughServe)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(SemanticTokens)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(SignatureHelp)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainScan)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The resident set, in bytes.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Keeps each run's time per iteration, by name.
class recorder final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void PrintRatio(const recorder& r, const char* what, const std::string& over, const std::string& under, double aim) {
  auto a = r.times.find(over), b = r.times.find(under);
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) {
    std::printf("%-60s not measured\n", what);
    return;
  }
  const double ratio = a->second / b->second;
  std::printf("%-60s %6.3f (aim at most %.1f%s)\n", what, ratio, aim, ratio <= aim ? "" : ", missed");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  recorder times;
  benchmark::RunSpecifiedBenchmarks(&times);

  // Saves of the 10,000-line program through one connection.
  const program& p = Program(10000);
  vorn::lsp::ServeOptions options;
  options.OwnsProcessSignals = false;
  options.BuildDirectory = Build();
  std::istringstream in;
  std::ostringstream out;
  vorn::lsp::server connection(in, out, options);
  const std::string open = OpenMessage(p);
  (void)connection.dispatch(open.substr(open.find("\r\n\r\n") + 4));
  const std::string save = nlohmann::json({{"jsonrpc", "2.0"},
                                           {"method", "textDocument/didSave"},
                                           {"params", {{"textDocument", {{"uri", p.uri}}}}}})
                               .dump();
  double afterTen = 0, afterHundred = 0;
  for (int saves = 1; saves <= 100; ++saves) {
    out.str("");
    (void)connection.dispatch(save);
    if (saves == 10) afterTen = ResidentBytes();
  }
  afterHundred = ResidentBytes();

  std::printf("\n");
  PrintRatio(times, "didOpen through Serve / AnalyzeSource, 20,000 lines", "DidOpenThroughServe/20000",
             "AnalyzeSourceAlone/20000", 1.1);
  PrintRatio(times, "didOpen through Serve, 20,000 / 10,000 lines", "DidOpenThroughServe/20000",
             "DidOpenThroughServe/10000", 2.2);
  PrintRatio(times, "semantic tokens / AnalyzeSource, 20,000 lines", "SemanticTokens/20000",
             "AnalyzeSourceAlone/20000", 0.1);
  PrintRatio(times, "signature help / plain scan, 20,000 lines", "SignatureHelp/20000", "PlainScan/20000", 1.5);
  PrintRatio(times, "signature help, 20,000 / 10,000 lines", "SignatureHelp/20000", "SignatureHelp/10000", 2.2);
  std::printf("%-60s %6.3f (aim at most 1.1%s)\n", "resident memory after 100 saves / after 10",
              afterHundred / afterTen, afterHundred / afterTen <= 1.1 ? "" : ", missed");
  return 0;
}
