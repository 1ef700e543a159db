#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "platform/system_log.h"
#include "standins/common/testing/standin_test_session.h"

namespace tessel::testing {

// An isolated machine for one test that uses tessel-launchd: a HOME of its own (set in the
// environment while the value lives, so the launchctl tool, the client and the daemon they
// start all use it), the build's launchctl tool and daemon, and a teardown that leaves no
// process behind. Its stand-in test session makes the daemon end with this test process even
// when the test is killed, turns on calls.jsonl, and collects the sanitizer reports of every
// program started here. Create it first in a test (or fixture) and let it go last.
class LaunchdTestEnvironment {
 public:
  // HOME is a fresh temporary folder, or the folder `homeName` created inside it (a long name
  // gives a state folder too long for a socket address).
  explicit LaunchdTestEnvironment(const std::string& homeName = "");
  // tearDown(), then the previous HOME is restored and the folder removed.
  ~LaunchdTestEnvironment();
  LaunchdTestEnvironment(const LaunchdTestEnvironment&) = delete;
  LaunchdTestEnvironment& operator=(const LaunchdTestEnvironment&) = delete;

  const std::filesystem::path& home() const { return homePath_; }
  // <home>/.tessel-standins: calls.jsonl and knobs.json.
  std::filesystem::path standinStateFolder() const;
  platform::LaunchdStateFolder launchdState() const;
  // "gui/<uid>/<label>" for this user.
  std::string target(const std::string& label) const;

  // Runs the build's launchctl tool (platform::buildToolPaths().launchctl) and waits up to 30 s;
  // standard output and error together. Every pid it prints on a "pid = " line or as an x-shutdown
  // line is remembered for the teardown.
  platform::ProcessExecution launchctl(const std::vector<std::string>& arguments);
  // The value of `launchctl print`'s "state = " line for `label`; none when print fails.
  std::optional<std::string> printedState(const std::string& label);
  // The pid `launchctl print` shows for `label`; none without one or when print fails.
  std::optional<pid_t> printedPid(const std::string& label);

  // Client options for this HOME and the build's tessel-launchd, with the 5 s bound.
  platform::LaunchdClientOptions clientOptions() const;
  // The service management of `bundle` against this HOME's daemon; its log is `log()`.
  std::shared_ptr<platform::LaunchdServiceManagement> serviceManagement(
      const std::filesystem::path& bundle);
  // The lines the service managements of this environment logged.
  platform::CapturingSystemLog& log() { return *log_; }

  // The running daemon's pid (from daemon.pid, checked against /proc); none when none runs.
  std::optional<pid_t> daemonPid();
  // Processes whose environment holds this test's HOME, apart from the test itself: the
  // daemon, its jobs and what they started.
  std::vector<pid_t> processesOfThisHome() const;
  // Remembers a process for the teardown.
  void notePid(pid_t pid);

  // The processes the real lsof names as listening on TCP `port`.
  static std::set<pid_t> listeningPids(int port);
  // Whether `condition` holds before `timeout` passes (checked every 20 ms).
  static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
  // Whether the process is gone: no such pid, a zombie, or a newer process under the same pid
  // than the one seen.
  bool isGone(pid_t pid) const;

  // Runs `launchctl x-shutdown`, then SIGKILLs every process seen (remembered pids, the daemon,
  // x-shutdown's pids, processes of this HOME) and checks within 10 s that each is gone, adding a
  // test failure for each that is not, and one for each sanitizer report of this HOME. Safe to
  // call more than once.
  void tearDown();

 private:
  TemporaryFolder home_;
  std::filesystem::path homePath_;
  std::optional<std::string> previousHome_;
  std::shared_ptr<platform::CapturingSystemLog> log_;
  StandinTestSession session_{homePath_};
  // Each remembered pid with the start time it had when seen, so a reused pid is never killed.
  std::vector<std::pair<pid_t, unsigned long long>> seen_;
  bool tornDown_ = false;
};

}  // namespace tessel::testing
