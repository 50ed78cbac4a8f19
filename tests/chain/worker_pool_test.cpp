/*
 * Checks how the worker pool grows, shrinks, survives exceptions and joins. Latch pins tasks
 * inside the pool: each one counts itself in Wait and blocks, AwaitHeld tells the test that enough
 * have arrived, and Open releases them. Results that appear on other threads are polled through
 * Eventually, which gives up after ten seconds.
 */
#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::http::WorkerPool;

// Holds tasks until opened.
class Latch {
 public:
  void Wait() {
    std::unique_lock lk(mu_);
    ++held_;
    // The test and the tasks wait on the same condition variable, so waking just one waiter could
    // pick a task and leave AwaitHeld asleep.
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool AwaitHeld(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return held_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
};

bool Eventually(const std::function<bool()>& pred) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(WorkerPool, GrowsWhileEveryThreadIsBlockedAndShrinksBackWhenIdle) {
  WorkerPool pool(2, 6, 50ms);
  EXPECT_EQ(pool.Threads(), 2u);
  Latch latch;
  std::atomic<int> done{0};
  // Eight blocked tasks: six run at once (the most), two wait.
  for (int i = 0; i < 8; ++i) {
    pool.Post([&] {
      latch.Wait();
      ++done;
    });
  }
  ASSERT_TRUE(latch.AwaitHeld(6));
  EXPECT_EQ(pool.Threads(), 6u);
  EXPECT_EQ(pool.Busy(), 6u);
  latch.Open();
  EXPECT_TRUE(Eventually([&] { return done == 8; }));
  // The threads beyond the core end after their linger without work.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 2; })) << pool.Threads();
  // And the pool grows again when it has to.
  Latch again;
  // Two core threads can hold only two of these four tasks, so AwaitHeld(4) succeeds only if two
  // more threads start.
  for (int i = 0; i < 4; ++i) {
    pool.Post([&] { again.Wait(); });
  }
  EXPECT_TRUE(again.AwaitHeld(4));
  again.Open();
}

TEST(WorkerPool, ATaskThatThrowsLeavesItsThreadServing) {
  WorkerPool pool(1, 1);
  pool.Post([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception, so a handler for that type alone would miss it.
  pool.Post([] { throw 7; });
  std::atomic<bool> ran{false};
  pool.Post([&] { ran = true; });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPool, JoinRunsTheQueuedTasksFirst) {
  std::atomic<int> done{0};
  WorkerPool pool(1, 1);
  Latch latch;
  pool.Post([&] { latch.Wait(); });
  for (int i = 0; i < 5; ++i) {
    pool.Post([&] { ++done; });
  }
  // With the only thread held, the counting tasks stay queued until opener releases the latch.
  ASSERT_TRUE(latch.AwaitHeld(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    latch.Open();
  });
  pool.Join();
  opener.join();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(pool.Threads(), 0u);
  pool.Post([&] { ++done; });  // after Join: not run
  EXPECT_EQ(done, 5);
}

}  // namespace
