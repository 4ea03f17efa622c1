// Filling a registry with 10,000 functions and 100,000 variables, then 100,000 location updates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "holvet/debugging/registry.h"

namespace {

namespace ts = ostel::typesystem;

void BM_RegistryFillAndUpdate(benchmark::State& state) {
  auto types = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                   ostel::platform::StringEncoding::Utf8);
  const ts::TypeDescriptor* i64 = types->BuiltInDataType("int64");
  std::vector<std::string> functions, variables;
  for (int f = 0; f < 10000; ++f) functions.push_back("unit.f" + std::to_string(f));
  // Ten variables go to each function and carry its name, so no append is refused as a duplicate:
  // v = 25 gives unit.f2.v5.
  for (int v = 0; v < 100000; ++v) variables.push_back(functions[v / 10] + ".v" + std::to_string(v % 10));
  for (auto _ : state) {
    // Each round needs a fresh registry, as a second fill of the same one would be refused name by
    // name.
    auto registry = holvet::debugging::NewDebugInformation(nullptr, "a.vorn", "/", "vorn", "string", true);
    for (const std::string& f : functions) registry->AppendFunction(f, f, nullptr, false, false, 0, 0);
    for (int v = 0; v < 100000; ++v) {
      registry->AppendVariable(functions[v / 10], functions[v / 10], variables[v], variables[v], i64, false, v);
    }
    // 7919 shares no factor with 100,000, so the updates reach every variable once, in scattered
    // order; the largest product, 99,999 * 7919, still fits an int.
    for (int v = 0; v < 100000; ++v) registry->UpdateVariable(variables[(v * 7919) % 100000], "rbp", -8 * (v % 64));
    benchmark::DoNotOptimize(registry->Table().Variables.size());
  }
}
BENCHMARK(BM_RegistryFillAndUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
