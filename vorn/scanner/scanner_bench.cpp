// Scanning throughput over a large generated source.
#include <benchmark/benchmark.h>

#include <string>

#include "ostel/errors/handler.h"
#include "ostel/token/token.h"
#include "vorn/scanner/scanner.h"

namespace {

// Builds at least the given number of bytes from whole copies of one chunk, so the text ends after
// a complete procedure and no token is cut.
std::string GeneratedSource(std::size_t bytes) {
  // The tabs make preparing rewrite the text, so the runs measure that copy too, not the path of
  // an unchanged source.
  static constexpr std::string_view kChunk =
      "{ a block comment { nested } }\n"
      "procedure compute\xE2\x82\x81(const n: int64; var total: float64);\n"
      "var\n"
      "\tindex, limit_2: int64;\n"
      "\tratio: float64;\n"
      "\tname: string;\n"
      "begin\n"
      "\tlimit_2 := 0x7FFF_FFFF + 0b1010_1010 - 1_000_000; // running bound\n"
      "\tratio := 1.5e-3 * (total / 2.0);\n"
      "\tname := \"line\\tone\\n\" ;\n"
      "\tfor index := 1 to n do\n"
      "\t\tif (index mod 3 = 0) and not (index # limit_2) then\n"
      "\t\t\ttotal := total + ratio \xC3\x97 index\n"
      "\t\telse\n"
      "\t\t\ttotal := total - 'x' ;\n"
      "\tpattern := 0r\"[a-z]+\\d*\";\n"
      "end;\n\n";
  std::string out;
  // The loop ends at the first size not below bytes, so the text stays under bytes plus one chunk
  // and this one reservation is enough.
  out.reserve(bytes + kChunk.size());
  while (out.size() < bytes) out += kChunk;
  return out;
}

void BM_Scan(benchmark::State& state) {
  const std::string source = GeneratedSource(static_cast<std::size_t>(state.range(0)));
  std::size_t tokens = 0;
  // A scanner serves one source, so each round makes a new one with its own handler, and building
  // both is part of the time.
  for (auto _ : state) {
    auto handler = ostel::errors::NewErrorHandler();
    auto scanner = vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
    auto stream = scanner.Scan(source);
    tokens = stream.Size();
    benchmark::DoNotOptimize(stream);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK(BM_Scan)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
