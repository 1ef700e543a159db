#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tessel::services {

// What the future of an operation still queued when its coordinator went away holds: the
// operation never ran.
class LifecycleOperationRefused : public std::runtime_error {
 public:
  LifecycleOperationRefused();
};

// The serialiser of one ServiceController's service changes: operations run one at a time on a
// worker thread, strictly in the order their submissions took the lock. Nothing is cancelled or
// timed out, and an operation's error reaches only its own submitter; the next one starts as if
// it had succeeded. The worker exists only while there is work.
class BackgroundServiceLifecycleCoordinator {
 public:
  BackgroundServiceLifecycleCoordinator();
  // Refuses every operation still queued (LifecycleOperationRefused in its future), lets the
  // running one finish and joins the worker. Run on the worker itself (an operation let go of
  // the last owner), it leaves the joining to the shared pool, since a thread cannot join itself.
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
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    auto shared = std::make_shared<Operation>(std::move(operation));
    submit(Job{[promise, shared] { fulfil(*promise, *shared); },
               [promise](std::exception_ptr refusal) { promise->set_exception(refusal); }});
    return future;
  }

  // True while the calling thread is running one of this coordinator's operations.
  bool isWorkerThread() const;

 private:
  struct Queue;

  // One queued operation: `run` runs it and settles its future, `refuse` settles the future with
  // the refusal instead. Neither throws.
  struct Job {
    std::function<void()> run;
    std::function<void(std::exception_ptr)> refuse;
  };

  template <class Result, class Operation>
  static void fulfil(std::promise<Result>& promise, Operation& operation) {
    try {
      if constexpr (std::is_void_v<Result>) {
        operation();
        promise.set_value();
      } else {
        promise.set_value(operation());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }

  // Appends `job`; starts a worker when none is draining the queue.
  void submit(Job job);
  static void drain(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> queue_;
};

}  // namespace tessel::services
