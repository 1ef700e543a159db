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

  // Queues `job` only when a worker is idle to take it, and says whether it did. A job handed
  // over this way never waits behind busy workers, whatever they wait for. False, with `job`
  // dropped unrun, when every worker is busy or the pool is shutting down.
  bool submitToIdleWorker(std::function<void()> job);

  // True on a worker thread of any ThreadPool.
  static bool onWorkerThread();

  // The number of workers.
  std::size_t threadCount() const { return workers_.size(); }

 private:
  void runWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  // Workers running a job. The others take queued jobs without waiting for any job to end.
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The pool background() uses by default: four workers, joined when the program exits.
ThreadPool& sharedPool();

}  // namespace tessel::base
