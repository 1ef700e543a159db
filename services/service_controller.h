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

#include "config/agent_labels.h"
#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "config/service/tunnel_mode.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "services/core_command_probes.h"
#include "services/core_health_probe.h"
#include "services/core_label_migration.h"
#include "services/core_port_ownership.h"
#include "services/core_readiness.h"
#include "services/launchctl.h"
#include "services/launchd_process_inspection.h"
#include "services/lifecycle_coordinator.h"
#include "services/lifecycle_results.h"
#include "services/mcp_http_client.h"
#include "services/registration.h"
#include "services/service_agents.h"
#include "services/service_platform.h"
#include "services/service_status.h"
#include "services/start_stop.h"
#include "services/tunnel_reconciliation.h"
#include "services/update_recovery.h"

namespace tessel::services {

// The one type through which the app manages its Core and Tunnel agents: a facade over the
// collaborators that run launchctl, probe the Core, register the agents, reconcile the Tunnel,
// recover after an update and migrate the Core's label, plus the lifecycle coordinator that
// serialises the changes submitted through it. Each operation without "WithinLifecycle" that
// changes the agents submits exactly one coordinator operation and blocks until it has run;
// never call one from inside an operation of this controller. Always owned by a std::shared_ptr
// (see makeServiceController), since every lifecycle transaction keeps its controller alive.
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
  ServiceController(config::AppPaths paths, ServicePlatform platform);

  // Home folder, app bundle and product identity; every path and label derives from it.
  const config::AppPaths paths;
  // The serialiser of this controller's service changes; one per controller.
  BackgroundServiceLifecycleCoordinator lifecycleCoordinator;
  // Loopback requests to the Core (health probes): the platform's http.
  const std::shared_ptr<MCPHTTPClient> localHTTPClient;
  // The operating system as this controller reaches it.
  const ServicePlatform platform;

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

  // Agents and launchctl (ServiceAgents, Launchctl).
  config::AgentLabels labels() const;                       // The product's agent labels.
  std::string coreLabel() const;                            // "<ns>.core-v2".
  std::string tunnelLabel() const;                          // "<ns>.tunnel".
  std::string corePlistName() const;                        // "<ns>.core-v2.plist".
  std::string tunnelPlistName() const;                      // "<ns>.tunnel.plist".
  std::string launchctlTarget(const std::string& label) const;  // "gui/<uid>/<label>".
  // The Core and Tunnel agents' service objects (SMAppService.agent(plistName:)).
  std::shared_ptr<platform::AgentService> coreAgentService() const;
  std::shared_ptr<platform::AgentService> tunnelAgentService() const;
  // Launchctl::run: bounded by platform.launchctlTimeout; throws std::system_error.
  platform::ProcessExecution runLaunchctl(const std::vector<std::string>& arguments) const;
  // Launchctl::kickstart, bootout, bootstrap, loaded and commandError.
  void kickstartRegisteredService(const std::string& label, const std::string& displayName,
                                  bool killExisting);
  platform::ProcessExecution bootout(const std::string& label) const;
  platform::ProcessExecution bootstrap(const std::string& plistPath) const;
  bool launchdLoaded(const std::string& label) const;
  static std::string commandError(std::string_view output, std::string_view action);
  // Launchctl::inspect; unavailable when launchctl cannot run or times out.
  LaunchdProcessInspection launchdProcessInspection(const std::string& label);
  // The Core agent's inspection gated by its registration (CorePortOwnership).
  LaunchdProcessInspection inspectCoreLaunchdProcess();
  // Launchctl::waitForPID and waitForStableProcess; the Tunnel's stable-process wait.
  bool waitForLaunchdPID(const std::string& label, double timeoutSeconds);
  bool waitForStableLaunchdProcess(const std::string& label, double timeoutSeconds);
  bool waitForTunnelProcess(double timeoutSeconds);

  // Status snapshots (ServiceStatusReader), each read within kStatusReadBudget. None throws.
  ServiceStatus status();
  TunnelServiceStatus tunnelStatus();
  ServiceProcessIDs updateServiceProcessIDs();

  // Health (CoreHealthProbe).
  std::optional<HealthPayload> fetchHealth(const std::string& url, std::stop_token stop = {});
  std::optional<HealthPayload> waitForOwnedHealth(const config::ServiceConfiguration& configuration,
                                                  double timeoutSeconds,
                                                  std::stop_token stop = {});
  bool waitForHealth(const config::ServiceConfiguration& configuration, double timeoutSeconds,
                     std::stop_token stop = {});
  bool coreReadyForCurrentApp(const std::optional<config::ServiceConfiguration>& configuration,
                              double timeoutSeconds, std::stop_token stop = {});

  // The Core's port (CorePortOwnership).
  TCPListenerInspector listenerInspector() const;
  static CoreListenerOwnership coreListenerOwnership(const LaunchdProcessInspection& before,
                                                     const LaunchdProcessInspection& after,
                                                     const TCPListenerInspection& listeners,
                                                     int port);
  CoreListenerOwnership inspectCoreListenerOwnership(int port);
  void rejectExternalListener(int port);
  void validateCoreListenerOwnership(const config::ServiceConfiguration& configuration,
                                     std::stop_token stop = {});

  // The Core's command line (CoreCommandLine).
  bool fetchOrrinConnected();
  CloudflaredComponentStatus cloudflaredComponentStatus();

  // Registration primitives (AgentRegistration).
  void validatePersistentAppLocation() const;
  void validateBundledServiceDefinition(const std::string& plistName,
                                        const std::string& displayName) const;
  void registerService(const std::shared_ptr<platform::AgentService>& service,
                       const std::string& plistName, const std::string& displayName);
  void unregister(const std::shared_ptr<platform::AgentService>& service, const std::string& label);
  bool waitUntilUnregistered(const std::shared_ptr<platform::AgentService>& service,
                             const std::string& label, double timeoutSeconds);
  void reregister(const std::shared_ptr<platform::AgentService>& service, const std::string& label,
                  const std::string& displayName);
  void registerCoreIfNeeded();
  void unregisterBeforeReregister(const std::shared_ptr<platform::AgentService>& service,
                                  const std::string& label, std::stop_token stop = {});
  static void waitForServiceUnregistration(const std::function<void()>& startUnregistration,
                                           const std::function<bool()>& hasConverged,
                                           base::Clock& clock, std::stop_token stop = {});
  // Creates paths.logsDirectory (with parents; a failure is ignored) and shows it.
  void openLogs() const;

  // Start, stop and the readiness ladder (ServiceStartStop, CoreReadinessLadder).
  BackgroundServiceLifecycleResult startWithinLifecycle(bool forceCoreRestart);
  void ensureCoreReadyWithinLifecycle(bool forceRestart);
  void stopWithinLifecycle();
  BackgroundServiceLifecycleResult reconcileBackgroundServicesOnLaunchWithinLifecycle();
  BackgroundServiceLifecycleResult start();    // One operation: startWithinLifecycle(false).
  BackgroundServiceLifecycleResult restart();  // One operation: startWithinLifecycle(true).
  void stop();                                 // One operation: stopWithinLifecycle().
  // One operation: reconcileBackgroundServicesOnLaunchWithinLifecycle(). Never throws.
  BackgroundServiceLifecycleResult reconcileBackgroundServicesOnLaunch();

  // The Tunnel (TunnelReconciler).
  config::TunnelMode configuredTunnelMode() const;
  BackgroundServiceTunnelState reconcileTunnelWithinLifecycle(config::TunnelMode mode,
                                                              bool coreReady);
  std::optional<BackgroundServiceTunnelState> reconcileConfiguredTunnel();
  void setTunnelEnabledWithinLifecycle(bool enabled);
  void restartTunnelWithinLifecycle();
  // One operation: reconcileConfiguredTunnel(), its state dropped. Never throws.
  void reconcileTunnelRegistrationFromConfiguration();
  void setTunnelEnabled(bool enabled);  // One operation: setTunnelEnabledWithinLifecycle.
  void restartTunnel();                 // One operation: restartTunnelWithinLifecycle().

  // Recovery after an update (UpdateRecovery).
  DesktopUpdateRegistrationState restoreBackgroundServiceRegistrationsForUpdateWithinLifecycle(
      bool coreEnabled, bool tunnelEnabled);
  std::vector<std::string> recoverBackgroundServicesAfterUpdateWithinLifecycle(bool coreEnabled,
                                                                               bool tunnelEnabled);
  // One operation running the WithinLifecycle form.
  DesktopUpdateRegistrationState restoreBackgroundServiceRegistrationsForUpdate(bool coreEnabled,
                                                                                bool tunnelEnabled);
  // One operation running the WithinLifecycle form; its error becomes the one problem text.
  // Never throws.
  std::vector<std::string> recoverBackgroundServicesAfterUpdate(bool coreEnabled,
                                                                bool tunnelEnabled);
  std::string restoreRegistrationForUpdate(const std::shared_ptr<platform::AgentService>& service,
                                           const std::string& label,
                                           const std::string& displayName, bool expectedEnabled);
  void restoreRegistration(const std::shared_ptr<platform::AgentService>& service,
                           const std::string& label, const std::string& displayName);

  // The Core agent label migration (CoreLabelMigration). The migration runs in the calling
  // thread and submits only its final start.
  bool migrateLegacyCoreRegistrationIfNeeded();
  bool coreWasApprovedForStartup();
  void waitForLegacyCoreListenerRelease(int port, std::stop_token stop = {});

 private:
  const ServiceAgents agents_{paths, platform};
  const Launchctl launchctl_{platform};
  const AgentRegistration registration_{paths, platform, agents_, launchctl_};
  const CorePortOwnership ownership_{paths, platform, agents_, launchctl_};
  const CoreCommandLine commands_{paths, platform};
  const CoreHealthProbe health_{paths, platform, localHTTPClient, agents_, launchctl_, ownership_};
  const CoreReadinessLadder ladder_{paths,         platform,   agents_, launchctl_,
                                    registration_, ownership_, health_};
  const TunnelReconciler tunnel_{paths,         platform,  agents_, launchctl_,
                                 registration_, commands_, health_};
  const ServiceStartStop startStop_{platform, agents_, registration_, health_, ladder_, tunnel_};
  const UpdateRecovery updateRecovery_{platform, agents_, launchctl_, registration_,
                                       health_,  ladder_, tunnel_};
  const CoreLabelMigration labelMigration_{paths,         platform,   agents_, launchctl_,
                                           registration_, ownership_, health_};
  const ServiceStatusReader statusReader_{paths,      platform,  agents_, launchctl_,
                                          ownership_, commands_, health_};
};

// A controller for `paths` on `platform` (an Environment converts to one with the default
// bounds); its health probes go through the platform's http.
std::shared_ptr<ServiceController> makeServiceController(config::AppPaths paths,
                                                         ServicePlatform platform);

}  // namespace tessel::services
