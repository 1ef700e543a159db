#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/thread_pool.h"
#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "services/agent_labels.h"
#include "services/core_command_probes.h"
#include "services/core_health_probe.h"
#include "services/core_port_ownership.h"
#include "services/launchd_process_inspection.h"
#include "services/lifecycle_coordinator.h"
#include "services/mcp_http_client.h"
#include "services/service_platform.h"
#include "services/service_status.h"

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

  // Transactions and background work.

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

  // Runs blocking `fn` on the shared pool and waits for it; returns its value or rethrows the
  // very exception object it threw. Stopping the caller does not stop `fn`. Not for use from a
  // pool job: the caller would hold one of the workers it waits for.
  template <class Fn>
  static std::invoke_result_t<Fn&> runInBackground(Fn fn) {
    using Result = std::invoke_result_t<Fn&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
    std::future<Result> future = task->get_future();
    base::sharedPool().submit([task] { (*task)(); });
    return future.get();
  }

  // Labels, agents and launchctl.

  // The product's agent labels.
  AgentLabels labels() const;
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
