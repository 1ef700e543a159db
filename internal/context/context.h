#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "base/error.h"

namespace tessel::context {

// The text of the error of a context whose deadline has passed (kind deadline).
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
// The text of the error of a context whose stop was requested (kind cancellation).
inline constexpr const char* kCanceled = "context canceled";

// What bounds one run of work: a clock, an optional deadline on it and a stop request. A context
// ends when its stop is requested or its clock reaches the deadline. The clock must outlive every
// context made from it.
class Context {
 public:
  // A context on `clock` that never ends by itself.
  explicit Context(base::Clock& clock, std::optional<base::SteadyTime> deadline = std::nullopt,
                   std::stop_token stop = {});

  // The same context, ending at the latest `budget` from now.
  Context withBudget(std::chrono::nanoseconds budget) const;

  // A context on the same clock that ignores this one's stop and deadline and ends only `budget`
  // from now, for work that must finish even after its caller has ended (a rollback).
  Context detached(std::chrono::nanoseconds budget) const;

  base::Clock& clock() const { return *clock_; }
  std::optional<base::SteadyTime> deadline() const { return deadline_; }
  std::stop_token stopToken() const { return stop_; }

  // The error that ended the context (cancellation before deadline), or none while it runs.
  std::optional<base::Error> error() const;

  // Sleeps on the clock until `duration` has passed; throws error() as soon as the context ends,
  // at once when it already has.
  void sleepFor(std::chrono::nanoseconds duration) const;

 private:
  base::Clock* clock_;
  std::optional<base::SteadyTime> deadline_;
  std::stop_token stop_;
};

}  // namespace tessel::context
