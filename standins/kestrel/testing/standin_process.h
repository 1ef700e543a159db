#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessel::standins::testing {

// A stand-in program started by a test: its own child, with an explicit environment and its
// standard output and error in a log file. The value owns the process: going away it kills it
// (SIGKILL) and reaps it, so no test leaves it behind; and the process gets SIGKILL when the thread
// that started it ends (the parent-death signal), so a test killed by its time-out leaves none
// either. Its sanitizer reports go into its HOME, and once it is reaped each report found there
// fails the running test. Start it from the test's own thread.
class StandinProcess {
 public:
  // Starts `executable` with `arguments` (argv[0] is the executable) and `environment`, to which
  // an absolute HOME in it adds the sanitizer options into that HOME (sanitizerOptionsFor), and
  // nothing else; standard input is /dev/null. Throws std::system_error when it cannot be started.
  StandinProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& log);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends `signal` while the process has not been reaped.
  void signal(int signal);

  // Waits up to `timeout` for the process to end and reaps it; its wait status, or none when it
  // still runs. Reaping it adds a test failure for each sanitizer report in its HOME.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // SIGTERM, then SIGKILL when it is still there after `grace`; returns the wait status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // True until the process has been reaped.
  bool running() const { return !status_; }

  // The log file's content so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
  // The HOME whose sanitizer folder receives the process's reports; none without one.
  std::optional<std::filesystem::path> home_;
};

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> childProcesses(pid_t parent);

// True while `pid` names a process that has not ended (a zombie counts as ended).
bool processAlive(pid_t pid);

// Waits up to `timeout` for `pid` to end; true when it did.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds timeout);

// Polls `condition` every 20 ms until it holds or `timeout` passes; its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace tessel::standins::testing
