#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessel::services {

// The serialiser of one ServiceController's service changes: operations run one at a time on a
// worker thread, strictly in the order their submissions took the lock. Nothing is cancelled or
// timed out, and an operation's error reaches only its own submitter; the next one starts as if
// it had succeeded. Operations already queued run to their end even when the coordinator (and
// its controller) is released, since the queue lives in state the worker shares.
class BackgroundServiceLifecycleCoordinator {
 public:
  BackgroundServiceLifecycleCoordinator();
  // Does not wait: the worker finishes what is queued and then ends on its own.
  ~BackgroundServiceLifecycleCoordinator();
  BackgroundServiceLifecycleCoordinator(const BackgroundServiceLifecycleCoordinator&) = delete;
  BackgroundServiceLifecycleCoordinator& operator=(const BackgroundServiceLifecycleCoordinator&) =
      delete;

  // Queues `operation` behind every operation submitted before it and returns the future of its
  // value or error, exactly as the operation produced it. Callable from any thread but the
  // coordinator's own worker: a submit from inside a running operation would wait for itself
  // for ever, so it throws std::logic_error instead.
  template <class Operation>
  std::future<std::invoke_result_t<Operation&>> run(Operation operation) {
    using Result = std::invoke_result_t<Operation&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(operation));
    std::future<Result> future = task->get_future();
    submit([task] { (*task)(); });
    return future;
  }

  // True while the calling thread is running one of this coordinator's operations.
  bool isWorkerThread() const;

 private:
  struct Queue;

  // Appends a job that must not throw; starts a worker when none is draining the queue.
  void submit(std::function<void()> job);
  static void drain(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> queue_;
};

}  // namespace tessel::services
