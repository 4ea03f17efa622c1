// The tape's reverse walk beside the plain C loops that compute the same gradients, in one run:
// each case reports the time ratio as the counter "ratio".
//   Product: the walk of Sum(A B) for 256 x 256 float64 matrices against a loop nest computing
//            G Bt and At G.
//   ElementwiseSum: the walk of Sum(a + b) over 1 M cells against the loop adding G to both.
//   ScalarRecords: 2,000,000 against 1,000,000 scalar binary records and one walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

extern "C" {
// The header is C and spells the keyword _Noreturn, which C++ does not have. The macro turns it
// into the C++ attribute for this include alone.
#define _Noreturn [[noreturn]]
#include "vorn_runtime.h"
#undef _Noreturn
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Packs a shape into one word, rows in the high 32 bits and columns in the low 32: Extent(256,
// 256) is 256 * 2^32 + 256. The shift runs on unsigned values, and columns must lie in 0 to 2^32 -
// 1 or they would spill into the rows.
constexpr std::int64_t Extent(std::int64_t rows, std::int64_t columns) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(rows) << 32 | static_cast<std::uint64_t>(columns));
}

// The values repeat after 97 cells and span seed to seed + 0.96, so each run sees the same input.
std::vector<double> Cells(std::size_t count, double seed) {
  std::vector<double> cells(count);
  for (std::size_t i = 0; i < count; ++i) cells[i] = seed + static_cast<double>(i % 97) * 0.01;
  return cells;
}

void BM_ProductBackward(benchmark::State& state) {
  constexpr std::int64_t n = 256;
  const auto a = Cells(n * n, 0.5), b = Cells(n * n, -0.25);
  std::vector<double> c(n * n, 0.0), ga(n * n), gb(n * n), g(n * n, 1.0);
  // The forward product is computed once, outside the timed loop, and its finished cells are
  // passed to the tape below.
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t k = 0; k < n; ++k)
      for (std::int64_t j = 0; j < n; ++j) c[i * n + j] += a[i * n + k] * b[k * n + j];
  double total = 0;
  for (double v : c) total += v;
  // Recorded once and walked in each iteration. The ids chain the records: ia and ib feed ic, and
  // ic feeds seed, where the walk starts.
  __vorn_tape_begin(-1, nullptr);
  std::int64_t ia = __vorn_tape_tensor_operand(0, a.data(), 3, Extent(n, n), -1, nullptr);
  std::int64_t ib = __vorn_tape_tensor_operand(0, b.data(), 3, Extent(n, n), -1, nullptr);
  std::int64_t ic = __vorn_tape_tensor_binary(10, ia, ib, c.data(), 3, Extent(n, n), -1, nullptr);
  std::int64_t seed = __vorn_tape_unary(12, ic, &total, -1, nullptr);
  __vorn_tape_end(-1, nullptr);
  double tape = 0, loops = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    __vorn_tape_backward(seed, -1, nullptr);
    tape += Seconds(start);
    start = Clock::now();
    // G Bt: cell (i, p) is the dot product of row i of g and row p of b, so both are read along
    // contiguous rows.
    for (std::int64_t i = 0; i < n; ++i) {
      const double* gi = &g[i * n];
      for (std::int64_t p = 0; p < n; ++p) {
        const double* bp = &b[p * n];
        double sum = 0;
        for (std::int64_t j = 0; j < n; ++j) sum += gi[j] * bp[j];
        ga[i * n + p] = sum;
      }
    }
    // ga is assigned above but gb is accumulated below, so gb must return to zero in each
    // iteration.
    std::fill(gb.begin(), gb.end(), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t p = 0; p < n; ++p) {
        // At G without striding down a column: a(i, p) scales row i of g into row p of gb.
        const double x = a[i * n + p];
        double* row = &gb[p * n];
        for (std::int64_t j = 0; j < n; ++j) row[j] += x * g[i * n + j];
      }
    benchmark::DoNotOptimize(ga.data());
    benchmark::DoNotOptimize(gb.data());
    loops += Seconds(start);
  }
  state.counters["ratio"] = tape / loops;
}
BENCHMARK(BM_ProductBackward)->Unit(benchmark::kMillisecond);

void BM_ElementwiseSumBackward(benchmark::State& state) {
  constexpr std::int64_t n = 1 << 20;
  const auto a = Cells(n, 0.5), b = Cells(n, -0.25);
  std::vector<double> c(n), ga(n, 0.0), gb(n, 0.0), g(n, 1.0);
  double total = 0;
  for (std::int64_t i = 0; i < n; ++i) total += c[i] = a[i] + b[i];
  __vorn_tape_begin(-1, nullptr);
  std::int64_t ia = __vorn_tape_tensor_operand(0, a.data(), 3, Extent(n, 1), -1, nullptr);
  std::int64_t ib = __vorn_tape_tensor_operand(0, b.data(), 3, Extent(n, 1), -1, nullptr);
  std::int64_t ic = __vorn_tape_tensor_binary(6, ia, ib, c.data(), 3, Extent(n, 1), -1, nullptr);
  std::int64_t seed = __vorn_tape_unary(12, ic, &total, -1, nullptr);
  __vorn_tape_end(-1, nullptr);
  double tape = 0, loops = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    __vorn_tape_backward(seed, -1, nullptr);
    tape += Seconds(start);
    start = Clock::now();
    // These sums carry on from one iteration to the next, so after k iterations each gradient cell
    // holds k.
    for (std::int64_t i = 0; i < n; ++i) {
      ga[i] += g[i];
      gb[i] += g[i];
    }
    benchmark::DoNotOptimize(ga.data());
    benchmark::DoNotOptimize(gb.data());
    loops += Seconds(start);
  }
  state.counters["ratio"] = tape / loops;
}
BENCHMARK(BM_ElementwiseSumBackward)->Unit(benchmark::kMillisecond);

// A window of count records y := y * x + ..., each a scalar binary record, then one walk.
double RecordAndWalk(std::int64_t count) {
  // The clock covers the recording as well as the walk.
  auto start = Clock::now();
  __vorn_tape_begin(-1, nullptr);
  double x = 1.0000001, y = 1;
  std::int64_t ix = __vorn_tape_operand(0, &x, -1, nullptr);
  std::int64_t iy = __vorn_tape_operand(0, &y, -1, nullptr);
  for (std::int64_t i = 0; i < count; ++i) {
    // The factor is so near 1 that y stays small: about 1.105 after 1,000,000 steps and 1.221
    // after 2,000,000.
    y *= x;
    // The new id replaces iy, so each record takes the one before it as its left operand and the
    // last one seeds the walk.
    iy = __vorn_tape_binary(3, iy, ix, &y, -1, nullptr);
  }
  __vorn_tape_end(-1, nullptr);
  __vorn_tape_backward(iy, -1, nullptr);
  return Seconds(start);
}

void BM_ScalarRecords(benchmark::State& state) {
  double one = 0, two = 0;
  for (auto _ : state) {
    one += RecordAndWalk(1'000'000);
    two += RecordAndWalk(2'000'000);
  }
  // A ratio near 2 means the cost per record holds steady as the window doubles.
  state.counters["ratio"] = two / one;
}
BENCHMARK(BM_ScalarRecords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  __vorn_process_initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
