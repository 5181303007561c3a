#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "lib/serial_worker.h"

namespace vantrell {
namespace {

using namespace std::chrono_literals;

// Waits, within a generous bound, for `done` to hold: a slow machine only makes it wait longer.
template <typename Check>
bool eventually(Check done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Keeps the worker's thread busy in a posted task until released, so that no timer can run in
// the meantime: what a test does while it holds the worker cannot race a timer, however slowly
// the machine runs the test.
class Hold {
 public:
  explicit Hold(SerialWorker& worker) {
    worker.post([held = released_.get_future().share()] { held.wait(); });
  }
  ~Hold() { release(); }
  void release() {
    if (!let_go_) released_.set_value();
    let_go_ = true;
  }

 private:
  std::promise<void> released_;
  bool let_go_ = false;
};

TEST(SerialWorker, EachNewTaskForAKeyRestartsItsTimerAndReplacesTheTask) {
  SerialWorker worker;
  std::atomic<int> runs = 0;
  std::atomic<int> last = 0;
  const auto task = [&](int i) {
    return [&, i] {
      ++runs;
      last = i;
    };
  };
  Hold hold(worker);
  worker.debounce(7, 1s, task(1));
  // The first timer falls due while the worker is held; the next calls start it again.
  std::this_thread::sleep_for(1100ms);
  worker.debounce(7, 1s, task(2));
  worker.debounce(7, 1s, task(3));
  hold.release();
  // A timer that was not started again would run at once now; this one has most of a second
  // to go.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(eventually([&] { return runs == 1; }));
  EXPECT_EQ(last, 3);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs, 1);
}

TEST(SerialWorker, KeysHaveTimersOfTheirOwnAndPostedTasksRunAtOnce) {
  SerialWorker worker;
  std::atomic<int> a = 0, b = 0, posted = 0;
  worker.debounce(1, 50ms, [&] { ++a; });
  worker.debounce(2, 50ms, [&] { ++b; });
  worker.post([&] { ++posted; });
  ASSERT_TRUE(eventually([&] { return a == 1 && b == 1 && posted == 1; }));
}

TEST(SerialWorker, ATaskThatThrowsDoesNotStopTheWorker) {
  SerialWorker worker;
  std::atomic<bool> ran = false;
  worker.post([] { throw std::runtime_error("disk on fire"); });
  worker.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(SerialWorker, CancelledAndWaitingTimersNeverRun) {
  std::atomic<int> runs = 0;
  {
    SerialWorker worker;
    Hold hold(worker);
    worker.debounce(1, 50ms, [&] { ++runs; });
    worker.cancel_timers();
    hold.release();
    worker.debounce(2, std::chrono::hours(1), [&] { ++runs; });
    std::this_thread::sleep_for(200ms);
  }  // the destructor does not wait for the hour-long timer
  EXPECT_EQ(runs, 0);
}

// A posted task is a call that someone waits for (a vault command's answer, the cookie key that
// opens the bridge's jar), so a worker going away runs them first.
TEST(SerialWorker, PostedTasksStillRunWhenTheWorkerGoesAway) {
  std::vector<int> order;
  {
    SerialWorker worker;
    std::promise<void> release;
    auto held = release.get_future().share();
    worker.post([held] { held.wait(); });
    for (int i = 1; i <= 3; ++i) worker.post([&order, i] { order.push_back(i); });
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace vantrell
