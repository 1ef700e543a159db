/*
 * Plays the parts of a Mac that the service code touches: agent registration, launchd jobs,
 * launchctl, lsof, the Core's command line, HTTP answers and time. The doubles handed out by
 * platform() share one FakeWorldState, so an agent unregistered through one of them is gone from
 * what launchctl print shows through another. Tests shape that state with the world's setters, and
 * the doubles record the calls made on them in it for later checks. Time is virtual: delays and
 * time-outs move the clock, which runs the events that fall due on the way, on the thread that
 * moved it.
 */
#include "services/testing/fake_launchd_world.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/cancellation.h"
#include "base/json.h"
#include "config/agent_labels.h"
#include "config/service/environment_keys.h"
#include "config/service/loopback_url.h"

namespace tessel::services::testing {

using config::AgentLabels;
using config::agentPlistName;

namespace fs = std::filesystem;
using platform::ProcessExecution;
using platform::ProcessRunnerCall;

std::string portConfiguration(int port) {
  return std::string(config::kKestrelPortKey) + "=" + std::to_string(port) + "\n";
}

// ---------------------------------------------------------------------------------------------
// VirtualClock

VirtualClock::VirtualClock() : start_(base::SteadyTime{} + std::chrono::hours(1)), now_(start_) {}

base::SteadyTime VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Returns at once in real time. The result is false when stop was requested beforehand or by an
// event that ran during the sleep. The lock is dropped before moveTo, which takes it again for
// itself.
bool VirtualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  base::SteadyTime target;
  {
    std::lock_guard lock(mutex_);
    // Recorded as asked for, before the stop check and the clamp, so a cancelled or negative sleep
    // still shows in sleeps().
    sleeps_.push_back(duration);
    if (stop.stop_requested()) return false;
    // A negative duration counts as zero; the move still happens, so events already due run.
    target = now_ + std::max(duration, std::chrono::nanoseconds(0));
  }
  return moveTo(target, stop);
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  if (duration < std::chrono::nanoseconds(0)) {
    throw std::invalid_argument("virtual time never goes back");
  }
  // The empty token can't request a stop, so the move goes all the way to its target.
  moveTo(now() + duration, std::stop_token{});
}

void VirtualClock::at(std::chrono::nanoseconds offset, std::function<void()> event) {
  std::lock_guard lock(mutex_);
  // The offset counts from the clock's start, not from now. nextOrder_ makes events with the same
  // due time run in the order they were added.
  events_.push_back(Event{start_ + offset, nextOrder_++, std::move(event)});
}

std::chrono::nanoseconds VirtualClock::elapsed() const { return now() - start_; }

std::vector<std::chrono::nanoseconds> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

// Runs one due event per turn and searches again, so an event added by another event still runs if
// it falls within the move. With the clock at 0 s, a target of 5 s and events at 2 s and 3 s, the
// clock reads 2 s in the first action, 3 s in the second and 5 s on return.
bool VirtualClock::moveTo(base::SteadyTime target, const std::stop_token& stop) {
  while (true) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      auto due = std::min_element(events_.begin(), events_.end(), [](const auto& a, const auto& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (due == events_.end() || due->due > target) {
        // An action may itself have moved the clock past this target; taking the later time keeps
        // it from going back.
        now_ = std::max(now_, target);
        return true;
      }
      // An event scheduled for a time already past runs now, with the clock left where it is.
      now_ = std::max(now_, due->due);
      action = std::move(due->action);
      // Removed before it runs, so an action that moves the clock itself can't set off the same
      // event again. The action was moved out first because erasing destroys its entry.
      events_.erase(due);
    }
    // The event may read the clock or schedule more; it runs without the lock.
    action();
    // A stop leaves the clock at the event's time: if an event at 2 s cancels a 5 s sleep, the
    // clock stays at 2 s.
    if (stop.stop_requested()) return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The shared state

struct FakeWorldState {
  // Recursive because the doubles move the clock while holding it, and an event run by that move,
  // such as a delayed unload, locks it again on the same thread.
  mutable std::recursive_mutex mutex;
  config::AppPaths paths;
  std::string version;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<platform::CapturingSystemLog> log =
      std::make_shared<platform::CapturingSystemLog>();

  // Raw status numbers keyed by plist name, while jobs below are keyed by label; labelOfPlist
  // leads from one to the other. Registration and job are separate facts, so a test can make them
  // disagree.
  std::map<std::string, int> agentStatuses;
  std::map<std::string, FakeAgentBehaviour> agentBehaviours;
  std::vector<FakeAgentCall> agentCalls;

  // An entry means the job is loaded; one without a pid is loaded but not running.
  std::map<std::string, FakeJob> jobs;
  std::map<std::string, ProcessExecution> scriptedPrints;
  // Null means launchctl works; the same holds for lsofFailure.
  std::exception_ptr launchctlFailure;
  bool launchctlHangs = false;
  std::chrono::nanoseconds serviceManagementDelay{0};
  bool serviceManagementAnswers = true;
  std::vector<std::pair<std::vector<std::string>, ProcessExecution>> scriptedLaunchctl;
  std::vector<fs::path> openedFolders;
  pid_t lastPid = 4000;

  std::vector<FakeListener> listeners;
  std::optional<ProcessExecution> scriptedLsof;
  std::exception_ptr lsofFailure;

  // Matched by leading words, first match wins, with the newest entry in front.
  std::vector<std::pair<std::vector<std::string>, ProcessExecution>> coreCommands;
  std::map<std::string, std::function<ProcessExecution(const ProcessRunnerCall&)>> programs;

  std::map<std::string, std::function<MCPHTTPResponse(const MCPHTTPRequest&)>> httpAnswers;
  std::vector<FakeHTTPRecord> requests;

  std::vector<ProcessRunnerCall> runs;

  std::chrono::nanoseconds elapsed() const { return clock->elapsed(); }

  // Callers hold the mutex. The first pid handed out is 4001.
  pid_t newPid() { return ++lastPid; }

  std::string labelOfPlist(const std::string& plistName) const {
    const std::string suffix = ".plist";
    // A name that is nothing but the suffix is returned whole, so the label never comes out empty
    // for it.
    if (plistName.size() > suffix.size() && plistName.ends_with(suffix)) {
      return plistName.substr(0, plistName.size() - suffix.size());
    }
    return plistName;
  }
};

namespace {

// The label of a "gui/<uid>/<label>" target of the fake user; none for anything else.
std::optional<std::string> labelOfTarget(const std::string& target) {
  const std::string prefix = "gui/" + std::to_string(FakeLaunchdWorld::kUid) + "/";
  // A target that ends right after the prefix names no job and is refused like a foreign one.
  if (!target.starts_with(prefix) || target.size() == prefix.size()) return std::nullopt;
  return target.substr(prefix.size());
}

ProcessExecution notLoaded(const std::string& label) {
  return {113, "Could not find service \"" + label +
                   "\" in domain for user gui: " + std::to_string(FakeLaunchdWorld::kUid) + "\n"};
}

ProcessExecution usage(const std::string& tool) {
  return {64, tool + ": unrecognized arguments\n"};
}

// The launchctl of the fake launchd: print, kickstart [-k], bootout and bootstrap.
ProcessExecution runLaunchctl(FakeWorldState& state, const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[0] == "print") {
    auto label = labelOfTarget(arguments[1]);
    if (!label) return usage("launchctl");
    // A scripted print wins over the job table, even for a label that isn't loaded.
    if (auto scripted = state.scriptedPrints.find(*label); scripted != state.scriptedPrints.end()) {
      return scripted->second;
    }
    auto job = state.jobs.find(*label);
    if (job == state.jobs.end()) return notLoaded(*label);
    return {0, FakeLaunchdWorld::renderPrint(arguments[1], job->second)};
  }
  if (!arguments.empty() && arguments[0] == "kickstart" &&
      (arguments.size() == 2 || (arguments.size() == 3 && arguments[1] == "-k"))) {
    // The target comes last with or without -k.
    auto label = labelOfTarget(arguments.back());
    if (!label) return usage("launchctl");
    auto job = state.jobs.find(*label);
    if (job == state.jobs.end()) return notLoaded(*label);
    bool kill = arguments.size() == 3;
    // Without -k a running job keeps its pid and only a job without one is started. If the job has
    // pid 4001, the last one given out, a plain kickstart leaves 4001 and one with -k makes it
    // 4002.
    if (!job->second.pid || kill) job->second = FakeJob{state.newPid(), "running"};
    return {0, ""};
  }
  if (arguments.size() == 2 && arguments[0] == "bootout") {
    auto label = labelOfTarget(arguments[1]);
    if (!label) return usage("launchctl");
    if (state.jobs.erase(*label) == 0) return {3, "Boot-out failed: 3: No such process\n"};
    return {0, ""};
  }
  if (arguments.size() == 3 && arguments[0] == "bootstrap" &&
      arguments[1] == "gui/" + std::to_string(FakeLaunchdWorld::kUid)) {
    // The label comes from the file name alone; the plist is not opened and need not exist. Only
    // the last extension is dropped, so "a.b.core.plist" gives "a.b.core".
    std::string label = fs::path(arguments[2]).stem().string();
    // A loaded label is refused and its job keeps its pid; it has to be booted out first.
    if (state.jobs.contains(label)) return {5, "Bootstrap failed: 5: Input/output error\n"};
    state.jobs[label] = FakeJob{state.newPid(), "running"};
    return {0, ""};
  }
  return usage("launchctl");
}

// The lsof of the fake machine: the TCP listeners of the one port named by -iTCP:<port>.
ProcessExecution runLsof(FakeWorldState& state, const ProcessRunnerCall& call) {
  std::optional<int> port;
  bool listenOnly = false;
  for (const auto& argument : call.arguments) {
    // Six is the length of "-iTCP:", so "-iTCP:8080" gives 8080. Text that doesn't start with a
    // number makes std::stoi throw out of the run.
    if (argument.starts_with("-iTCP:")) port = std::stoi(argument.substr(6));
    if (argument == "-sTCP:LISTEN") listenOnly = true;
  }
  // Without both the port and the listen filter the query is refused, so a caller that drops one
  // of them gets an error instead of a plausible answer.
  if (!port || !listenOnly) return usage("lsof");
  std::vector<FakeListener> listeners;
  std::copy_if(state.listeners.begin(), state.listeners.end(), std::back_inserter(listeners),
               [&](const FakeListener& listener) { return listener.port == *port; });
  // Nobody listening is status 1 with no output, distinct from the usage error's 64.
  if (listeners.empty()) return {1, ""};
  return {0, FakeLaunchdWorld::renderLsof(listeners)};
}

bool beginsWith(const std::vector<std::string>& arguments,
                const std::vector<std::string>& leading) {
  // An empty leading list matches every command.
  return arguments.size() >= leading.size() &&
         std::equal(leading.begin(), leading.end(), arguments.begin());
}

class FakeProcessRunner : public platform::ProcessRunner {
 public:
  explicit FakeProcessRunner(std::shared_ptr<FakeWorldState> state) : state_(std::move(state)) {}

  // Chooses the answer by executable path. For launchctl a set failure comes first, then a hang,
  // then a scripted answer for exactly these arguments, and last the simulated job table; lsof
  // follows a like order. Other paths are the Core's executable or a program set by the test.
  ProcessExecution run(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       std::optional<double> timeoutSeconds) override {
    ProcessRunnerCall call{executable, arguments, environment, timeoutSeconds};
    std::function<ProcessExecution(const ProcessRunnerCall&)> program;
    {
      std::lock_guard lock(state_->mutex);
      // Logged before an answer is sought, so runs that throw or time out are counted too.
      state_->runs.push_back(call);
      if (executable == FakeLaunchdWorld::kLaunchctlPath) {
        if (state_->launchctlFailure) std::rethrow_exception(state_->launchctlFailure);
        // Doesn't return: the bound passes in virtual time and the time-out is thrown. The mutex
        // stays held meanwhile, so events due in that span run under it.
        if (state_->launchctlHangs) hangUntilBound(timeoutSeconds);
        for (const auto& [scripted, execution] : state_->scriptedLaunchctl) {
          if (scripted == arguments) return execution;
        }
        return runLaunchctl(*state_, arguments);
      }
      if (executable == FakeLaunchdWorld::kLsofPath) {
        if (state_->lsofFailure) return failLsof(timeoutSeconds);
        if (state_->scriptedLsof) return *state_->scriptedLsof;
        return runLsof(*state_, call);
      }
      if (executable == state_->paths.coreExecutable().string()) {
        // The Core's file must really exist, whatever answers are scripted; without installRuntime
        // the run fails as a missing executable does.
        if (!fs::exists(executable)) throw std::system_error(ENOENT, std::generic_category());
        for (const auto& [leading, execution] : state_->coreCommands) {
          if (beginsWith(arguments, leading)) return execution;
        }
        return {64, "kestrel: unknown command\n"};
      }
      if (auto found = state_->programs.find(executable); found != state_->programs.end()) {
        // Copied out so the handler runs after the lock is released: a slow one doesn't block
        // other threads, and one that replaces its own entry doesn't destroy itself while running.
        program = found->second;
      }
    }
    if (!program) throw std::system_error(ENOENT, std::generic_category(), executable);
    return program(call);
  }

 private:
  // Lets the run's bound pass in virtual time.
  void passBound(std::optional<double> timeoutSeconds) {
    // A run without a bound moves no time; a hanging one then times out at once instead of
    // blocking the test.
    if (!timeoutSeconds) return;
    state_->clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(*timeoutSeconds)));
  }

  // Throws the scripted lsof failure; a time-out first lets the run's bound pass.
  ProcessExecution failLsof(std::optional<double> timeoutSeconds) {
    std::exception_ptr failure = state_->lsofFailure;
    try {
      // Rethrown here only to learn its type. A time-out costs its bound first, for example 2 s of
      // virtual time for a bound of 2.0, while other failures pass straight through with the clock
      // unmoved.
      std::rethrow_exception(failure);
    } catch (const platform::ProcessExecutionTimeout&) {
      passBound(timeoutSeconds);
      throw;
    }
  }

  // A run that never ends: its whole bound passes, then the runner gives up on it.
  [[noreturn]] void hangUntilBound(std::optional<double> timeoutSeconds) {
    passBound(timeoutSeconds);
    throw platform::ProcessExecutionTimeout();
  }

  std::shared_ptr<FakeWorldState> state_;
};

class FakeAgentService : public platform::AgentService {
 public:
  FakeAgentService(std::shared_ptr<FakeWorldState> state, std::string plistName)
      : state_(std::move(state)), plistName_(std::move(plistName)) {}

  platform::AgentServiceStatus status() override {
    std::lock_guard lock(state_->mutex);
    state_->agentCalls.push_back({"status", plistName_});
    // The delay passes before the status is read, so a change made by an event due within it
    // already shows in this answer.
    state_->clock->advance(state_->serviceManagementDelay);
    if (!state_->serviceManagementAnswers) return static_cast<platform::AgentServiceStatus>(-1);
    // A plist name not seen before is entered with status 0.
    return static_cast<platform::AgentServiceStatus>(state_->agentStatuses[plistName_]);
  }

  void registerService() override {
    std::lock_guard lock(state_->mutex);
    state_->agentCalls.push_back({"register", plistName_});
    const FakeAgentBehaviour& behaviour = state_->agentBehaviours[plistName_];
    // A scripted error leaves the status and the jobs as they were.
    if (behaviour.registerError) throw platform::ServiceManagementError(*behaviour.registerError);
    state_->agentStatuses[plistName_] = behaviour.statusAfterRegister;
    std::string label = state_->labelOfPlist(plistName_);
    // Only raw status 1 starts a job, and a job already loaded under the label keeps its pid.
    if (behaviour.statusAfterRegister == 1 && behaviour.startsJobOnRegister &&
        !state_->jobs.contains(label)) {
      state_->jobs[label] = FakeJob{state_->newPid(), "running"};
    }
  }

  void unregister() override {
    std::lock_guard lock(state_->mutex);
    state_->agentCalls.push_back({"unregister", plistName_});
    const FakeAgentBehaviour& behaviour = state_->agentBehaviours[plistName_];
    if (behaviour.unregisterError) {
      throw platform::ServiceManagementError(*behaviour.unregisterError);
    }
    int& status = state_->agentStatuses[plistName_];
    // Only raw status 1 or 2 can be unregistered; a second unregister in a row therefore throws. A
    // scripted error above takes precedence over this check.
    if (status != 1 && status != 2) {
      throw platform::ServiceManagementError("The operation couldn't be completed.");
    }
    // The registration is gone at once even when the job lingers for unloadDelay, so a caller that
    // needs the process gone has to watch the job, not the status.
    status = 0;
    std::string label = state_->labelOfPlist(plistName_);
    if (behaviour.unloadDelay <= std::chrono::nanoseconds(0)) {
      state_->jobs.erase(label);
      return;
    }
    // The state owns the clock and the clock owns the event, so a shared pointer here would form a
    // cycle and keep the state alive.
    std::weak_ptr<FakeWorldState> weak = state_;
    // Event times count from the clock's start, so the elapsed time is added: a 2 s delay asked
    // for at 10 s unloads the job at 12 s.
    state_->clock->at(state_->elapsed() + behaviour.unloadDelay, [weak, label] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->jobs.erase(label);
      }
    });
  }

 private:
  std::shared_ptr<FakeWorldState> state_;
  std::string plistName_;
};

class FakeServiceManagement : public platform::ServiceManagement {
 public:
  explicit FakeServiceManagement(std::shared_ptr<FakeWorldState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<platform::AgentService> agent(const std::string& plistName) override {
    // The object holds no status of its own, so two made for the same plist name agree.
    return std::make_shared<FakeAgentService>(state_, plistName);
  }

  void openSystemSettingsLoginItems() override {
    std::lock_guard lock(state_->mutex);
    state_->agentCalls.push_back({"openSystemSettingsLoginItems", ""});
  }

 private:
  std::shared_ptr<FakeWorldState> state_;
};

class ScriptedHTTPClient : public MCPHTTPClient {
 public:
  explicit ScriptedHTTPClient(std::shared_ptr<FakeWorldState> state) : state_(std::move(state)) {}

  MCPHTTPResponse data(const MCPHTTPRequest& request, std::stop_token stop) override {
    // A request cancelled beforehand is not recorded.
    if (stop.stop_requested()) throw base::CancellationError();
    std::function<MCPHTTPResponse(const MCPHTTPRequest&)> handler;
    {
      std::lock_guard lock(state_->mutex);
      // Recorded with its virtual time before an answer is looked up, so refused requests show too
      // and tests can check the spacing of polls.
      state_->requests.push_back({request, state_->elapsed()});
      // The URL must match exactly, query included.
      if (auto found = state_->httpAnswers.find(request.url); found != state_->httpAnswers.end()) {
        handler = found->second;
      }
    }
    // A URL without an answer behaves like a server that isn't running.
    if (!handler) throw MCPHTTPError("Could not connect to the server.");
    MCPHTTPResponse response = handler(request);
    if (response.url.empty()) response.url = request.url;
    return response;
  }

 private:
  std::shared_ptr<FakeWorldState> state_;
};

std::string healthURLOf(int port) {
  // value() throws when loopbackURL yields no URL for the port.
  return config::loopbackURL(config::kLoopbackHost, port, "/healthz").value();
}

void writeFile(const fs::path& file, const std::string& text) {
  // Missing parent folders are made, so callers can write in any order.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FakeLaunchdWorld

FakeLaunchdWorld::FakeLaunchdWorld(config::DesktopProductIdentity identity, std::string version)
    : state_(std::make_shared<FakeWorldState>()) {
  fs::path home = folder_.path() / "home";
  fs::create_directories(home);
  // Taken before the identity is moved into the paths on the next line.
  std::string bundleName = identity.displayName + ".app";
  state_->paths = config::AppPaths{home, home / "Applications" / bundleName, std::move(identity)};
  state_->version = std::move(version);
}

FakeLaunchdWorld::~FakeLaunchdWorld() = default;

const config::AppPaths& FakeLaunchdWorld::paths() const { return state_->paths; }

// Each call makes new doubles over the same state. They share ownership of it, so a platform kept
// after the world is destroyed still works.
ServicePlatform FakeLaunchdWorld::platform() const {
  ServicePlatform platform;
  platform.serviceManagement = std::make_shared<FakeServiceManagement>(state_);
  platform.processRunner = std::make_shared<FakeProcessRunner>(state_);
  platform.clock = state_->clock;
  platform.log = state_->log;
  base::Json info = {
      {"CFBundleIdentifier", state_->paths.productIdentity.productNamespace},
      {"CFBundleShortVersionString", state_->version},
  };
  platform.mainBundle =
      std::make_shared<platform::FixedMainBundle>(state_->paths.appBundle, std::move(info));
  platform.toolPaths = platform::ToolPaths{};
  // The runner recognises the tools by these exact paths; with another path a call would be
  // treated as an unknown program and fail as missing.
  platform.toolPaths.lsof = kLsofPath;
  platform.toolPaths.launchctl = kLaunchctlPath;
  platform.uid = kUid;
  platform.http = httpClient();
  // Held weakly so that a kept opener doesn't prolong the state's life; once the state is gone,
  // opening a folder does nothing.
  std::weak_ptr<FakeWorldState> weak = state_;
  platform.opener = [weak](const fs::path& folder) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->openedFolders.push_back(folder);
    }
  };
  return platform;
}

std::shared_ptr<MCPHTTPClient> FakeLaunchdWorld::httpClient() const {
  return std::make_shared<ScriptedHTTPClient>(state_);
}

VirtualClock& FakeLaunchdWorld::clock() const { return *state_->clock; }

platform::CapturingSystemLog& FakeLaunchdWorld::log() const { return *state_->log; }

std::string FakeLaunchdWorld::coreLabel() const {
  return AgentLabels::forNamespace(state_->paths.productIdentity.productNamespace).core;
}

std::string FakeLaunchdWorld::tunnelLabel() const {
  return AgentLabels::forNamespace(state_->paths.productIdentity.productNamespace).tunnel;
}

std::string FakeLaunchdWorld::corePlist() const { return agentPlistName(coreLabel()); }

std::string FakeLaunchdWorld::tunnelPlist() const { return agentPlistName(tunnelLabel()); }

void FakeLaunchdWorld::installRuntime(const std::string& configuration) {
  const config::AppPaths& paths = state_->paths;
  // The content is not run: the fake runner only checks that the file exists and answers from the
  // scripted commands.
  writeFile(paths.coreExecutable(), "#!/bin/false\n");
  fs::permissions(paths.coreExecutable(), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
  // Together with the executable and the configuration file, this is what a status snapshot calls
  // installed. Registration and jobs are left untouched.
  writeFile(paths.coreSkillsDirectory() / "manifest.json", "{\"skills\":[]}\n");
  installAgentDefinitions();
  writeConfiguration(configuration);
}

void FakeLaunchdWorld::writeConfiguration(const std::string& text) {
  writeFile(state_->paths.configurationFile(), text);
  fs::permissions(state_->paths.configurationFile(),
                  fs::perms::owner_read | fs::perms::owner_write);
}

void FakeLaunchdWorld::writeDeviceFile(const std::string& text) {
  writeFile(state_->paths.orrinDeviceFile(), text);
}

void FakeLaunchdWorld::pairDevice() {
  writeDeviceFile(
      R"({"endpoint":"https://relay.example","node_id":"node-1","device_id":"device-1",)"
      R"("device_token":"token-1"})");
}

void FakeLaunchdWorld::writeAgentDefinition(const std::string& plistName) {
  // The Label written inside is derived from the file name, so the two agree, as the fake
  // bootstrap assumes.
  std::string label = state_->labelOfPlist(plistName);
  writeFile(state_->paths.agentDefinitionsDirectory() / plistName,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "  <key>Label</key>\n  <string>" + label + "</string>\n</dict>\n</plist>\n");
}

void FakeLaunchdWorld::installAgentDefinitions() {
  writeAgentDefinition(corePlist());
  writeAgentDefinition(tunnelPlist());
  writeAgentDefinition(
      agentPlistName(AgentLabels::forNamespace(state_->paths.productIdentity.productNamespace)
                         .legacyCore));
}

std::vector<fs::path> FakeLaunchdWorld::openedFolders() const {
  std::lock_guard lock(state_->mutex);
  return state_->openedFolders;
}

void FakeLaunchdWorld::setAgentStatus(const std::string& plistName, int rawStatus) {
  std::lock_guard lock(state_->mutex);
  // Any number is accepted, so a test can give a status the app doesn't know.
  state_->agentStatuses[plistName] = rawStatus;
}

int FakeLaunchdWorld::agentStatus(const std::string& plistName) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->agentStatuses.find(plistName);
  // Looks up without adding an entry; an unset agent reads as 0, as it does through the service
  // double.
  return found == state_->agentStatuses.end() ? 0 : found->second;
}

void FakeLaunchdWorld::setAgentBehaviour(const std::string& plistName,
                                         FakeAgentBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->agentBehaviours[plistName] = std::move(behaviour);
}

std::vector<FakeAgentCall> FakeLaunchdWorld::agentCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->agentCalls;
}

void FakeLaunchdWorld::runJob(const std::string& label, pid_t pid) {
  setJob(label, FakeJob{pid, "running"});
}

void FakeLaunchdWorld::stopJob(const std::string& label) {
  // The job stays loaded: print still finds it, without a pid. After unloadJob print answers that
  // there is no such service.
  setJob(label, FakeJob{std::nullopt, "not running"});
}

void FakeLaunchdWorld::setJob(const std::string& label, FakeJob job) {
  std::lock_guard lock(state_->mutex);
  state_->jobs[label] = std::move(job);
}

void FakeLaunchdWorld::unloadJob(const std::string& label) {
  std::lock_guard lock(state_->mutex);
  state_->jobs.erase(label);
}

std::optional<FakeJob> FakeLaunchdWorld::job(const std::string& label) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->jobs.find(label);
  if (found == state_->jobs.end()) return std::nullopt;
  return found->second;
}

pid_t FakeLaunchdWorld::newPid() {
  std::lock_guard lock(state_->mutex);
  // Shares one counter with the pids that registering, kickstart and bootstrap assign, so none of
  // these repeat.
  return state_->newPid();
}

void FakeLaunchdWorld::scriptPrint(const std::string& label, ProcessExecution execution) {
  std::lock_guard lock(state_->mutex);
  state_->scriptedPrints[label] = std::move(execution);
}

void FakeLaunchdWorld::failLaunchctl(std::exception_ptr error) {
  std::lock_guard lock(state_->mutex);
  // A null pointer ends the failure.
  state_->launchctlFailure = std::move(error);
}

void FakeLaunchdWorld::hangLaunchctl(bool hanging) {
  std::lock_guard lock(state_->mutex);
  state_->launchctlHangs = hanging;
}

void FakeLaunchdWorld::delayServiceManagement(std::chrono::nanoseconds delay, bool answered) {
  std::lock_guard lock(state_->mutex);
  // The delay passes on each status read; registering and unregistering take no time. With
  // answered false those reads give a raw -1, whatever status is set.
  state_->serviceManagementDelay = delay;
  state_->serviceManagementAnswers = answered;
}

void FakeLaunchdWorld::scriptLaunchctl(std::vector<std::string> arguments,
                                       ProcessExecution execution) {
  std::lock_guard lock(state_->mutex);
  // A later answer for the same arguments replaces the earlier one.
  std::erase_if(state_->scriptedLaunchctl,
                [&](const auto& entry) { return entry.first == arguments; });
  state_->scriptedLaunchctl.emplace_back(std::move(arguments), std::move(execution));
}

void FakeLaunchdWorld::addListener(FakeListener listener) {
  std::lock_guard lock(state_->mutex);
  state_->listeners.push_back(std::move(listener));
}

void FakeLaunchdWorld::listenOnLoopback(pid_t pid, int port) {
  addListener(FakeListener{port, pid, "IPv4", "127.0.0.1:" + std::to_string(port)});
}

void FakeLaunchdWorld::removeListenersOf(pid_t pid) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->listeners,
                [pid](const FakeListener& listener) { return listener.pid == pid; });
}

void FakeLaunchdWorld::scriptLsof(std::optional<ProcessExecution> execution) {
  std::lock_guard lock(state_->mutex);
  // None goes back to answering from the listeners. A failure set by failLsof wins over a scripted
  // answer.
  state_->scriptedLsof = std::move(execution);
}

void FakeLaunchdWorld::failLsof(std::exception_ptr error) {
  std::lock_guard lock(state_->mutex);
  state_->lsofFailure = std::move(error);
}

// Makes a Core that runs, owns its port and answers health checks, but doesn't set its agent
// status; a test that needs the agent enabled sets that too. Stopping the job later leaves the
// listener and the health answer in place.
pid_t FakeLaunchdWorld::startCore(int port, bool ok, const std::string& version) {
  pid_t pid = newPid();
  runJob(coreLabel(), pid);
  listenOnLoopback(pid, port);
  serveHealth(port, ok, version);
  return pid;
}

void FakeLaunchdWorld::answerCoreCommand(std::vector<std::string> leadingArguments,
                                         ProcessExecution execution) {
  std::lock_guard lock(state_->mutex);
  // A later answer for the same words replaces the earlier one.
  std::erase_if(state_->coreCommands,
                [&](const auto& entry) { return entry.first == leadingArguments; });
  // Put in front so the newest match wins: after an answer for "pair", one for "pair status" is
  // found first for that command, while other "pair" commands still get the older one.
  state_->coreCommands.insert(state_->coreCommands.begin(),
                              {std::move(leadingArguments), std::move(execution)});
}

void FakeLaunchdWorld::setProgram(
    const std::string& executable,
    std::function<ProcessExecution(const ProcessRunnerCall&)> handler) {
  std::lock_guard lock(state_->mutex);
  // Reached only for paths other than launchctl, lsof and the Core's executable, which the runner
  // handles before it looks here.
  state_->programs[executable] = std::move(handler);
}

void FakeLaunchdWorld::answerHTTP(const std::string& url,
                                  std::function<MCPHTTPResponse(const MCPHTTPRequest&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->httpAnswers[url] = std::move(handler);
}

void FakeLaunchdWorld::answerHTTP(const std::string& url, MCPHTTPResponse response) {
  answerHTTP(url, [response](const MCPHTTPRequest& request) {
    // Each request gets its own copy, with an empty URL filled in from the request.
    MCPHTTPResponse answer = response;
    if (answer.url.empty()) answer.url = request.url;
    return answer;
  });
}

void FakeLaunchdWorld::serveHealth(int port, bool ok, const std::string& version) {
  base::Json body = {{"ok", ok}, {"version", version}};
  answerHTTP(healthURLOf(port),
             MCPHTTPResponse{200, "", {{"Content-Type", "application/json"}}, body.dump()});
}

void FakeLaunchdWorld::stopAnswering(const std::string& url) {
  std::lock_guard lock(state_->mutex);
  state_->httpAnswers.erase(url);
}

std::vector<FakeHTTPRecord> FakeLaunchdWorld::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<ProcessRunnerCall> FakeLaunchdWorld::runs() const {
  std::lock_guard lock(state_->mutex);
  return state_->runs;
}

std::vector<ProcessRunnerCall> FakeLaunchdWorld::runsOf(const std::string& executable) const {
  std::vector<ProcessRunnerCall> matching;
  // runs() gives a copy of the log, so moving entries out of it leaves the recorded runs intact.
  for (auto& call : runs()) {
    if (call.executable == executable) matching.push_back(std::move(call));
  }
  return matching;
}

std::string FakeLaunchdWorld::renderPrint(const std::string& target, const FakeJob& job) {
  // An empty state is derived from the pid; a given one is printed as it stands, so a test can
  // pair a pid with an unusual state.
  std::string state = job.state.empty() ? (job.pid ? "running" : "not running") : job.state;
  std::string text = target + " = {\n";
  text += "\tactive count = " + std::string(job.pid ? "1" : "0") + "\n";
  text += "\ttype = LaunchAgent\n";
  text += "\tstate = " + state + "\n";
  // A job without a process has no pid line at all, which is how a reader tells it from a running
  // one.
  if (job.pid) text += "\tpid = " + std::to_string(*job.pid) + "\n";
  text += "\tlast exit code = (never exited)\n";
  text += "}\n";
  return text;
}

// Writes one field per line behind its letter, grouped by process in order of first appearance.
// Listeners of pids 7, 9 and 7 give p7 with descriptors f3 and f4, then p9 with f3, since
// numbering restarts at 3 for each process.
std::string FakeLaunchdWorld::renderLsof(const std::vector<FakeListener>& listeners) {
  // lsof names each process once, then the descriptors it holds.
  std::vector<pid_t> order;
  for (const auto& listener : listeners) {
    if (std::find(order.begin(), order.end(), listener.pid) == order.end()) {
      order.push_back(listener.pid);
    }
  }
  std::string text;
  for (pid_t pid : order) {
    text += "p" + std::to_string(pid) + "\n";
    int descriptor = 3;
    for (const auto& listener : listeners) {
      if (listener.pid != pid) continue;
      text += "f" + std::to_string(descriptor++) + "\n";
      text += "t" + listener.family + "\n";
      text += "n" + listener.endpoint + "\n";
    }
  }
  return text;
}

}  // namespace tessel::services::testing
