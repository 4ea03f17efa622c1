// Builds and exports, in both formats, the heap narration of generated units with 50,000 and
// 100,000 allocation sites and an obligation result for each, and the same units' syntax-tree JSON.
// Prints two ratios from the one run: 100,000 sites against 50,000 (linear is 2), and the narration
// against the tree's export.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>

#include "ostel/platform/platform.h"
#include "vorn/ast/block.h"
#include "vorn/ast/walk.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/memory_narration.h"
#include "vorn/compiler/source_analysis.h"

namespace {

using vorn::compiler::CompilationUnit;

// Counts what is written and keeps nothing.
class discard final : public std::streambuf {
 protected:
  // Returning EOF would mark the stream as failed and later writes would be skipped, so a call
  // with EOF answers 0 and another character is returned as accepted.
  int overflow(int c) override { return c == EOF ? 0 : c; }
  // Claims all n characters as written; a smaller count would set badbit on the stream.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Ten procedures' worth of cells per hundred sites: each procedure allocates ten cells, bound and
// unbound, and releases the unbound ones.
std::string GenerateProgram(int sites) {
  std::string source = "program narrated;\ntype Cell = record item : int64; end;\n";
  // Ten sites to a procedure: 50,000 sites make 5,000 procedures. The division rounds down, so a
  // count that is not a multiple of ten yields fewer sites, and Narration then refuses the unit.
  const int procedures = sites / 10;
  for (int f = 0; f < procedures; ++f) {
    source += "procedure w" + std::to_string(f) + "();\nvar p : pointer Cell;\nbegin\n";
    for (int i = 0; i < 10; ++i) {
      if (i % 2 == 0) {
        source += "  p := new Cell until program;\n";
      } else {
        source += "  p := new Cell;\n  dispose p;\n";
      }
    }
    source += "  p := nil\nend;\n";
  }
  source += "begin\nend.\n";
  return source;
}

// The unit pointer does not own: it points into the analysis held beside it. It stays null when
// the analysis failed, which is what the benchmarks test for.
struct analyzedUnit {
  std::shared_ptr<vorn::compiler::SourceAnalysis> analysis;
  const CompilationUnit* unit = nullptr;
  vorn::obligation::Result obligation;
};

// Builds each size once and keeps it, a failed analysis included, so both benchmarks at 100,000
// sites work on the same unit. References into a std::map survive later insertions, so one handed
// out earlier stays valid.
const analyzedUnit& Unit(int sites) {
  static std::map<int, analyzedUnit> units;
  auto found = units.find(sites);
  if (found != units.end()) return found->second;
  char pattern[] = "/tmp/vorn-narration-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string path = dir + "/narrated.vorn";
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the analysis opens the file.
  std::ofstream(path) << GenerateProgram(sites);
  analyzedUnit made;
  auto analysis = vorn::compiler::AnalyzeSource(path, path, dir + "/out", "", "",
                                                ostel::platform::HostPlatform().first);
  if (analysis.Ok()) {
    made.analysis = analysis.Value();
    made.unit = made.analysis->Unit->CompilationUnits.front().get();
    vorn::ast::ForEachPreOrder(made.unit->AbstractSyntax, [](vorn::ast::Node*) { return false; },
                               [&](vorn::ast::Node* node) {
                                 if (node->Kind() != vorn::ast::NodeKind::AllocationExpression) return;
                                 // The obligation result is made by hand: one site per allocation
                                 // expression, tied to its node by the token index, and all with
                                 // the same class.
                                 vorn::obligation::Site site;
                                 site.TokenStreamIndex = node->Index();
                                 site.Class = vorn::obligation::LifetimeClass::ManualVerified;
                                 made.obligation.Sites.push_back(site);
                               });
  }
  std::filesystem::remove_all(dir);
  return units.emplace(sites, std::move(made)).first->second;
}

// Seconds per iteration of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

template <class Work>
void Timed(benchmark::State& state, const std::string& name, Work work) {
  double total = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++rounds;
  }
  // Stores the mean under a key such as narration/50000, which main looks up. Three rounds of 0.3,
  // 0.3 and 0.6 seconds store 0.4.
  if (rounds > 0) Seconds()[name + "/" + std::to_string(state.range(0))] = total / static_cast<double>(rounds);
}

void Narration(benchmark::State& state) {
  // Generation and analysis happen here, before the state loop, and so stay out of the measured
  // time.
  const analyzedUnit& unit = Unit(static_cast<int>(state.range(0)));
  // Without the exact number of sites the ratio would compare units of the wrong size.
  if (!unit.unit || unit.obligation.Sites.size() != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("the generated unit did not analyze into the expected sites");
    return;
  }
  discard sink;
  std::ostream out(&sink);
  Timed(state, "narration", [&] {
    // The narration is built inside the timed work, so its construction counts along with both
    // exports.
    auto narration =
        vorn::compiler::newMemoryNarration(unit.unit->AbstractSyntax, unit.unit->TokenStream.get(), &unit.obligation);
    benchmark::DoNotOptimize(narration.Export(0, out));
    benchmark::DoNotOptimize(narration.Export(1, out));
  });
}

void TreeExport(benchmark::State& state) {
  const analyzedUnit& unit = Unit(static_cast<int>(state.range(0)));
  if (!unit.unit) {
    state.SkipWithError("the generated unit did not analyze");
    return;
  }
  discard sink;
  std::ostream out(&sink);
  Timed(state, "tree", [&] { benchmark::DoNotOptimize(unit.unit->AbstractSyntax->Export(0, out)); });
}

BENCHMARK(Narration)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TreeExport)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& s = Seconds();
  // Reading a missing key with operator[] would insert 0, so the counts are checked first; a
  // benchmark filter can leave a name out. Means of 0.1 and 0.21 seconds print 2.10.
  if (s.count("narration/50000") && s.count("narration/100000")) {
    std::printf("narration, 100000 sites against 50000: %.2f (aim <= 2.2)\n",
                s["narration/100000"] / s["narration/50000"]);
  }
  if (s.count("narration/100000") && s.count("tree/100000")) {
    std::printf("narration against the syntax-tree export, 100000 sites: %.3f (aim <= 0.25)\n",
                s["narration/100000"] / s["tree/100000"]);
  }
  return 0;
}
