#pragma once

#include <chrono>
#include <optional>

#include "platform/file_descriptor.h"

namespace tessel::standins {

// Receives SIGTERM and SIGINT (and SIGCHLD when asked) through a signalfd instead of handlers.
// Made while the process has one thread: the signals are blocked in it, and every thread started
// later inherits the block, so only wait() (or a poll on descriptor()) sees them. A child made
// with fork must unblock them before it execs (unblockAllSignals).
class TerminationSignals {
 public:
  explicit TerminationSignals(bool withChildExits = false);

  // The signalfd, readable when a signal is pending (O_CLOEXEC, non-blocking).
  int descriptor() const { return descriptor_.get(); }

  // The next pending signal's number, waiting at most `timeout` (none: without limit); none
  // when the time ran out first.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout);

  // The next pending signal's number without waiting; none when nothing is pending.
  std::optional<int> take();

 private:
  platform::FileDescriptor descriptor_;
};

// Clears the calling thread's signal mask and restores the default action of every signal
// the stand-ins touch (for a child between fork and exec).
void unblockAllSignals();

}  // namespace tessel::standins
