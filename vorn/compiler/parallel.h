// One worker thread per item, all at once; results come back in item order. A lone item runs on
// the caller's thread. A worker that fails with a broken invariant does not end the process on
// its own thread: the failure is kept with the worker's stack and raised again on the caller's
// thread once every worker has ended.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/support/format.h"

namespace vorn::compiler {

using ostel::support::Error;

// What a worker raised: an error value, or any other value in its printed form.
struct parallelWorkerPanic {
  std::variant<Error, std::string> Recovered;
  std::string Stack;
};

template <class V>
struct parallelResult {
  std::size_t Index = 0;
  V Value{};
  Error Err;
  std::shared_ptr<parallelWorkerPanic> Panic;
};

// The error that describes a worker's panic; it wraps the raised error, when it was one.
Error formatParallelWorkerPanic(std::size_t index, const parallelWorkerPanic& panic);

template <class V>
Error formatParallelWorkerPanic(const parallelResult<V>& result) {
  return formatParallelWorkerPanic(result.Index, *result.Panic);
}

// The panic record of the exception in flight (called inside a catch block).
std::shared_ptr<parallelWorkerPanic> CaptureWorkerPanic(std::exception_ptr raised);

template <class V>
struct WorkerOutcome {
  V Value{};
  Error Err;
};

// Runs worker(index, item) for every item on a thread of its own (a lone item on the caller's)
// and waits for all of them. When any worker panicked, raises (as a Panic) the failure of the
// lowest index.
template <class V, class Item, class Worker>
std::vector<parallelResult<V>> parallel(const std::vector<Item>& items, Worker worker) {
  std::vector<parallelResult<V>> results(items.size());
  auto run = [&results, &items, &worker](std::size_t i) {
    auto& entry = results[i];
    entry.Index = i;
    try {
      WorkerOutcome<V> outcome = worker(i, items[i]);
      entry.Value = std::move(outcome.Value);
      entry.Err = std::move(outcome.Err);
    } catch (...) {
      entry.Value = V{};
      entry.Err = nullptr;
      entry.Panic = CaptureWorkerPanic(std::current_exception());
    }
  };
  // The allocator keeps a heap per thread, and what a phase frees of an earlier phase's results
  // (made on a thread that has ended) is not handed to the next phase's thread: with a thread per
  // phase, a compilation of one unit never reused the memory its releases gave back.
  if (items.size() == 1) {
    run(0);
  } else {
    std::vector<std::jthread> threads;
    threads.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) threads.emplace_back(run, i);
  }  // joins every worker
  for (const auto& entry : results) {
    if (entry.Panic) ostel::support::RaisePanic(formatParallelWorkerPanic(entry));
  }
  return results;
}

}  // namespace vorn::compiler
