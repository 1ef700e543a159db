#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/testing/temporary_folder.h"
#include "config/app_paths.h"
#include "config/service/core_port.h"
#include "platform/main_bundle.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "platform/system_log.h"
#include "services/mcp_http_client.h"
#include "services/service_platform.h"

namespace tessel::services::testing {

// A kestrel.env that sets only the Core's port.
std::string portConfiguration(int port);

// Virtual time for the fakes: a sleep moves the time forward at once and runs every event that
// falls due on the way, so tests never wait for real. Thread-safe; an event runs without the
// clock's lock held, so it may read the time and schedule further events.
class VirtualClock : public base::Clock {
 public:
  VirtualClock();

  base::SteadyTime now() const override;
  // Moves the time forward by `duration`, running the events due on the way in time order.
  // Returns false, with the time left at the event that requested it, as soon as `stop` is
  // requested (at once, without moving, when it already is).
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

  // Moves the time forward by `duration` and runs the events due on the way.
  void advance(std::chrono::nanoseconds duration);
  // Runs `event` when the time reaches start() + `offset` (at the next move when that has
  // passed). Events due at the same time run in the order they were scheduled.
  void at(std::chrono::nanoseconds offset, std::function<void()> event);

  // The time the clock started at.
  base::SteadyTime start() const { return start_; }
  // How far the time has moved since start().
  std::chrono::nanoseconds elapsed() const;
  // The duration of every sleepFor call so far, in order (stopped ones included).
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  struct Event {
    base::SteadyTime due;
    std::uint64_t order;
    std::function<void()> action;
  };

  // Moves to `target`, running due events; false as soon as `stop` is requested.
  bool moveTo(base::SteadyTime target, const std::stop_token& stop);

  const base::SteadyTime start_;
  mutable std::mutex mutex_;
  base::SteadyTime now_;
  std::uint64_t nextOrder_ = 0;
  std::vector<Event> events_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// One TCP listener as lsof lists it.
struct FakeListener {
  int port = 0;
  pid_t pid = 0;
  // lsof's file type: "IPv4" or "IPv6".
  std::string family = "IPv4";
  // lsof's name field, for example "127.0.0.1:8765", "*:8765" or "[::1]:8765".
  std::string endpoint;

  bool operator==(const FakeListener&) const = default;
};

// A launchd job as `launchctl print` shows it.
struct FakeJob {
  // The job's process; none when launchd has the job loaded but not running.
  std::optional<pid_t> pid;
  // The "state = " value; "running" with a pid, "not running" without one, when left empty.
  std::string state;

  bool operator==(const FakeJob&) const = default;
};

// How an agent answers register() and unregister().
struct FakeAgentBehaviour {
  // The raw status the agent has after a register() (1 enabled, 2 requires approval, ...).
  int statusAfterRegister = 1;
  // When set, register() throws platform::ServiceManagementError with this text and changes
  // nothing.
  std::optional<std::string> registerError{};
  // When set, unregister() throws platform::ServiceManagementError with this text.
  std::optional<std::string> unregisterError{};
  // Whether registering it enabled loads and starts its job with a fresh pid.
  bool startsJobOnRegister = true;
  // How long after unregister() launchd still shows the job loaded (virtual time).
  std::chrono::nanoseconds unloadDelay{0};
};

// A call that the fake service management saw: "status", "register" or "unregister" of a plist
// name, or "openSystemSettingsLoginItems" with an empty name.
struct FakeAgentCall {
  std::string operation;
  std::string plistName;
  bool operator==(const FakeAgentCall&) const = default;
};

// One HTTP request the scripted client saw, with the virtual time it was sent at.
struct FakeHTTPRecord {
  MCPHTTPRequest request;
  std::chrono::nanoseconds at{0};
  bool operator==(const FakeHTTPRecord&) const = default;
};

// The state every fake of one world shares (defined in the implementation).
struct FakeWorldState;

// A machine for the service controller's probes and flows, faked as a whole: agents with raw
// registration statuses per plist, launchd jobs, TCP listeners, the Core's command line and HTTP
// answers, all on one virtual clock. Its platform() renders `launchctl print` and `lsof -F`
// output from this state, so the controller's own parsers read it. Files (the bundle's Core
// executable, the manifest, kestrel.env, the relay device file) are real, in a temporary folder
// of the world. Thread-safe. Every fake shares the world's state, so they stay valid after the
// world is gone.
class FakeLaunchdWorld {
 public:
  // The uid of the fake user; launchctl targets are "gui/501/<label>".
  static constexpr uid_t kUid = 501;
  // Where the fake tools live; the runner answers runs of exactly these paths.
  static constexpr const char* kLaunchctlPath = "/bin/launchctl";
  static constexpr const char* kLsofPath = "/usr/sbin/lsof";

  // A world for the test identity (app.tessel.test) with the bundle version `version`.
  explicit FakeLaunchdWorld(
      config::DesktopProductIdentity identity = config::DesktopProductIdentity::test(),
      std::string version = "1.4.0");
  ~FakeLaunchdWorld();
  FakeLaunchdWorld(const FakeLaunchdWorld&) = delete;
  FakeLaunchdWorld& operator=(const FakeLaunchdWorld&) = delete;

  // The controller's paths: home in the world's folder, the bundle "<home>/Applications/<X>.app".
  const config::AppPaths& paths() const;
  // The fakes as a ServicePlatform, for makeServiceController; its http is httpClient().
  ServicePlatform platform() const;
  // The scripted HTTP client, answering as answerHTTP says.
  std::shared_ptr<MCPHTTPClient> httpClient() const;
  VirtualClock& clock() const;
  platform::CapturingSystemLog& log() const;

  // Agent labels and plist names of this world's identity.
  std::string coreLabel() const;
  std::string tunnelLabel() const;
  std::string corePlist() const;
  std::string tunnelPlist() const;

  // --- Files ---
  // Lays out an installed runtime: the bundle's Core executable (0755), the Skills manifest, the
  // agent definitions (installAgentDefinitions) and kestrel.env holding `configuration`.
  void installRuntime(const std::string& configuration = portConfiguration(config::kDefaultCorePort));
  // Replaces kestrel.env.
  void writeConfiguration(const std::string& text);
  // Writes the relay device file (orrin/device.json in the Core's state folder).
  void writeDeviceFile(const std::string& text);
  // A paired device: a device file with every member filled.
  void pairDevice();

  // Writes the agent definition Contents/Library/LaunchAgents/<plistName> into the bundle.
  void writeAgentDefinition(const std::string& plistName);
  // Writes the definitions of the Core, Tunnel and former Core ("<ns>.core.plist") agents.
  void installAgentDefinitions();
  // The folders the platform's opener was asked to show, in order.
  std::vector<std::filesystem::path> openedFolders() const;

  // --- Agents ---
  // Sets the raw registration status of the agent of `plistName` (any value, 7 included).
  void setAgentStatus(const std::string& plistName, int rawStatus);
  // The raw status; 0 (not registered) for an agent never touched.
  int agentStatus(const std::string& plistName) const;
  void setAgentBehaviour(const std::string& plistName, FakeAgentBehaviour behaviour);
  // Every call of the fake service management, in order.
  std::vector<FakeAgentCall> agentCalls() const;

  // --- launchd ---
  // Loads `label` with a running process `pid`.
  void runJob(const std::string& label, pid_t pid);
  // Loads `label` with no process ("state = not running").
  void stopJob(const std::string& label);
  // Sets the job exactly as given.
  void setJob(const std::string& label, FakeJob job);
  // Removes the job: `launchctl print` exits 113.
  void unloadJob(const std::string& label);
  // The job of `label`; none when not loaded.
  std::optional<FakeJob> job(const std::string& label) const;
  // A fresh pid, never handed out before in this world.
  pid_t newPid();
  // Every `launchctl print` of `label` answers `execution` instead of the rendered job.
  void scriptPrint(const std::string& label, platform::ProcessExecution execution);
  // Every launchctl run throws `error` (a time-out, a failed start) while set; null clears it.
  void failLaunchctl(std::exception_ptr error);
  // While true, every launchctl run hangs: it uses up its whole bound of virtual time, then
  // throws platform::ProcessExecutionTimeout.
  void hangLaunchctl(bool hanging);
  // Every status() call of the service management takes `delay` of virtual time; unanswered
  // ones (launchd frozen, `delay` then the client's bound) read as the raw status -1.
  void delayServiceManagement(std::chrono::nanoseconds delay, bool answered = true);
  // Every launchctl run with exactly `arguments` answers `execution` (and changes nothing).
  void scriptLaunchctl(std::vector<std::string> arguments, platform::ProcessExecution execution);

  // --- Listeners ---
  void addListener(FakeListener listener);
  // `pid` listening on 127.0.0.1:<port> over IPv4.
  void listenOnLoopback(pid_t pid, int port);
  // Removes every listener of `pid`.
  void removeListenersOf(pid_t pid);
  // Every lsof run answers `execution` instead of the rendered listing while set.
  void scriptLsof(std::optional<platform::ProcessExecution> execution);
  // Every lsof run throws `error` while set (a ProcessExecutionTimeout also moves the virtual
  // time by the run's time-out); null clears it.
  void failLsof(std::exception_ptr error);

  // --- The Core ---
  // A running Core: its job runs with a fresh pid (returned) that listens on 127.0.0.1:<port>
  // and answers /healthz there with `ok` and `version`.
  pid_t startCore(int port, bool ok = true, const std::string& version = "1.4.0");
  // Answers runs of the bundle's Core executable whose arguments begin with `leadingArguments`.
  void answerCoreCommand(std::vector<std::string> leadingArguments,
                         platform::ProcessExecution execution);
  // Runs of other programs: `handler` answers runs of exactly `executable`.
  void setProgram(
      const std::string& executable,
      std::function<platform::ProcessExecution(const platform::ProcessRunnerCall&)> handler);

  // --- HTTP ---
  // Answers requests for exactly `url` with `handler`; it may throw (MCPHTTPError ...).
  void answerHTTP(const std::string& url,
                  std::function<MCPHTTPResponse(const MCPHTTPRequest&)> handler);
  // Answers requests for exactly `url` with `response` (its url set to the request's).
  void answerHTTP(const std::string& url, MCPHTTPResponse response);
  // Answers http://127.0.0.1:<port>/healthz with 200 and {"ok": ok, "version": version}.
  void serveHealth(int port, bool ok, const std::string& version);
  // Requests for `url` fail with MCPHTTPError again (connection refused).
  void stopAnswering(const std::string& url);
  // Every request so far, in order.
  std::vector<FakeHTTPRecord> requests() const;

  // --- Runs ---
  // Every process run so far, in order.
  std::vector<platform::ProcessRunnerCall> runs() const;
  // The runs of one executable (use kLaunchctlPath, kLsofPath, paths().coreExecutable()).
  std::vector<platform::ProcessRunnerCall> runsOf(const std::string& executable) const;
  // The text `launchctl print` renders for a loaded job (launchd's layout).
  static std::string renderPrint(const std::string& target, const FakeJob& job);
  // The text `lsof -F pnt` renders for the listeners of one port.
  static std::string renderLsof(const std::vector<FakeListener>& listeners);

 private:
  ::tessel::testing::TemporaryFolder folder_;
  std::shared_ptr<FakeWorldState> state_;
};

}  // namespace tessel::services::testing
