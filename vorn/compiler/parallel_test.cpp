// The fan-out over units.
#include "vorn/compiler/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ostel/support/format.h"
#include "vorn/compiler/driver.h"

namespace vorn::compiler {
namespace {

using ostel::support::NewError;

TEST(Parallel, ResultsComeBackInItemOrder) {
  // The sleeps are 25, 5, 15 and 0 ms, so workers tend to finish in the order 3, 1, 2, 0. Results
  // in item order therefore cannot come from finishing order.
  std::vector<int> items = {5, 1, 3, 0};
  auto results = parallel<int>(items, [](std::size_t index, int item) {
    std::this_thread::sleep_for(std::chrono::milliseconds(item * 5));
    WorkerOutcome<int> outcome{item * 10, nullptr};
    // The error is returned, not thrown, so Panic stays empty and the value 30 is kept beside it.
    if (index == 2) outcome.Err = NewError("a returned error is data");
    return outcome;
  });
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(results[i].Index, i);
    EXPECT_EQ(results[i].Value, items[i] * 10);
    EXPECT_FALSE(results[i].Panic);
  }
  ASSERT_TRUE(results[2].Err);
  EXPECT_EQ(results[2].Err->Text(), "a returned error is data");
}

TEST(Parallel, EmptyListStartsNoWorker) {
  std::atomic<int> calls = 0;
  auto results = parallel<int>(std::vector<int>{}, [&](std::size_t, int) {
    ++calls;
    return WorkerOutcome<int>{};
  });
  // With no items the thread loop has no rounds, and the result is an empty vector, not an error.
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(calls, 0);
}

TEST(Parallel, FirstPanicInIndexOrderIsRaisedAfterAllWorkersEnd) {
  std::atomic<int> finished = 0;
  std::vector<int> items = {0, 1, 2};
  try {
    parallel<int>(items, [&](std::size_t index, int) {
      if (index == 2) {
        ++finished;
        ostel::support::RaisePanic(NewError("third"));
      }
      // Worker 2 panics first in time and worker 1 about 20 ms later, yet worker 1 must win
      // because results are scanned by index.
      if (index == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
        ostel::support::RaisePanic(NewError("second"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ++finished;
      return WorkerOutcome<int>{1, nullptr};
    });
    FAIL() << "the panic was not raised";
  } catch (const ostel::support::Panic& panic) {
    // Worker 0 sleeps longest and succeeds. A count of 3 shows that the raise waited for it as
    // well.
    EXPECT_EQ(finished, 3);
    std::string text = panic.Diagnostic()->Text();
    EXPECT_EQ(text.rfind("parallel worker '1' encountered a fatal error: second\n\nworker stack:\n", 0), 0u) << text;
    std::string header = "parallel worker '1' encountered a fatal error: second\n\nworker stack:\n";
    EXPECT_GT(text.size(), header.size()) << "the worker's own stack is carried";
  }
}

TEST(Parallel, RaisedErrorKeepsItsCauseAndPlainValuesPrint) {
  // The cause is wrapped twice, here and again by the worker's message, and Is must find it
  // through both layers.
  Error marked = ostel::support::MakeError("%w: broken", InternalCompilerError());
  try {
    parallel<int>(std::vector<int>{0},
                  [&](std::size_t, int) -> WorkerOutcome<int> { ostel::support::RaisePanic(marked); });
    FAIL();
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::support::Is(panic.Diagnostic(), InternalCompilerError()));
  }
  try {
    // A lone item runs on the calling thread, but its exception still takes the same route through
    // the record and comes back as a Panic.
    parallel<int>(std::vector<int>{0},
                  [](std::size_t, int) -> WorkerOutcome<int> { throw std::runtime_error("plain"); });
    FAIL();
  } catch (const ostel::support::Panic& panic) {
    // A runtime_error holds no Error to wrap, so its what() text is printed after the prefix.
    EXPECT_EQ(panic.Diagnostic()->Text().rfind("parallel worker '0' encountered a fatal error: plain\n", 0), 0u);
  }
}

}  // namespace
}  // namespace vorn::compiler
