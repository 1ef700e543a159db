#include "services/lifecycle_coordinator.h"

#include <deque>
#include <mutex>
#include <thread>

#include "base/async/thread_pool.h"

namespace tessel::services {

LifecycleOperationRefused::LifecycleOperationRefused()
    : std::runtime_error(
          "the lifecycle coordinator went away before this operation's turn; it did not run") {}

// The queue and its worker, shared with the worker thread: the coordinator may be destroyed by
// its own worker, which then still needs them to end.
struct BackgroundServiceLifecycleCoordinator::Queue {
  std::mutex mutex;
  std::deque<std::unique_ptr<Job>> jobs;
  // Set by the coordinator's destructor: nothing more runs.
  bool closed = false;
  // `worker` is draining `jobs`; it ends when it finds them empty or the queue closed.
  bool draining = false;
  // The current worker, or the last one, which has ended or is ending.
  std::thread worker;
};

BackgroundServiceLifecycleCoordinator::BackgroundServiceLifecycleCoordinator()
    : queue_(std::make_shared<Queue>()) {}

BackgroundServiceLifecycleCoordinator::~BackgroundServiceLifecycleCoordinator() {
  std::deque<std::unique_ptr<Job>> refused;
  std::thread worker;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    refused.swap(queue_->jobs);
    worker = std::move(queue_->worker);
  }
  for (auto& job : refused) job->refuse(std::make_exception_ptr(LifecycleOperationRefused()));
  refused.clear();
  if (!worker.joinable()) return;
  if (worker.get_id() != std::this_thread::get_id()) {
    worker.join();
    return;
  }
  // The worker is running or releasing an operation that let go of our last owner, and settles
  // that operation's future only afterwards: no submitter has gone on yet, so the program is not
  // ending. The pool joins the worker once it returns, and is joined before static destruction
  // goes past it. A pool already shutting down means the program is ending with this operation
  // still running (nobody waited for it), and the worker is left to end with the process.
  auto joiner = std::make_shared<std::thread>(std::move(worker));
  try {
    base::sharedPool().submit([joiner] { joiner->join(); });
  } catch (const std::logic_error&) {
    joiner->detach();
  }
}

bool BackgroundServiceLifecycleCoordinator::isWorkerThread() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->draining && queue_->worker.get_id() == std::this_thread::get_id();
}

void BackgroundServiceLifecycleCoordinator::submit(std::unique_ptr<Job> job) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->draining && queue_->worker.get_id() == std::this_thread::get_id()) {
    throw std::logic_error(
        "an operation submitted to the lifecycle coordinator that is running it would wait for "
        "itself; call the WithinLifecycle form instead");
  }
  queue_->jobs.push_back(std::move(job));
  if (queue_->draining) return;
  // The previous worker found the queue empty and is only returning.
  if (queue_->worker.joinable()) queue_->worker.join();
  try {
    queue_->worker = std::thread(&BackgroundServiceLifecycleCoordinator::drain, queue_);
  } catch (...) {
    queue_->jobs.pop_back();
    throw;
  }
  queue_->draining = true;
}

void BackgroundServiceLifecycleCoordinator::drain(std::shared_ptr<Queue> queue) {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->closed || queue->jobs.empty()) {
        queue->draining = false;
        return;
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job->run();
  }
}

}  // namespace tessel::services
