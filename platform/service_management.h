#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "platform/system_log.h"

namespace tessel::platform {

// An agent's registration status, with the raw values of SMAppService.Status. A status that
// cannot be read is the raw value -1, which matches none of the names, so callers treat it as
// an unrecognised status.
enum class AgentServiceStatus : int {
  notRegistered = 0,
  enabled = 1,
  requiresApproval = 2,
  notFound = 3,
};

// A refusal or failure of the service-management platform. Callers pass it on unchanged; what()
// is the text the user reads.
struct ServiceManagementError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One per-user agent of the app, looked up by the name of its definition in the app bundle
// (SMAppService.agent(plistName:)).
class AgentService {
 public:
  virtual ~AgentService() = default;
  // The registration status now. Never throws.
  virtual AgentServiceStatus status() = 0;
  // Registers the agent (SMAppService.register()); once enabled its job is loaded and started as
  // its definition asks, without waiting for it. Throws ServiceManagementError when refused.
  virtual void registerService() = 0;
  // Drops the registration and starts stopping the agent's job; returns without waiting for the
  // job to end. Throws ServiceManagementError when the agent is not registered or the platform
  // refuses.
  virtual void unregister() = 0;
};

// The platform's service-management interface for one app.
class ServiceManagement {
 public:
  virtual ~ServiceManagement() = default;
  // The agent defined by Contents/Library/LaunchAgents/<plistName> of the app bundle.
  virtual std::shared_ptr<AgentService> agent(const std::string& plistName) = 0;
  // Shows the user where background items are approved (System Settings → Login Items).
  virtual void openSystemSettingsLoginItems() = 0;
};

// The files of one user's tessel-launchd: <home>/.tessel-standins/launchd, mode 0700.
struct LaunchdStateFolder {
  std::filesystem::path folder{};

  bool operator==(const LaunchdStateFolder&) const = default;

  // The state folder of the daemon that serves `home`.
  static LaunchdStateFolder forHome(const std::filesystem::path& home);

  // registrations.json: the registered agents (0600, replaced atomically).
  std::filesystem::path registrationsFile() const;
  // daemon.lock: flock'ed by the one daemon serving this folder.
  std::filesystem::path lockFile() const;
  // daemon.log: the daemon's standard output and error.
  std::filesystem::path logFile() const;
  // daemon.pid: the serving daemon's process id, while it runs.
  std::filesystem::path pidFile() const;
  // launchd.sock: the daemon's socket when this path fits a socket address.
  std::filesystem::path socketFile() const;
  // socket-location: the path of the socket when socketFile() is too long; the daemon then
  // listens in a 0700 folder of its own under /tmp.
  std::filesystem::path socketLocationFile() const;
  // Where the daemon listens: socketFile() when it fits a socket address, otherwise the path
  // recorded in socketLocationFile(); none when that record is missing or not this user's file.
  std::optional<std::filesystem::path> socket() const;
};

// Whether `path` fits the sun_path of a Unix socket address, terminating NUL included.
bool fitsSocketAddress(const std::filesystem::path& path);

// How a client reaches tessel-launchd.
struct LaunchdClientOptions {
  // Whose daemon: its state lies in LaunchdStateFolder::forHome(home), and a daemon started by
  // the client gets this HOME.
  std::filesystem::path home{};
  // The tessel-launchd program, run as `tessel-launchd daemon` when no daemon answers.
  std::filesystem::path daemonProgram{};
  // Bound on reaching the daemon (starting it included), and again on the request and answer.
  std::chrono::milliseconds timeout{5000};

  bool operator==(const LaunchdClientOptions&) const = default;

  // The daemon of $HOME, started from this build's tessel-launchd, with the 5 s bound.
  static LaunchdClientOptions live();
};

// A client of tessel-launchd: one JSON object on one line to the daemon's Unix socket, one line
// back. Refuses a daemon run by another user. Each request uses a connection of its own, so one
// client may serve several threads.
class LaunchdClient {
 public:
  explicit LaunchdClient(LaunchdClientOptions options);

  // The daemon's answer to `request`, starting the daemon first when its socket does not
  // answer (racing clients start one: the daemon's lock decides). Throws ServiceManagementError
  // when it cannot be started or does not answer within the bound.
  base::Json send(const base::Json& request) const;
  // The same, but none when no daemon answers; never starts one.
  std::optional<base::Json> sendIfRunning(const base::Json& request) const;

  const LaunchdClientOptions& options() const { return options_; }

 private:
  std::optional<base::Json> exchange(const base::Json& request, bool startIfNeeded) const;

  LaunchdClientOptions options_;
};

// The Linux ServiceManagement: the agents of one app bundle, registered with tessel-launchd.
class LaunchdServiceManagement : public ServiceManagement {
 public:
  // `bundle` is the app's "<X>.app" folder; `log` receives the failures that status() hides and
  // the approval hints.
  LaunchdServiceManagement(std::filesystem::path bundle, LaunchdClientOptions options,
                           std::shared_ptr<SystemLog> log);

  std::shared_ptr<AgentService> agent(const std::string& plistName) override;
  // Logs, for each agent of this bundle awaiting approval, the launchctl command that approves
  // it (on Linux the approval is the user's own command, not a settings pane).
  void openSystemSettingsLoginItems() override;

 private:
  std::filesystem::path bundle_;
  std::shared_ptr<LaunchdClient> client_;
  std::shared_ptr<SystemLog> log_;
};

}  // namespace tessel::platform
