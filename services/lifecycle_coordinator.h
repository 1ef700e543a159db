#pragma once

#include <exception>
#include <future>
#include <memory>
#include <optional>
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
  // value or error, exactly as the operation produced it. The operation, with everything it
  // captured, is destroyed before its future is settled: a submitter woken by the future never
  // races the worker for what the operation held (its controller, say). Callable from any
  // thread but the coordinator's own worker: a submit from inside a running operation would
  // wait for itself for ever, so it throws std::logic_error instead.
  template <class Operation>
  std::future<std::invoke_result_t<Operation&>> run(Operation operation) {
    auto job = std::make_unique<OperationJob<Operation>>(std::move(operation));
    auto future = job->future();
    submit(std::move(job));
    return future;
  }

  // True while the calling thread is running one of this coordinator's operations.
  bool isWorkerThread() const;

 private:
  struct Queue;

  // One queued operation. Each member is called at most once, and neither throws.
  class Job {
   public:
    virtual ~Job() = default;
    // Runs the operation, destroys it, then settles its future with what it produced.
    virtual void run() = 0;
    // Destroys the operation unrun and settles its future with `refusal`.
    virtual void refuse(std::exception_ptr refusal) = 0;
  };

  template <class Operation>
  class OperationJob final : public Job {
   public:
    using Result = std::invoke_result_t<Operation&>;
    // What run() holds of the result between the operation's end and its release.
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;

    explicit OperationJob(Operation operation) : operation_(std::move(operation)) {}
    std::future<Result> future() { return promise_.get_future(); }

    void run() override {
      std::optional<Value> value;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<Result>) {
          (*operation_)();
        } else {
          value.emplace((*operation_)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      operation_.reset();
      if (error) {
        promise_.set_exception(error);
      } else if constexpr (std::is_void_v<Result>) {
        promise_.set_value();
      } else {
        promise_.set_value(std::move(*value));
      }
    }

    void refuse(std::exception_ptr refusal) override {
      operation_.reset();
      promise_.set_exception(refusal);
    }

   private:
    std::optional<Operation> operation_;
    std::promise<Result> promise_;
  };

  // Appends `job`; starts a worker when none is draining the queue.
  void submit(std::unique_ptr<Job> job);
  static void drain(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> queue_;
};

}  // namespace tessel::services
