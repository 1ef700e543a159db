#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "base/clock.h"

namespace tessel::base {

// Runs work one item at a time on one thread: the app's event loop, or ManualExecutor in tests.
// post() and postAt() may be called from any thread; the work always runs on the executor's.
class Executor {
 public:
  virtual ~Executor() = default;

  // Queues `work` behind the work already queued. Never runs it inline, even when called from
  // the executor's own thread.
  virtual void post(std::function<void()> work) = 0;

  // Queues `work` to run once clock() has reached `when`. A time already past runs it as soon as
  // the executor gets to it, still never inline.
  virtual void postAt(SteadyTime when, std::function<void()> work) = 0;

  // Queues `work` to run once `delay` has passed on clock().
  void postAfter(std::chrono::nanoseconds delay, std::function<void()> work);

  // The clock the timers are measured on.
  virtual Clock& clock() = 0;

  // Bracket work on another thread that will post back here (a background() job). An executor
  // that waits for idleness (ManualExecutor) waits for it; the default ignores it.
  virtual void outsideWorkStarted() {}
  virtual void outsideWorkFinished() {}

  // Receives the failure of a spawned Task nobody read (its handle was dropped first), so that
  // no failure is lost. The default writes it to stderr and ends the program.
  virtual void unhandledException(std::exception_ptr error) noexcept;
};

// A line describing `error`: its what() for a std::exception.
std::string describeException(const std::exception_ptr& error);

}  // namespace tessel::base
