#pragma once
// A fixed set of background threads for work that may block (Git, folder
// walks, transcript parsing, disk syncs), so the network threads only read,
// route and write. The threads run at a lower scheduling priority than the
// rest of the process: when the machine is busy, answering quick requests
// comes first. Any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesper::util {

class WorkerPool {
 public:
  // `max_queued`: tasks waiting beyond that make try_post refuse.
  WorkerPool(std::size_t threads, std::size_t max_queued);
  ~WorkerPool();  // drops what has not started, waits for what has
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (and the task dropped) when the queue is full.
  bool try_post(std::function<void()> task);
  // Always queues; for callers that bound their own number of tasks.
  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  const std::size_t max_queued_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vesper::util
