#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tessel::platform {

// What a finished child left behind.
struct ProcessExecution {
  // The exit code, or the number of the signal that ended the child.
  int32_t status = 0;
  // Standard output and standard error together, in the order they reached the shared pipe;
  // empty when the bytes are not valid UTF-8.
  std::string output;
  bool operator==(const ProcessExecution&) const = default;
};

// Runs an outside program to its end and collects what it printed.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs `executable` (an absolute path, never searched for) with `arguments`, the app's
  // environment with `environment` laid over it (empty: inherited unchanged), and the app's
  // standard input and working folder. Waits at most `timeoutSeconds` when given (zero or less
  // counts as zero). Throws std::system_error with the errno of a failed start (ENOENT, EACCES,
  // ENOEXEC; EINVAL for a relative path or a text holding NUL), and ProcessExecutionTimeout.
  // A non-zero status is returned, not thrown.
  virtual ProcessExecution run(const std::string& executable,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               std::optional<double> timeoutSeconds) = 0;
};

// The real runner, a face over runChildProcess: standard output and standard error share one
// captured pipe, standard input is the app's. It holds no state, so one value may serve any
// number of threads at once. At the deadline the child gets SIGTERM, and SIGKILL
// kDefaultTerminationGrace later if it is still there. The call returns as soon as the child
// has exited, so a grandchild that keeps the pipe open cannot hold it up.
class LiveProcessRunner : public ProcessRunner {
 public:
  ProcessExecution run(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       std::optional<double> timeoutSeconds) override;
};

// One call as a ScriptedProcessRunner saw it.
struct ProcessRunnerCall {
  std::string executable;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::optional<double> timeoutSeconds;
  bool operator==(const ProcessRunnerCall&) const = default;
};

// Test double: records every call in order and answers each from a script, first in first out.
// Thread-safe.
class ScriptedProcessRunner : public ProcessRunner {
 public:
  // Appends a result the next unanswered call returns.
  void enqueue(ProcessExecution result);
  // Appends an error the next unanswered call throws.
  void enqueue(std::exception_ptr error);

  // Records the call, then returns or throws the next scripted answer. A call past the end of
  // the script is still recorded and throws std::logic_error naming the executable.
  ProcessExecution run(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       std::optional<double> timeoutSeconds) override;

  // Every call so far, in order.
  std::vector<ProcessRunnerCall> calls() const;
  // How many scripted answers no call has taken yet.
  std::size_t pendingAnswers() const;

 private:
  struct Answer {
    std::optional<ProcessExecution> result;
    std::exception_ptr error;
  };

  mutable std::mutex mutex_;
  std::vector<Answer> script_;
  std::size_t nextAnswer_ = 0;
  std::vector<ProcessRunnerCall> calls_;
};

}  // namespace tessel::platform
