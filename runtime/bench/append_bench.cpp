// Appends 10 million int64 to an empty array through the runtime's append, then releases the
// array's storage; items per second are appends per second.
#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" {
#define _Noreturn [[noreturn]]
#include "vorn_runtime.h"
#undef _Noreturn
}

namespace {

constexpr std::int64_t kAppends = 10'000'000;
constexpr std::int64_t kArrayLayout[VORN_LAYOUT_RUN_WORDS] = {0, 1, 0, -1, 0, 8};

void BM_AppendInt64(benchmark::State& state) {
  for (auto _ : state) {
    vorn_array array = {nullptr, 0, 0, VORN_PLAIN_HEAP};
    for (std::int64_t i = 0; i < kAppends; ++i) __vorn_dynamic_array_append(&array, 8, &i, VORN_PLAIN_HEAP, -1, nullptr);
    benchmark::DoNotOptimize(array.data);
    __vorn_descriptors_release(&array, kArrayLayout, 1);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_AppendInt64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  __vorn_process_initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
