// Makes 100,000 symbols with shared content, as a unit's temporaries and an inliner's copies are
// made, with short names (held in the string itself) and long ones (on the heap); and stores as
// many in one scope.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ostel/symbols/symbols.h"

namespace {

namespace sy = ostel::symbols;
using Content = std::shared_ptr<int>;
constexpr int kSymbols = 100000;

// The number at the end makes each name distinct, so the scope benchmark adds an entry per name
// and replaces none.
std::vector<std::string> Names(bool longNames) {
  std::vector<std::string> names;
  names.reserve(kSymbols);
  for (int i = 0; i < kSymbols; ++i) {
    names.push_back((longNames ? "module.procedure.inlined.temporary." : "t") + std::to_string(i));
  }
  return names;
}

void BM_NewSymbol(benchmark::State& state) {
  const auto names = Names(state.range(0) != 0);
  std::vector<sy::SymbolPtr<Content>> made;
  // Reserved ahead of the timed loop, and clear keeps the capacity, so growing the vector is not
  // part of the measured time.
  made.reserve(kSymbols);
  for (auto _ : state) {
    for (const auto& name : names) {
      made.push_back(sy::NewSymbol<Content>(name, sy::EntryKind::Temporary, nullptr, ostel::errors::Component::Intermediate,
                                            std::make_shared<int>(0)));
    }
    benchmark::DoNotOptimize(made.data());
    // Clearing drops the last reference to each symbol and its content; with the clock stopped,
    // only the making is measured.
    state.PauseTiming();
    made.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_NewSymbol)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NewSymbolFromSymbol(benchmark::State& state) {
  const auto names = Names(state.range(0) != 0);
  std::vector<sy::SymbolPtr<Content>> originals;
  // The originals are made once, before timing starts, and outlive the loop that copies from them.
  for (const auto& name : names) {
    originals.push_back(sy::NewSymbol<Content>(name, sy::EntryKind::Variable, nullptr,
                                               ostel::errors::Component::Intermediate, std::make_shared<int>(0)));
  }
  std::vector<sy::SymbolPtr<Content>> made;
  made.reserve(kSymbols);
  for (auto _ : state) {
    // Copying the content copies a shared pointer, so each copy adds a reference to the original's
    // int and allocates no other.
    for (const auto& original : originals) made.push_back(sy::NewSymbolFromSymbol<Content>(original.get()));
    benchmark::DoNotOptimize(made.data());
    state.PauseTiming();
    made.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_NewSymbolFromSymbol)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScopeInsertAndLookup(benchmark::State& state) {
  const auto names = Names(state.range(0) != 0);
  std::vector<sy::SymbolPtr<Content>> symbols;
  for (const auto& name : names) {
    symbols.push_back(sy::NewSymbol<Content>(name, sy::EntryKind::Variable, nullptr,
                                             ostel::errors::Component::Intermediate, nullptr));
  }
  for (auto _ : state) {
    // A new scope per iteration keeps every insert a first insertion; its destruction at the end
    // of the body is timed too.
    auto scope = sy::NewScope(nullptr);
    // The key equals the symbol's name, so Insert skips SetKey.
    for (const auto& symbol : symbols) scope->Insert(symbol->Name(), symbol);
    for (const auto& name : names) benchmark::DoNotOptimize(scope->LookupCurrent(name));
    // The entry list is returned as a copy, so this step costs 100,000 shared pointer copies.
    benchmark::DoNotOptimize(scope->IterateCurrent());
  }
  state.SetItemsProcessed(state.iterations() * kSymbols);
}
BENCHMARK(BM_ScopeInsertAndLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
