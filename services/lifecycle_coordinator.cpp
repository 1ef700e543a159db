#include "services/lifecycle_coordinator.h"

#include <stdexcept>

namespace tessel::services {

// The queue and its worker, shared by the coordinator and the worker thread so that work queued
// before the coordinator went away still runs.
struct BackgroundServiceLifecycleCoordinator::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  // A worker thread is draining `jobs`; it ends when it finds them empty.
  bool draining = false;
  // The draining thread, for refusing a submit from inside an operation.
  std::thread::id worker;
};

BackgroundServiceLifecycleCoordinator::BackgroundServiceLifecycleCoordinator()
    : queue_(std::make_shared<Queue>()) {}

BackgroundServiceLifecycleCoordinator::~BackgroundServiceLifecycleCoordinator() = default;

bool BackgroundServiceLifecycleCoordinator::isWorkerThread() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->draining && queue_->worker == std::this_thread::get_id();
}

void BackgroundServiceLifecycleCoordinator::submit(std::function<void()> job) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->draining && queue_->worker == std::this_thread::get_id()) {
    throw std::logic_error(
        "an operation submitted to the lifecycle coordinator that is running it would wait for "
        "itself; call the WithinLifecycle form instead");
  }
  queue_->jobs.push_back(std::move(job));
  if (queue_->draining) return;
  queue_->draining = true;
  // The worker lives only while there is work, so an idle coordinator holds no thread and one
  // released with work queued needs nobody to join it.
  try {
    std::thread worker(&BackgroundServiceLifecycleCoordinator::drain, queue_);
    queue_->worker = worker.get_id();
    worker.detach();
  } catch (...) {
    queue_->jobs.pop_back();
    queue_->draining = false;
    throw;
  }
}

void BackgroundServiceLifecycleCoordinator::drain(std::shared_ptr<Queue> queue) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->jobs.empty()) {
        queue->draining = false;
        queue->worker = std::thread::id();
        return;
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job();
  }
}

}  // namespace tessel::services
