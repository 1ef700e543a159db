#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "config/service/tunnel_mode.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "config/agent_labels.h"
#include "services/core_command_probes.h"
#include "services/core_health_probe.h"
#include "services/core_port_ownership.h"
#include "services/launchd_process_inspection.h"
#include "services/lifecycle_coordinator.h"
#include "services/lifecycle_results.h"
#include "services/mcp_http_client.h"
#include "services/service_platform.h"
#include "services/service_status.h"
#include "services/update_recovery.h"

namespace tessel::services {

// The one type through which the app manages its Core and Tunnel agents: their labels, the
// lifecycle coordinator that serialises changes submitted through this controller, and the
// probes of launchd, the Core's port, its health and its command line. Always owned by a
// std::shared_ptr (see makeServiceController), since every lifecycle transaction keeps its
// controller alive.
class ServiceController : public std::enable_shared_from_this<ServiceController> {
 public:
  // The handle a transaction body receives; made anew for every body.
  class LifecycleTransaction {
   public:
    explicit LifecycleTransaction(std::shared_ptr<ServiceController> service)
        : service(std::move(service)) {}
    // The controller that runs the transaction, held strongly for the body's duration.
    std::shared_ptr<ServiceController> service;
  };

  // Use makeServiceController: transactions need the controller in a shared_ptr.
  ServiceController(config::AppPaths paths, std::shared_ptr<MCPHTTPClient> localHTTPClient,
                    ServicePlatform platform);

  // Home folder, app bundle and product identity; every path and label derives from it.
  const config::AppPaths paths;
  // The serialiser of this controller's service changes; one per controller.
  BackgroundServiceLifecycleCoordinator lifecycleCoordinator;
  // Loopback requests to the Core (health probes).
  const std::shared_ptr<MCPHTTPClient> localHTTPClient;
  // The operating system as this controller reaches it.
  const ServicePlatform platform;

  // Transactions.

  // Queues one coordinator operation that runs `body` with a new LifecycleTransaction of this
  // controller, and returns the future of the body's value or error. Throws std::logic_error
  // when called from inside an operation of this controller (use the WithinLifecycle forms).
  template <class Body>
  std::future<std::invoke_result_t<Body&, LifecycleTransaction&>> withLifecycleTransaction(
      Body body) {
    return lifecycleCoordinator.run(
        [self = shared_from_this(), body = std::move(body)]() mutable {
          LifecycleTransaction transaction(self);
          return body(transaction);
        });
  }

  // Labels, agents and launchctl.

  // The product's agent labels.
  config::AgentLabels labels() const;
  // "<ns>.core-v2".
  std::string coreLabel() const;
  // "<ns>.tunnel".
  std::string tunnelLabel() const;
  // "<ns>.core-v2.plist".
  std::string corePlistName() const;
  // "<ns>.tunnel.plist".
  std::string tunnelPlistName() const;
  // "gui/<uid>/<label>" with this platform's uid.
  std::string launchctlTarget(const std::string& label) const;
  // The Core agent's service object (SMAppService.agent(plistName:)).
  std::shared_ptr<platform::AgentService> coreAgentService() const;
  // The Tunnel agent's service object.
  std::shared_ptr<platform::AgentService> tunnelAgentService() const;
  // Runs launchctl with `arguments` (no extra environment) bounded by platform.launchctlTimeout.
  // Throws std::system_error for a run that could not start, and std::system_error(ETIMEDOUT)
  // for one that outlived the bound, which callers treat alike.
  platform::ProcessExecution runLaunchctl(const std::vector<std::string>& arguments) const;

  // Status snapshot. None of these throws.

  // The Core service's snapshot, assembled in the designed step order.
  ServiceStatus status();
  // The Tunnel agent's registration and process.
  TunnelServiceStatus tunnelStatus();
  // The Core's and Tunnel's pids as launchctl print shows them.
  ServiceProcessIDs updateServiceProcessIDs();

  // Health.

  // One GET of `url` (2.5 s): the payload of a 200 answered for exactly `url`, whatever its
  // "ok"; none for any other answer or failure. Throws base::CancellationError when stopped.
  std::optional<HealthPayload> fetchHealth(const std::string& url, std::stop_token stop = {});
  // Polls every 0.5 s until the Core owns its port and answers "ok" true, or the deadline.
  // Throws base::CancellationError when stopped, and ManagedRuntimeError::localConnectionInUse
  // (recoveryFailed false) as soon as another process holds the port.
  std::optional<HealthPayload> waitForOwnedHealth(const config::ServiceConfiguration& configuration,
                                                  double timeoutSeconds,
                                                  std::stop_token stop = {});
  // Whether waitForOwnedHealth found a healthy Core; every failure is false.
  bool waitForHealth(const config::ServiceConfiguration& configuration, double timeoutSeconds,
                     std::stop_token stop = {});
  // Whether the Core agent is enabled, running, healthy on its own port and of the version this
  // app expects. Never throws.
  bool coreReadyForCurrentApp(const std::optional<config::ServiceConfiguration>& configuration,
                              double timeoutSeconds, std::stop_token stop = {});

  // launchd.

  // `launchctl print gui/<uid>/<label>`, parsed; unavailable when it cannot run or times out.
  LaunchdProcessInspection launchdProcessInspection(const std::string& label);
  // The Core agent's inspection gated by its registration: not registered or not found is
  // notRunning without launchctl, enabled is launchdProcessInspection, anything else unavailable.
  LaunchdProcessInspection inspectCoreLaunchdProcess();
  // Polls every 0.1 s until `label` has a process; with a deadline already passed, one
  // inspection decides.
  bool waitForLaunchdPID(const std::string& label, double timeoutSeconds);
  // Whether the same pid is seen in four consecutive inspections, 0.25 s apart, before the
  // deadline; the deadline is tested after each sleep.
  bool waitForStableLaunchdProcess(const std::string& label, double timeoutSeconds);
  // waitForStableLaunchdProcess of the Tunnel agent.
  bool waitForTunnelProcess(double timeoutSeconds);

  // The Core's port.

  // lsof over this platform's runner and tool path, bounded by platform.lsofTimeout.
  TCPListenerInspector listenerInspector() const;
  // Classifies the listeners on `port` against launchd's view of the Core before and after the
  // listing. Pure.
  static CoreListenerOwnership coreListenerOwnership(const LaunchdProcessInspection& before,
                                                     const LaunchdProcessInspection& after,
                                                     const TCPListenerInspection& listeners,
                                                     int port);
  // Inspects the Core, lists `port`, inspects the Core again and classifies.
  CoreListenerOwnership inspectCoreListenerOwnership(int port);
  // Before a start: a foreign listener on `port` is logged with its pids and thrown as
  // ManagedRuntimeError::localConnectionInUse(false); anything else passes.
  void rejectExternalListener(int port);
  // Before talking to the Core: returns only when the configuration's port is owned; foreign
  // throws ManagedRuntimeError::localConnectionInUse(false), anything else the ValidationError
  // "Cannot verify ownership of the Kestrel Core local listener.". Throws
  // base::CancellationError when stopped on entry.
  void validateCoreListenerOwnership(const config::ServiceConfiguration& configuration,
                                     std::stop_token stop = {});

  // The Core's command line (Contents/Helpers/kestrel), each run bounded by
  // platform.coreCommandTimeout, with the runtime folder variables laid over the environment.

  // `kestrel service status`: whether the Core is connected to the relay; every failure false.
  bool fetchOrrinConnected();
  // `kestrel component status cloudflared --json`; every failure the broken value.
  CloudflaredComponentStatus cloudflaredComponentStatus();

  // ---- Registration primitives and launchctl verbs (registration.cpp) -- "primitives" helper.
  // ---- Synchronous; each throws config::ValidationError with its looked-up message
  // ---- (services/messages.h) or passes a platform error on unchanged.

  // Resolves symbolic links in the app bundle's path (realpath; an unresolvable path is taken as
  // it stands) and throws kMoveToApplicationsFolder for "/Volumes" or a path below "/Volumes/".
  void validatePersistentAppLocation() const;
  // Contents/Library/LaunchAgents/<plistName> of the app bundle must be a regular file and not a
  // symbolic link (lstat; unreadable attributes count as missing); otherwise throws
  // kBundledServiceDefinitionMissing with `displayName`.
  void validateBundledServiceDefinition(const std::string& plistName,
                                        const std::string& displayName) const;
  // The installer's register(service:plistName:displayName:): location and definition checks,
  // then registers `service` unless it is already enabled, and checks that it became enabled.
  void registerService(const std::shared_ptr<platform::AgentService>& service,
                       const std::string& plistName, const std::string& displayName);
  // Unregisters a registered (enabled or awaiting approval) `service` and waits up to 5 s for
  // `label` to leave launchd; does nothing for a gone agent.
  void unregister(const std::shared_ptr<platform::AgentService>& service, const std::string& label);
  // Blocks (0.1 s sleeps on platform.clock) until launchctl print of `label` no longer exits 0
  // and the status is gone, or until the deadline, after which one last check decides.
  bool waitUntilUnregistered(const std::shared_ptr<platform::AgentService>& service,
                             const std::string& label, double timeoutSeconds);
  // unregister, then registerService with "<label>.plist" for the Core label and the Tunnel's
  // plist for any other label.
  void reregister(const std::shared_ptr<platform::AgentService>& service, const std::string& label,
                  const std::string& displayName);
  // registerService of the Core agent with "<displayName> Core".
  void registerCoreIfNeeded();
  // waitForServiceUnregistration with service->unregister() and the test "launchctl print of
  // `label` does not exit 0 and the status is gone". Throws base::CancellationError when stopped.
  void unregisterBeforeReregister(const std::shared_ptr<platform::AgentService>& service,
                                  const std::string& label, std::stop_token stop = {});
  // Runs `startUnregistration` (its error is thrown), then evaluates `hasConverged` every 0.1 s
  // on `clock` for 5 s, and once more after the deadline; still false throws
  // kSystemStateDidNotSettle. A stopped sleep throws base::CancellationError.
  static void waitForServiceUnregistration(const std::function<void()>& startUnregistration,
                                           const std::function<bool()>& hasConverged,
                                           base::Clock& clock, std::stop_token stop = {});
  // launchctl kickstart [-k] <target>; a run that cannot start (or times out) throws
  // std::system_error unchanged; a non-zero status throws ValidationError(commandError(output,
  // displayName)).
  void kickstartRegisteredService(const std::string& label, const std::string& displayName,
                                  bool killExisting);
  // launchctl bootout <target>; returns the finished run; throws as runLaunchctl.
  platform::ProcessExecution bootout(const std::string& label) const;
  // launchctl bootstrap gui/<uid> <plistPath>; returns the finished run; throws as runLaunchctl.
  platform::ProcessExecution bootstrap(const std::string& plistPath) const;
  // Whether `launchctl print <target>` exits 0; a run that cannot start or times out is false.
  bool launchdLoaded(const std::string& label) const;
  // `output` trimmed of white space and line breaks; when empty, "Kestrel %@ failed." (looked
  // up) with `action`.
  static std::string commandError(std::string_view output, std::string_view action);
  // Creates paths.logsDirectory (with parents; a failure is ignored) and opens it with
  // platform.opener.
  void openLogs() const;

  // ---- Installer access (the installer's service interface) -- "flows" helper implements these
  // ---- (start_stop.cpp, core_readiness.cpp, tunnel_reconciliation.cpp).
  // Quiets the Tunnel unless the Core is ready (or always, when forced, unless it awaits
  // approval), makes the Core ready and reconciles the Tunnel with the configured mode. Throws
  // the mode's read error before anything changes, and the Core ladder's error.
  BackgroundServiceLifecycleResult startWithinLifecycle(bool forceCoreRestart);
  // The Core readiness ladder (register, kickstart once, re-register once, each followed by a
  // readiness wait); returns once the Core is ready for this app, throws otherwise.
  void ensureCoreReadyWithinLifecycle(bool forceRestart);
  // Unregisters the Tunnel, then the Core, whatever the first gave; throws one ValidationError
  // naming each failure on its own line ("Kestrel Tunnel: ...", "Kestrel Core: ...").
  void stopWithinLifecycle();
  // Registers the Tunnel agent ("<displayName> Tunnel"; no kickstart, no wait) or unregisters it.
  void setTunnelEnabledWithinLifecycle(bool enabled);
  // One coordinator operation: startWithinLifecycle(true); blocks until it has run.
  BackgroundServiceLifecycleResult restart();
  // One coordinator operation: restartTunnelWithinLifecycle(); blocks until it has run.
  void restartTunnel();

  // ---- Start, stop, reconciliation at launch and the Tunnel (start_stop.cpp,
  // ---- tunnel_reconciliation.cpp) -- "flows" helper. Each form without WithinLifecycle submits
  // ---- exactly one coordinator operation and blocks until it has run; never call one from
  // ---- inside an operation of this controller.

  // One coordinator operation: startWithinLifecycle(false).
  BackgroundServiceLifecycleResult start();
  // One coordinator operation: stopWithinLifecycle().
  void stop();
  // One coordinator operation: an enabled Core agent is started; a gone or unapproved one only
  // has the Tunnel reconciled as not ready; an unknown status changes nothing. Every failure is
  // logged and reported as Core not ready with the Tunnel degraded(coreUnavailable). Never
  // throws.
  BackgroundServiceLifecycleResult reconcileBackgroundServicesOnLaunch();
  // The body of reconcileBackgroundServicesOnLaunch, inside an operation. Never throws.
  BackgroundServiceLifecycleResult reconcileBackgroundServicesOnLaunchWithinLifecycle();
  // The tunnel mode cloudflared.env configures: local without the file; throws the read error,
  // and ValidationError "Kestrel configuration is not valid UTF-8 text." (looked up).
  config::TunnelMode configuredTunnelMode() const;
  // Brings the Tunnel agent in line with `mode` and the Core (first matching step wins) and
  // reports the state it reached; failures are logged and reported, never thrown.
  BackgroundServiceTunnelState reconcileTunnelWithinLifecycle(config::TunnelMode mode,
                                                              bool coreReady);
  // Inside an operation: reads the mode and the Core's readiness (1.5 s) and reconciles the
  // Tunnel; none, with a log line and nothing changed, when the mode cannot be read.
  std::optional<BackgroundServiceTunnelState> reconcileConfiguredTunnel();
  // One coordinator operation: reconcileConfiguredTunnel(), its state dropped. Never throws.
  void reconcileTunnelRegistrationFromConfiguration();
  // One coordinator operation: setTunnelEnabledWithinLifecycle(enabled).
  void setTunnelEnabled(bool enabled);
  // Re-registers the Tunnel agent as "Kestrel Tunnel" (no kickstart).
  void restartTunnelWithinLifecycle();

  // ---- Recovery after an update (update_recovery.cpp) and the Core agent label migration
  // ---- (core_label_migration.cpp) -- "migration" helper.

  // Submits one coordinator operation running the WithinLifecycle form and waits for it.
  DesktopUpdateRegistrationState restoreBackgroundServiceRegistrationsForUpdate(bool coreEnabled,
                                                                                bool tunnelEnabled);
  // Restores the Core agent (its error is thrown, the Tunnel then untouched), then the Tunnel
  // agent, whose failure is logged and reported "unavailable".
  DesktopUpdateRegistrationState restoreBackgroundServiceRegistrationsForUpdateWithinLifecycle(
      bool coreEnabled, bool tunnelEnabled);
  // Unregisters an unwanted agent ("disabled"), or re-registers a wanted one under this bundle
  // and reports its status word; a failed re-registration that left it awaiting approval is
  // "requires_approval". Throws ValidationError with `displayName` for a gone or unknown status.
  std::string restoreRegistrationForUpdate(const std::shared_ptr<platform::AgentService>& service,
                                           const std::string& label,
                                           const std::string& displayName, bool expectedEnabled);
  // Location and definition checks, an unregistration of a registered `service` that waits for
  // launchd to settle, then registerService.
  void restoreRegistration(const std::shared_ptr<platform::AgentService>& service,
                           const std::string& label, const std::string& displayName);
  // Submits one coordinator operation running the WithinLifecycle form; its error becomes the
  // one problem text. Never throws.
  std::vector<std::string> recoverBackgroundServicesAfterUpdate(bool coreEnabled,
                                                                bool tunnelEnabled);
  // Re-registers an enabled Tunnel whose process is not steady (failures only logged), then
  // forces the ladder on an enabled Core that is not ready for this app. Returns at most one
  // problem text, the first Core-side failure. Never throws.
  std::vector<std::string> recoverBackgroundServicesAfterUpdateWithinLifecycle(bool coreEnabled,
                                                                               bool tunnelEnabled);

  // Moves a Core agent registered as "<ns>.core" to "<ns>.core-v2", carrying its approval;
  // resumes or finishes a move that stopped half-way. Runs in the calling thread and submits
  // only its final start; never call it from inside an operation of this controller. True when
  // a move was completed in this call and its record deleted, false when there was nothing to
  // move.
  bool migrateLegacyCoreRegistrationIfNeeded();
  // Whether the Core agent counts as approved for starting, an approval still waiting to be
  // carried over by the migration included. Never throws.
  bool coreWasApprovedForStartup();
  // Returns once no IPv4 listener on 127.0.0.1, * or 0.0.0.0 holds `port` (0.1 s polls on
  // platform.clock for 5 s). Throws ValidationError kMigrationPortReleaseUnverifiable when lsof
  // gives no usable listing, kMigrationPortNotReleased after the deadline, and
  // base::CancellationError when stopped.
  void waitForLegacyCoreListenerRelease(int port, std::stop_token stop = {});

 private:
  // Runs the Core executable with `arguments`; throws as the runner does (time-out included).
  platform::ProcessExecution runCoreCommand(const std::vector<std::string>& arguments) const;
};

// A controller for `paths`. Without a client it uses a LocalURLSessionHTTPClient with an
// MCPNoRedirectDelegate.
std::shared_ptr<ServiceController> makeServiceController(
    config::AppPaths paths, std::shared_ptr<MCPHTTPClient> localHTTPClient = nullptr,
    ServicePlatform platform = ServicePlatform::live());

}  // namespace tessel::services
