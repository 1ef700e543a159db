#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/process_runner.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services::testing {

// How the Core of a FakeLaunchdWorld behaves once launchd runs it.
struct CoreBehaviour {
  // Its process listens on the configured port.
  bool listens = true;
  // What /healthz answers.
  bool ok = true;
  std::string version = "1.4.0";
};

// One launchctl run, with the virtual time it was made at.
struct TimedRun {
  std::vector<std::string> arguments;
  std::chrono::nanoseconds at{0};
};

// The world's process runner with a Core that follows launchd: before and after every run the
// Core job's current process holds the port and answers /healthz as its behaviour says, so a
// kickstart or registration that starts a new process brings up a new Core at once. Processes
// the test gave behaviours of their own (a stale Core) keep them; listeners of other programs
// are left alone. Records every launchctl run with its virtual time.
class CoreFollowingRunner : public platform::ProcessRunner {
 public:
  CoreFollowingRunner(FakeLaunchdWorld& world, std::shared_ptr<platform::ProcessRunner> inner,
                      int port)
      : world_(world), inner_(std::move(inner)), port_(port) {}

  platform::ProcessExecution run(const std::string& executable,
                                 const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 std::optional<double> timeoutSeconds) override {
    follow();
    if (executable == FakeLaunchdWorld::kLaunchctlPath) {
      std::lock_guard lock(mutex_);
      launchctlRuns_.push_back({arguments, world_.clock().elapsed()});
    }
    platform::ProcessExecution execution =
        inner_->run(executable, arguments, environment, timeoutSeconds);
    follow();
    return execution;
  }

  // The behaviour of processes that launchd starts from now on.
  void setFreshBehaviour(CoreBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    fresh_ = std::move(behaviour);
  }
  // The behaviour of one process (a Core already running when the test begins).
  void setBehaviourOf(pid_t pid, CoreBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    special_[pid] = std::move(behaviour);
  }
  // Stops following: the listener and health stay as they are.
  void pause(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }

  std::vector<TimedRun> launchctlRuns() const {
    std::lock_guard lock(mutex_);
    return launchctlRuns_;
  }
  // The launchctl runs whose first argument is `verb`.
  std::vector<TimedRun> launchctlRuns(const std::string& verb) const {
    std::vector<TimedRun> runs;
    for (auto& run : launchctlRuns()) {
      if (!run.arguments.empty() && run.arguments[0] == verb) runs.push_back(std::move(run));
    }
    return runs;
  }

  // Brings the port and /healthz in line with the Core job's current process.
  void follow() {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    std::optional<FakeJob> job = world_.job(world_.coreLabel());
    std::optional<pid_t> pid = job ? job->pid : std::nullopt;
    if (following_ && following_ != pid) world_.removeListenersOf(*following_);
    following_ = pid;
    if (!pid) return;
    auto special = special_.find(*pid);
    const CoreBehaviour& behaviour = special == special_.end() ? fresh_ : special->second;
    world_.removeListenersOf(*pid);
    if (behaviour.listens) world_.listenOnLoopback(*pid, port_);
    world_.serveHealth(port_, behaviour.ok, behaviour.version);
  }

 private:
  FakeLaunchdWorld& world_;
  std::shared_ptr<platform::ProcessRunner> inner_;
  const int port_;
  mutable std::recursive_mutex mutex_;
  CoreBehaviour fresh_;
  std::map<pid_t, CoreBehaviour> special_;
  std::optional<pid_t> following_;
  bool paused_ = false;
  std::vector<TimedRun> launchctlRuns_;
};

// A FakeLaunchdWorld with an installed runtime on port 8765, a Core that follows launchd, and a
// controller on it.
class FlowWorld {
 public:
  static constexpr int kPort = 8765;

  FlowWorld() {
    world.installRuntime("KESTREL_PORT=" + std::to_string(kPort) + "\n");
    ServicePlatform platform = world.platform();
    runner = std::make_shared<CoreFollowingRunner>(world, platform.processRunner, kPort);
    platform.processRunner = runner;
    controller = makeServiceController(world.paths(), platform);
  }

  // The Core agent enabled with a running, healthy Core of the app's version.
  pid_t enableHealthyCore() {
    world.setAgentStatus(world.corePlist(), 1);
    pid_t pid = world.newPid();
    world.runJob(world.coreLabel(), pid);
    runner->follow();
    return pid;
  }

  // The Tunnel agent enabled with a running process.
  pid_t enableRunningTunnel() {
    world.setAgentStatus(world.tunnelPlist(), 1);
    pid_t pid = world.newPid();
    world.runJob(world.tunnelLabel(), pid);
    return pid;
  }

  // `kestrel component status cloudflared` answers ready or not.
  void setComponentReady(bool ready) {
    base::Json answer = {{"state", ready ? "ready" : "not_installed"},
                         {"installed", ready},
                         {"ready", ready}};
    world.answerCoreCommand({"component", "status", "cloudflared"}, {0, answer.dump()});
  }

  // Writes cloudflared.env with `text`.
  void writeTunnelEnvironment(const std::string& text) {
    std::filesystem::create_directories(world.paths().tunnelEnvironmentFile().parent_path());
    std::ofstream(world.paths().tunnelEnvironmentFile(), std::ios::binary) << text;
  }

  // How many agent calls of `operation` on `plistName` were made.
  int agentCallCount(const std::string& operation, const std::string& plistName) const {
    auto calls = world.agentCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(),
                                       FakeAgentCall{operation, plistName}));
  }

  // The agent calls other than status reads.
  std::vector<FakeAgentCall> changingAgentCalls() const {
    std::vector<FakeAgentCall> calls;
    for (auto& call : world.agentCalls()) {
      if (call.operation != "status") calls.push_back(std::move(call));
    }
    return calls;
  }

  std::string target(const std::string& label) const {
    return "gui/" + std::to_string(FakeLaunchdWorld::kUid) + "/" + label;
  }

  std::chrono::nanoseconds elapsed() const { return world.clock().elapsed(); }

  FakeLaunchdWorld world;
  std::shared_ptr<CoreFollowingRunner> runner;
  std::shared_ptr<ServiceController> controller;
};

// Seconds as the virtual clock counts them.
inline std::chrono::nanoseconds seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(value));
}

}  // namespace tessel::services::testing
