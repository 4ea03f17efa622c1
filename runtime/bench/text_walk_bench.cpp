// Walking a large UTF-8 string the way a for-in loop does: decode the code point at the cursor,
// then advance the cursor, one runtime call each. Reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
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

}  // namespace

BENCHMARK_MAIN();
