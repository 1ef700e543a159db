/*
 * Runs labelled jobs as child processes and moves each between resting, running, stopping and
 * waiting to respawn. Stopping spans several calls: stop sends SIGTERM and notes a killAt,
 * runDueTimers sends SIGKILL once that passes, and reapChildren hands the wait status to finish,
 * which rests, restarts, respawns or drops the job. The jobs_ map holds this state, where a pid
 * above 0 means a process not yet reaped. Without calls to reapChildren and runDueTimers, a
 * stopped job stays "stopping" and no respawn comes due.
 */
#include "standins/tessel-launchd/supervisor.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <stdexcept>

#include "standins/tessel-launchd/job_process.h"

namespace tessel::standins::launchd {
namespace {

Supervisor::Clock::duration seconds(double value) {
  return std::chrono::duration_cast<Supervisor::Clock::duration>(
      std::chrono::duration<double>(std::max(value, 0.0)));
}

// launchd never respawns a job more often than once a second, whatever its ThrottleInterval.
constexpr double kShortestThrottle = 1.0;

// A job leads its own process group (its session); signals go to the whole group, so what the
// job started goes with it.
void signalGroup(pid_t leader, int signal) {
  if (::kill(-leader, signal) != 0 && errno == ESRCH) ::kill(leader, signal);
}

}  // namespace

std::string_view stateName(JobState state) {
  switch (state) {
    case JobState::notRunning:
      return "not running";
    case JobState::running:
      return "running";
    case JobState::stopping:
      return "stopping";
    case JobState::spawnScheduled:
      return "spawn scheduled";
  }
  return "not running";
}

Supervisor::Supervisor(UserSession session, Log log)
    : session_(std::move(session)), log_(std::move(log)) {}

Supervisor::~Supervisor() {
  for (auto& [label, job] : jobs_) {
    if (job.pid > 0) signalGroup(job.pid, SIGKILL);
  }
}

void Supervisor::load(JobDefinition definition) {
  std::string label = definition.label;
  if (jobs_.contains(label)) throw std::logic_error("the label " + label + " is already loaded");
  Job& job = jobs_.emplace(label, Job{.definition = std::move(definition)}).first->second;
  log_("loaded " + label + " from " + job.definition.plist.string());
  if (job.definition.startsAtLoad()) startLogged(job);
}

bool Supervisor::isLoaded(const std::string& label) const { return jobs_.contains(label); }

void Supervisor::unload(const std::string& label) {
  auto found = jobs_.find(label);
  if (found == jobs_.end()) return;
  Job& job = found->second;
  // Without a process, stop erases the job at once, so neither job nor found may be used after
  // this call.
  stop(job, AfterStop::unload, job.definition.exitTimeOut);
}

void Supervisor::kickstart(const std::string& label, bool kill) {
  auto found = jobs_.find(label);
  if (found == jobs_.end()) throw std::runtime_error("the label " + label + " is not loaded");
  Job& job = found->second;
  // An unload under way is final: stop would keep AfterStop::unload, so a restart asked for now
  // would never come.
  if (job.pid > 0 && job.afterStop == AfterStop::unload) {
    throw std::runtime_error("the service " + label + " is being removed");
  }
  if (job.pid > 0) {
    if (kill) stop(job, AfterStop::restart, job.definition.exitTimeOut);
    return;
  }
  // Cancels a waiting respawn, or its timer would start the job a second time. The throttle is not
  // consulted here.
  job.respawnAt.reset();
  start(job);
}

std::vector<pid_t> Supervisor::unloadAll(double longestExitTimeOut) {
  std::vector<pid_t> pids;
  // stop erases a job that has no process, which would break a loop over jobs_ itself, so the
  // labels are copied first.
  std::vector<std::string> labels;
  for (const auto& [label, job] : jobs_) {
    labels.push_back(label);
    if (job.pid > 0) pids.push_back(job.pid);
  }
  for (const auto& label : labels) {
    auto found = jobs_.find(label);
    if (found == jobs_.end()) continue;
    Job& job = found->second;
    // The shorter time wins: a job with 20 under a limit of 5 gets 5 seconds, and one with 2 keeps
    // 2.
    stop(job, AfterStop::unload, std::min(job.definition.exitTimeOut, longestExitTimeOut));
  }
  return pids;
}

void Supervisor::reapChildren() {
  for (;;) {
    int status = 0;
    // One SIGCHLD can stand for several ended children, so the loop runs until waitpid returns 0
    // (none ended yet) or -1 (no children left).
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    auto owner = std::find_if(jobs_.begin(), jobs_.end(),
                              [pid](const auto& entry) { return entry.second.pid == pid; });
    if (owner == jobs_.end()) continue;
    // finish only reports that the job is to go, because it still works on a reference into the
    // map; the erase has to follow it.
    if (!finish(owner->second, status)) jobs_.erase(owner);
  }
}

void Supervisor::runDueTimers() {
  auto now = Clock::now();
  for (auto& [label, job] : jobs_) {
    if (job.killAt && now >= *job.killAt && job.pid > 0) {
      log_("sending SIGKILL to " + label + " (pid " + std::to_string(job.pid) +
           "): ExitTimeOut passed");
      signalGroup(job.pid, SIGKILL);
      job.killAt.reset();
    }
    if (job.respawnAt && now >= *job.respawnAt) {
      // Must come before the start: a failed start of a kept-alive job sets a new respawnAt, which
      // a later reset would wipe out.
      job.respawnAt.reset();
      startLogged(job);
    }
  }
}

std::optional<Supervisor::Clock::time_point> Supervisor::nextDeadline() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](const std::optional<Clock::time_point>& time) {
    if (time && (!next || *time < *next)) next = time;
  };
  for (const auto& [label, job] : jobs_) {
    consider(job.killAt);
    consider(job.respawnAt);
  }
  return next;
}

std::optional<JobSnapshot> Supervisor::snapshot(const std::string& label) const {
  auto found = jobs_.find(label);
  if (found == jobs_.end()) return std::nullopt;
  return snapshotOf(found->second);
}

std::vector<JobSnapshot> Supervisor::snapshots() const {
  std::vector<JobSnapshot> all;
  for (const auto& [label, job] : jobs_) all.push_back(snapshotOf(job));
  return all;
}

void Supervisor::start(Job& job) {
  const JobDefinition& definition = job.definition;
  // Counted and timed before anything can fail, so failed starts show in startAttempts and are
  // throttled as well. Callers make sure no process runs, since pid is overwritten below.
  ++job.startAttempts;
  job.lastSpawn = Clock::now();
  job.lastStartError.reset();
  try {
    auto program = resolveProgram(definition);
    JobLaunch launch{.program = program,
                     .arguments = jobArguments(definition, program),
                     .environment = jobEnvironment(session_, definition.environmentVariables)};
    auto standardOutput = openJobOutput(outputPath(definition.standardOutPath));
    auto standardError = openJobOutput(outputPath(definition.standardErrorPath));
    job.pid = startJobProcess(launch, standardOutput.get(), standardError.get());
    log_("started " + definition.label + " (pid " + std::to_string(job.pid) + ")");
  } catch (const std::exception& error) {
    job.lastStartError = error.what();
    log_("cannot start " + definition.label + ": " + error.what());
    // launchd counts a failed start as a failed run: a kept-alive job is tried again later.
    if (definition.keepAlive.respawns(false)) scheduleRespawn(job);
    throw;
  }
}

void Supervisor::scheduleRespawn(Job& job) {
  double throttle = std::max(job.definition.throttleInterval, kShortestThrottle);
  // With a throttle of 10 and a last spawn at second 100, a job ending at 103 respawns at 110, and
  // one ending at 130 is due at once.
  job.respawnAt = std::max(Clock::now(), job.lastSpawn + seconds(throttle));
}

void Supervisor::startLogged(Job& job) {
  try {
    start(job);
  } catch (const std::exception&) {
    // start logged it and scheduled what comes next.
  }
}

std::optional<std::filesystem::path> Supervisor::outputPath(
    const std::optional<std::string>& path) const {
  if (!path) return std::nullopt;
  // "~/logs/a" becomes logs/a under the session's home. Below, joining "/" with an absolute path
  // yields that path unchanged.
  if (path->starts_with("~/")) return std::filesystem::path(session_.home) / path->substr(2);
  // launchd resolves a relative path against the job's working folder, which is "/".
  return std::filesystem::path("/") / *path;
}

void Supervisor::stop(Job& job, AfterStop afterStop, double exitTimeOut) {
  job.respawnAt.reset();
  // An unload is never downgraded to a restart, whereas a pending restart can still become an
  // unload.
  if (job.afterStop != AfterStop::unload) job.afterStop = afterStop;
  if (job.pid <= 0) {
    if (job.afterStop == AfterStop::unload) {
      // The copy outlives the job, whose own label goes with the erase. The caller's reference
      // dangles after this branch.
      std::string label = job.definition.label;
      log_("unloaded " + label);
      jobs_.erase(label);
    } else if (job.afterStop == AfterStop::restart) {
      job.afterStop = AfterStop::rest;
      startLogged(job);
    }
    return;
  }
  auto killAt = Clock::now() + seconds(exitTimeOut);
  if (!job.stopping) {
    job.stopping = true;
    log_("sending SIGTERM to " + job.definition.label + " (pid " + std::to_string(job.pid) + ")");
    signalGroup(job.pid, SIGTERM);
  }
  // The deadline only moves closer: after an unload allowing 20 seconds, unloadAll with 5 shortens
  // the wait; the reverse order changes nothing.
  if (!job.killAt || killAt < *job.killAt) job.killAt = killAt;
}

bool Supervisor::finish(Job& job, int waitStatus) {
  pid_t ended = job.pid;
  // The run's state is cleared before any restart below, since start fills pid again; wasStopping
  // keeps the old flag for the respawn decision.
  job.pid = 0;
  job.killAt.reset();
  bool wasStopping = job.stopping;
  job.stopping = false;
  bool success = false;
  // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was ended by
  // a signal.
  if (WIFEXITED(waitStatus)) {
    job.lastExitStatus = WEXITSTATUS(waitStatus);
    job.lastTerminatingSignal.reset();
    success = *job.lastExitStatus == 0;
  } else {
    job.lastTerminatingSignal = WTERMSIG(waitStatus);
    job.lastExitStatus.reset();
  }
  log_(job.definition.label + " (pid " + std::to_string(ended) + ") ended");
  // launchd ends whatever the job left in its process group.
  ::kill(-ended, SIGTERM);

  AfterStop afterStop = job.afterStop;
  job.afterStop = AfterStop::rest;
  if (afterStop == AfterStop::unload) {
    log_("unloaded " + job.definition.label);
    return false;
  }
  // A requested restart skips the throttle; if it fails, start itself schedules the retry of a
  // kept-alive job.
  if (afterStop == AfterStop::restart) {
    startLogged(job);
  } else if (!wasStopping && job.definition.keepAlive.respawns(success)) {
    scheduleRespawn(job);
  }
  return true;
}

JobSnapshot Supervisor::snapshotOf(const Job& job) const {
  JobSnapshot snapshot{.definition = job.definition,
                       .lastExitStatus = job.lastExitStatus,
                       .lastTerminatingSignal = job.lastTerminatingSignal,
                       .startAttempts = job.startAttempts,
                       .lastStartError = job.lastStartError};
  if (job.pid > 0) {
    snapshot.pid = job.pid;
    snapshot.state = job.stopping ? JobState::stopping : JobState::running;
  } else if (job.respawnAt) {
    snapshot.state = JobState::spawnScheduled;
  }
  return snapshot;
}

}  // namespace tessel::standins::launchd
