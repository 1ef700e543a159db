/*
 * Bounds work by a deadline and a stop request. withBudget() hands both on, while detached()
 * passes neither and starts from the clock alone. error() decides whether a context has ended, and
 * sleepFor() asks it before and after sleeping.
 */
#include "internal/context/context.h"

#include <algorithm>

namespace tessel::context {

Context::Context(base::Clock& clock, std::optional<base::SteadyTime> deadline,
                 std::stop_token stop)
    : clock_(&clock), deadline_(deadline), stop_(std::move(stop)) {}

Context Context::withBudget(std::chrono::nanoseconds budget) const {
  base::SteadyTime end = clock_->now() + budget;
  if (deadline_) end = std::min(end, *deadline_);
  return Context(*clock_, end, stop_);
}

Context Context::detached(std::chrono::nanoseconds budget) const {
  return Context(*clock_, clock_->now() + budget);
}

std::optional<base::Error> Context::error() const {
  if (stop_.stop_requested()) return base::Error(kCanceled, base::ErrorKind::cancellation);
  if (deadline_ && clock_->now() >= *deadline_) {
    return base::Error(kDeadlineExceeded, base::ErrorKind::deadline);
  }
  return std::nullopt;
}

void Context::sleepFor(std::chrono::nanoseconds duration) const {
  if (auto ended = error()) throw *ended;
  std::chrono::nanoseconds span = duration;
  // With 75 ms left, a sleep of 1 s is cut to 75 ms, and the check after it then reports the
  // deadline.
  if (deadline_) span = std::min<std::chrono::nanoseconds>(span, *deadline_ - clock_->now());
  clock_->sleepFor(span, stop_);
  if (auto ended = error()) throw *ended;
}

}  // namespace tessel::context
