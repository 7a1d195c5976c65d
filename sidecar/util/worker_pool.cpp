/*
 * Runs posted tasks on a fixed set of threads that lower their own nice value on start and then
 * take tasks from a shared queue in order under mutex_, woken through ready_. try_post refuses
 * once the queue holds max_queued_ tasks, while post does not check the bound. The destructor sets
 * stopping_, takes the unstarted tasks out of the queue and joins the threads.
 */
#include "util/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <iostream>

namespace vesper::util {
namespace {

// Linux applies a nice value to the calling thread alone (and to the
// processes it starts, such as git).
constexpr int kBackgroundNice = 10;

void lower_this_thread_priority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice); }

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  // The dropped tasks are destroyed when this goes out of scope after the joins, outside the lock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);  // shutting down: what has not started never will
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::try_post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  lower_this_thread_priority();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Once stopping_ is set, a worker exits even if tasks remain queued.
      if (stopping_ || queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception from a task is logged and the thread goes on to the next task.
    try {
      task();
    } catch (const std::exception& error) {
      std::cerr << "background task failed: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "background task failed\n";
    }
  }
}

}  // namespace vesper::util
