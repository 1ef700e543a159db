/*
 * Holds the Executor parts that do not depend on how work is queued: delays become deadlines on
 * the executor's own clock, and an unread task failure is printed before the program ends.
 */
#include "base/async/executor.h"

#include <cstdio>
#include <string>
#include <utility>

namespace tessel::base {

void Executor::postAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  postAt(clock().now() + delay, std::move(work));
}

void Executor::unhandledException(std::exception_ptr error) noexcept {
  std::fprintf(stderr, "tessel: a spawned task failed and nobody read its result: %s\n",
               describeException(error).c_str());
  std::terminate();
}

std::string describeException(const std::exception_ptr& error) {
  if (!error) return "no exception";
  // Rethrowing gives access to the exception's type; the message is copied into the returned
  // string.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception not derived from std::exception";
  }
}

}  // namespace tessel::base
