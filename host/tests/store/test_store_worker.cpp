#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/store_worker.h"
#include "store_test_support.h"

namespace vantrell::store {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(StoreWorker, EachNewTaskForAKeyRestartsItsTimerAndReplacesTheTask) {
  StoreWorker worker;
  std::atomic<int> runs = 0;
  std::atomic<int> last = 0;
  // Three calls 100 ms apart, each within the 300 ms delay of the one before: a timer that was
  // not restarted would have run by the time of the check.
  for (int i = 1; i <= 3; ++i) {
    worker.debounce(7, 300ms, [&, i] {
      ++runs;
      last = i;
    });
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(150ms);  // 350 ms after the first call
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(eventually([&] { return runs == 1; }));
  EXPECT_EQ(last, 3);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs, 1);
}

TEST(StoreWorker, KeysHaveTimersOfTheirOwnAndPostedTasksRunAtOnce) {
  StoreWorker worker;
  std::atomic<int> a = 0, b = 0, posted = 0;
  worker.debounce(1, 50ms, [&] { ++a; });
  worker.debounce(2, 50ms, [&] { ++b; });
  worker.post([&] { ++posted; });
  ASSERT_TRUE(eventually([&] { return a == 1 && b == 1 && posted == 1; }));
}

TEST(StoreWorker, ATaskThatThrowsDoesNotStopTheWorker) {
  StoreWorker worker;
  std::atomic<bool> ran = false;
  worker.post([] { throw std::runtime_error("disk on fire"); });
  worker.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(StoreWorker, CancelledAndWaitingTimersNeverRun) {
  std::atomic<int> runs = 0;
  {
    StoreWorker worker;
    worker.debounce(1, 50ms, [&] { ++runs; });
    worker.cancel_timers();
    worker.debounce(2, std::chrono::hours(1), [&] { ++runs; });
    std::this_thread::sleep_for(200ms);
  }  // the destructor does not wait for the hour-long timer
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace vantrell::store
