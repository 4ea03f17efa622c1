// Walking a large UTF-8 string the way a for-in loop does: decode the code point at the cursor,
// then advance the cursor, one runtime call each; and the way a loop over parts does with a window
// cursor: the part at the cursor, then the exact advance. Reports bytes per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

extern "C" {
#define _Noreturn [[noreturn]]
#include "vorn_runtime.h"
#undef _Noreturn
}

namespace {

// 16 MiB of mixed text: ASCII, two-, three- and four-byte sequences and a few malformed bytes.
const std::string& MixedText() {
  static const std::string text = [] {
    static const char* const pieces[] = {"plain ascii words ", "gr\xC3\xBC\xC3\x9F" "e ", "\xE2\x82\xAC" "42 ",
                                         "\xF0\x9F\x98\x80 ", "\xE6\x97\xA5\xE6\x9C\xAC ", "\xFF\xC3 "};
    std::string s;
    s.reserve(16u << 20);
    const std::size_t count = sizeof pieces / sizeof pieces[0];
    for (std::size_t i = 0; s.size() < (16u << 20); ++i) s += pieces[(i * 5 + i / 3) % count];
    return s;
  }();
  return text;
}

void WalkUtf8(benchmark::State& state) {
  const std::string& text = MixedText();
  const auto* data = reinterpret_cast<const uint8_t*>(text.c_str());
  const auto bytes = static_cast<int64_t>(text.size());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int64_t offset = 0; offset < bytes; offset = __vorn_string_advance_utf8(data, offset)) {
      sum += __vorn_string_decode_at_utf8(data, offset);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(WalkUtf8)->Unit(benchmark::kMillisecond);

// Seconds per run of the work, over enough runs to take about half a second.
template <class F>
double SecondsPerRun(F&& work) {
  using clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = clock::now();
  do {
    benchmark::DoNotOptimize(work());
    ++runs;
  } while (clock::now() - start < std::chrono::milliseconds(500));
  return std::chrono::duration<double>(clock::now() - start).count() / runs;
}

// The first MiB of the mixed text given, as its own string (with its zero unit), and its length in
// code points.
struct prefix {
  std::string text;
  int64_t length = 0;
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(text.c_str()); }
  int64_t Bytes() const { return static_cast<int64_t>(text.size()); }
};
const prefix& PrefixOf(std::size_t mib) {
  static std::map<std::size_t, prefix> prefixes;
  prefix& p = prefixes[mib];
  if (p.text.empty()) {
    p.text = MixedText().substr(0, mib << 20);
    for (int64_t offset = 0; offset < p.Bytes(); offset = __vorn_string_advance_utf8(p.Data(), offset)) ++p.length;
  }
  return p;
}

uint64_t DecodeWalk(const prefix& p) {
  uint64_t sum = 0;
  for (int64_t offset = 0; offset < p.Bytes(); offset = __vorn_string_advance_utf8(p.Data(), offset)) {
    sum += __vorn_string_decode_at_utf8(p.Data(), offset);
  }
  return sum;
}

// The walk a loop over Part(s, i, 3) makes with a window cursor: the window at the cursor, then the
// exact advance to the next index.
uint64_t PartWalk(const prefix& p) {
  uint64_t sum = 0;
  int64_t offset = 0;
  for (int64_t i = 0; i < p.length; ++i) {
    const vorn_string part = __vorn_string_part_at_utf8(p.Data(), p.length, offset, i, 3);
    sum += part.length + static_cast<uint64_t>(static_cast<const uint8_t*>(part.data) - p.Data());
    offset = __vorn_string_part_advance_utf8(p.Data(), p.length, offset, i);
  }
  return sum;
}

// The window walk over the first 1 or 16 MiB; its time over the decode walk's on the same text, and
// its time per code point over that at 1 MiB.
void WalkPartsUtf8(benchmark::State& state) {
  const prefix& p = PrefixOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PartWalk(p));
  const double parts = SecondsPerRun([&] { return PartWalk(p); });
  state.counters["over_decode_walk"] = parts / SecondsPerRun([&] { return DecodeWalk(p); });
  const prefix& small = PrefixOf(1);
  const double smallParts = SecondsPerRun([&] { return PartWalk(small); });
  state.counters["per_code_point_over_1MiB"] =
      (parts / static_cast<double>(p.length)) / (smallParts / static_cast<double>(small.length));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.Bytes());
}
BENCHMARK(WalkPartsUtf8)->Arg(1)->Arg(16)->ArgName("MiB")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
