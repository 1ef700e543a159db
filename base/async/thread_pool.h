#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel::base {

// A fixed set of worker threads running blocking jobs in submission order (several at once).
class ThreadPool {
 public:
  // Starts `threadCount` workers (at least one).
  explicit ThreadPool(std::size_t threadCount);
  // Runs the jobs already submitted, then joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job` for the next free worker. A job must not throw: an exception leaving it ends
  // the program. Throws std::logic_error once the pool is shutting down.
  void submit(std::function<void()> job);

  // The number of workers.
  std::size_t threadCount() const { return workers_.size(); }

 private:
  void runWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The pool background() uses by default: four workers, joined when the program exits.
ThreadPool& sharedPool();

}  // namespace tessel::base
