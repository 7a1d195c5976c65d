/*
 * Tests the pool with a single thread held busy by a Blocked task, so what sits in the queue is
 * known at each step.
 */
#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace vesper::util {
namespace {

// One thread held by a task that waits for the test's signal.
struct Blocked {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
};

TEST(WorkerPoolTest, QueueIsBoundedAndTasksRunInOrder) {
  Blocked blocker;
  std::vector<int> order;
  std::mutex mutex;
  {
    // One thread and room for two: while the blocker runs the queue is empty, so two tasks fit and
    // a third is refused.
    WorkerPool pool(1, 2);
    ASSERT_TRUE(pool.try_post([&] {
      blocker.started.set_value();
      blocker.released.wait();
    }));
    blocker.started.get_future().wait();
    EXPECT_TRUE(pool.try_post([&] { std::lock_guard lock(mutex); order.push_back(1); }));
    EXPECT_TRUE(pool.try_post([&] { std::lock_guard lock(mutex); order.push_back(2); }));
    EXPECT_FALSE(pool.try_post([&] { std::lock_guard lock(mutex); order.push_back(3); }));  // full
    pool.post([&] { std::lock_guard lock(mutex); order.push_back(4); });                     // callers that bound themselves
    std::promise<void> done;
    // With one thread, tasks run in posting order, so once this last one runs every task before it
    // has run too.
    pool.post([&] { done.set_value(); });
    blocker.release.set_value();
    done.get_future().wait();
  }
  // The pool is destroyed before this check, so no task can still be writing `order`.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
}

TEST(WorkerPoolTest, ShutdownWaitsForRunningTasksAndDropsQueuedOnes) {
  Blocked blocker;
  std::atomic<bool> finished{false};
  std::atomic<bool> queued_ran{false};
  // Declared outside the scope so it outlives the pool and can release the blocker while the
  // destructor waits in join.
  std::thread releaser;
  {
    WorkerPool pool(1, 8);
    pool.post([&] {
      blocker.started.set_value();
      blocker.released.wait();
      finished = true;
    });
    pool.post([&] { queued_ran = true; });
    blocker.started.get_future().wait();
    // Lets the pool start shutting down before the running task returns.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      blocker.release.set_value();
    });
  }
  releaser.join();
  // The destructor took the second task out of the queue before the first one finished, so only
  // the first ran.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
}

TEST(WorkerPoolTest, AFailingTaskDoesNotTakeTheThreadDown) {
  WorkerPool pool(1, 8);
  pool.post([] { throw std::runtime_error("boom"); });
  std::promise<void> done;
  pool.post([&] { done.set_value(); });
  // The same single thread runs the second task after the first one throws.
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace vesper::util
