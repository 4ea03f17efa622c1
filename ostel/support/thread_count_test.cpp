#include "ostel/support/thread_count.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace ostel::support {
namespace {

ThreadSummedCount count{5};

// Runs `threads` threads at once, each moving the count `adds` times, and waits for them all.
void AddFromThreads(int threads, int adds) {
  std::barrier start(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < adds; ++i) count.Add();
    });
  }
  for (auto& thread : running) thread.join();
}

// The sum is what one shared counter would hold: no add is lost, whether the threads own their
// slots, take over the slots of threads that ended, or are too many and share the last slot.
TEST(ThreadSummedCount, SumsEveryThreadsAdds) {
  std::uint64_t expected = 5;
  EXPECT_EQ(count.Read(), expected);
  count.Add();
  expected += 1;
  EXPECT_EQ(count.Read(), expected);
  struct Round {
    int threads;
    int adds;
  };
  for (Round round : {Round{4, 10000}, Round{4, 10000}, Round{3 * int{kThreadCountSlots}, 2000}, Round{8, 5000}}) {
    AddFromThreads(round.threads, round.adds);
    expected += std::uint64_t(round.threads) * std::uint64_t(round.adds);
    EXPECT_EQ(count.Read(), expected) << round.threads << " threads";
  }
  EXPECT_LE(threadCountSlotsClaimed.load(), kThreadCountSlots - 1);
}

}  // namespace
}  // namespace ostel::support
