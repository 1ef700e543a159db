#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/tessel-launchd/job_definition.h"
#include "standins/tessel-launchd/job_environment.h"

namespace tessel::standins::launchd {

// Where a loaded job stands, as `launchctl print` names it.
enum class JobState { notRunning, running, stopping, spawnScheduled };

// "not running", "running", "stopping" or "spawn scheduled".
std::string_view stateName(JobState state);

// What launchctl shows of one loaded job.
struct JobSnapshot {
  JobDefinition definition{};
  JobState state = JobState::notRunning;
  // The job's process, while one exists (running or stopping).
  std::optional<pid_t> pid{};
  // How the last run ended: its exit code, or the signal that ended it.
  std::optional<int> lastExitStatus{};
  std::optional<int> lastTerminatingSignal{};
  // Starts tried so far, successful or not.
  std::uint64_t startAttempts = 0;
  // Why the last start failed; none when it succeeded.
  std::optional<std::string> lastStartError{};

  bool operator==(const JobSnapshot&) const = default;
};

// The loaded jobs of one daemon and their processes. Single-threaded: the daemon's event loop
// calls reapChildren on SIGCHLD and runDueTimers when nextDeadline comes.
class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;
  using Log = std::function<void(const std::string&)>;

  Supervisor(UserSession session, Log log);
  // Kills the process group of every job still running: a daemon never leaves one behind.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Loads a job under its label and starts it when the definition asks (a failed start is
  // logged and, for a kept-alive job, retried after its throttle). Throws std::logic_error when
  // the label is already loaded.
  void load(JobDefinition definition);
  bool isLoaded(const std::string& label) const;
  // Starts unloading: SIGTERM to the job's process group and SIGKILL after its ExitTimeOut; the
  // label stays loaded, "stopping", until the process is reaped (goes at once without one).
  void unload(const std::string& label);
  // Starts the job now unless its process runs. With `kill`, a running process is stopped as by
  // unload and the job started again once it is reaped. Throws the start's error
  // (DefinitionError, std::system_error), and std::runtime_error for a job being unloaded.
  void kickstart(const std::string& label, bool kill);
  // Unloads every job, waiting at most `longestExitTimeOut` seconds before SIGKILL; returns the
  // pids that were running.
  std::vector<pid_t> unloadAll(double longestExitTimeOut);
  // Reaps every ended child (orphaned grandchildren included, the daemon being their subreaper)
  // and moves each job on: respawn after its throttle, restart, unload, or rest.
  void reapChildren();
  // Sends the SIGKILLs and makes the respawns whose time has come.
  void runDueTimers();
  // When runDueTimers next has work; none when nothing waits on time.
  std::optional<Clock::time_point> nextDeadline() const;

  std::optional<JobSnapshot> snapshot(const std::string& label) const;
  // Every loaded job, by label.
  std::vector<JobSnapshot> snapshots() const;
  bool empty() const { return jobs_.empty(); }

 private:
  enum class AfterStop { rest, restart, unload };

  struct Job {
    JobDefinition definition{};
    pid_t pid = 0;
    bool stopping = false;
    AfterStop afterStop = AfterStop::rest;
    std::optional<Clock::time_point> killAt{};
    std::optional<Clock::time_point> respawnAt{};
    // When the last start was tried: the throttle runs from spawn to spawn.
    Clock::time_point lastSpawn{};
    std::optional<int> lastExitStatus{};
    std::optional<int> lastTerminatingSignal{};
    std::uint64_t startAttempts = 0;
    std::optional<std::string> lastStartError{};
  };

  void start(Job& job);
  void startLogged(Job& job);
  // Schedules the next start one throttle interval after the last one (at once when that passed).
  void scheduleRespawn(Job& job);
  void stop(Job& job, AfterStop afterStop, double exitTimeOut);
  // Moves a job on after its process ended; false when the job is unloaded now.
  bool finish(Job& job, int waitStatus);
  std::optional<std::filesystem::path> outputPath(const std::optional<std::string>& path) const;
  JobSnapshot snapshotOf(const Job& job) const;

  UserSession session_;
  Log log_;
  std::map<std::string, Job> jobs_;
};

}  // namespace tessel::standins::launchd
