#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

#include "base/async/executor.h"
#include "base/clock.h"

namespace tessel::app {

// base::Executor over the Qt event loop of the thread that makes it (the main thread): posted
// work runs in posting order from that loop, timers on precise QTimers, time on the steady clock.
// post() and postAt() may be called from any thread.
class QtMainExecutor final : public base::Executor {
 public:
  // Made after the QCoreApplication, on its thread.
  QtMainExecutor();
  // Drains first.
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(std::function<void()> work) override;
  void postAt(base::SteadyTime when, std::function<void()> work) override;
  base::Clock& clock() override { return clock_; }
  void outsideWorkStarted() override;
  void outsideWorkFinished() override;
  // Writes the failure to stderr and goes on: one lost task does not end the app.
  void unhandledException(std::exception_ptr error) noexcept override;

  // Runs queued work, and the work that background jobs in flight post back, until none is left
  // or `timeout` has passed waiting for those jobs. Timers not yet due are dropped and never run.
  // Called on the executor's thread once the event loop has ended, before the objects the work
  // refers to go away.
  void drain(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Background jobs started and not yet posted back.
  std::size_t outsideWorkInFlight() const;

 private:
  // Runs what is queued now, each item once, in order.
  void runQueued();

  base::SteadyClock clock_;
  // The receiver of the queued calls, living on the executor's thread.
  QObject receiver_;
  // Parent of the pending timers; replaced by drain() to drop them.
  std::unique_ptr<QObject> timers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::size_t outsideWork_ = 0;
};

}  // namespace tessel::app
