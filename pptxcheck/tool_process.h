#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pptxcheck/bounded_output.h"
#include "pptxcheck/error.h"

namespace tessel::pptxcheck {

using Clock = std::chrono::steady_clock;

// A run's cancel action, shared by its two output streams and raised from either copier
// thread; the waiting thread sees it at once.
class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void raise();
  bool raised() const;
  // Readable once raised (for poll).
  int fd() const { return fd_; }

 private:
  int fd_;
};

// How one tool process is started and bounded.
struct ToolLaunch {
  // Absolute; executed as it is, never searched for.
  std::string path;
  std::vector<std::string> arguments;
  // The whole environment, "NAME=value" entries.
  std::vector<std::string> environment;
  // When the process group is killed.
  Clock::time_point deadline;
  // How long the output streams may stay open after the process has ended.
  std::chrono::milliseconds streamGrace{1000};
};

// What became of one tool process.
struct ToolOutcome {
  // The exit status of a normal exit; -1 after a signal or when the process never ran.
  int exitCode = -1;
  // The start failure, "exit status N", "signal: <name>", or else the copiers' failures or the
  // streams left open past the grace.
  std::optional<Error> failure;
  // The deadline passed before the process ended; its group was killed.
  bool timedOut = false;
  // The run was cancelled (an output stream over its bound); its group was killed.
  bool cancelled = false;
};

// Runs the tool in its own process group with standard input on the null device, standard
// output and standard error copied by two threads through `out` and `err` (whose cancel action
// raises `cancel`), and no other descriptor of the checker's. At the deadline or on
// cancellation the whole group is killed. Returns once the process has ended and its streams
// have closed, or `streamGrace` after its end at the latest.
ToolOutcome runTool(const ToolLaunch& launch, BoundedOutput& out, BoundedOutput& err,
                    CancelSignal& cancel);

}  // namespace tessel::pptxcheck
