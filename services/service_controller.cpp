/*
 * Forwards most calls to one collaborator each and adds queueing for the operations that change
 * the agents as a whole. The collaborators are built without the lifecycle coordinator, so none of
 * them can queue work through it. The public start, stop, restart, Tunnel and update operations
 * wrap a WithinLifecycle form in one coordinator operation and wait on its future. The
 * WithinLifecycle forms call their collaborator directly and can be combined inside one
 * transaction, whereas a public form used there would submit a second operation, which the
 * coordinator rejects with std::logic_error.
 */
#include "services/service_controller.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config/error_description.h"

namespace tessel::services {

// In the initialiser list, platform names the parameter and not the member. Members are
// initialised in declaration order and localHTTPClient is declared before platform, so it copies
// the http pointer before the parameter is moved from; swapping the two declarations would make it
// read a moved-from object. The private collaborators receive members declared above them, so
// their order has to be kept as well.
ServiceController::ServiceController(config::AppPaths paths, ServicePlatform platform)
    : paths(std::move(paths)), localHTTPClient(platform.http), platform(std::move(platform)) {}

config::AgentLabels ServiceController::labels() const { return agents_.labels(); }

std::string ServiceController::coreLabel() const { return agents_.labels().core; }

std::string ServiceController::tunnelLabel() const { return agents_.labels().tunnel; }

std::string ServiceController::corePlistName() const { return agents_.corePlistName(); }

std::string ServiceController::tunnelPlistName() const { return agents_.tunnelPlistName(); }

std::string ServiceController::launchctlTarget(const std::string& label) const {
  return launchctl_.target(label);
}

std::shared_ptr<platform::AgentService> ServiceController::coreAgentService() const {
  return agents_.core();
}

std::shared_ptr<platform::AgentService> ServiceController::tunnelAgentService() const {
  return agents_.tunnel();
}

platform::ProcessExecution ServiceController::runLaunchctl(
    const std::vector<std::string>& arguments) const {
  return launchctl_.run(arguments);
}

void ServiceController::kickstartRegisteredService(const std::string& label,
                                                   const std::string& displayName,
                                                   bool killExisting) {
  launchctl_.kickstart(label, displayName, killExisting);
}

platform::ProcessExecution ServiceController::bootout(const std::string& label) const {
  return launchctl_.bootout(label);
}

platform::ProcessExecution ServiceController::bootstrap(const std::string& plistPath) const {
  return launchctl_.bootstrap(plistPath);
}

bool ServiceController::launchdLoaded(const std::string& label) const {
  return launchctl_.loaded(label);
}

std::string ServiceController::commandError(std::string_view output, std::string_view action) {
  return Launchctl::commandError(output, action);
}

LaunchdProcessInspection ServiceController::launchdProcessInspection(const std::string& label) {
  return launchctl_.inspect(label);
}

// Goes through the port ownership collaborator and not straight to launchctl_, because the Core's
// registration gates this answer; launchdProcessInspection asks about a label without that gate.
LaunchdProcessInspection ServiceController::inspectCoreLaunchdProcess() {
  return ownership_.inspectCoreProcess();
}

bool ServiceController::waitForLaunchdPID(const std::string& label, double timeoutSeconds) {
  return launchctl_.waitForPID(label, timeoutSeconds);
}

bool ServiceController::waitForStableLaunchdProcess(const std::string& label,
                                                    double timeoutSeconds) {
  return launchctl_.waitForStableProcess(label, timeoutSeconds);
}

// The same wait as waitForStableLaunchdProcess with the Tunnel's label filled in, so a change to
// the stability rule reaches both.
bool ServiceController::waitForTunnelProcess(double timeoutSeconds) {
  return launchctl_.waitForStableProcess(agents_.labels().tunnel, timeoutSeconds);
}

ServiceStatus ServiceController::status() { return statusReader_.status(); }

TunnelServiceStatus ServiceController::tunnelStatus() { return statusReader_.tunnelStatus(); }

ServiceProcessIDs ServiceController::updateServiceProcessIDs() {
  return statusReader_.processIDs();
}

// A default stop token has no stop state, so a caller that passes none cannot cancel the fetch.
// The same holds for the other calls here that take a token.
std::optional<HealthPayload> ServiceController::fetchHealth(const std::string& url,
                                                            std::stop_token stop) {
  return health_.fetch(url, std::move(stop));
}

std::optional<HealthPayload> ServiceController::waitForOwnedHealth(
    const config::ServiceConfiguration& configuration, double timeoutSeconds,
    std::stop_token stop) {
  return health_.waitForOwned(configuration, timeoutSeconds, std::move(stop));
}

bool ServiceController::waitForHealth(const config::ServiceConfiguration& configuration,
                                      double timeoutSeconds, std::stop_token stop) {
  return health_.waitFor(configuration, timeoutSeconds, std::move(stop));
}

bool ServiceController::coreReadyForCurrentApp(
    const std::optional<config::ServiceConfiguration>& configuration, double timeoutSeconds,
    std::stop_token stop) {
  return health_.coreReadyForCurrentApp(configuration, timeoutSeconds, std::move(stop));
}

TCPListenerInspector ServiceController::listenerInspector() const {
  return ownership_.listenerInspector();
}

CoreListenerOwnership ServiceController::coreListenerOwnership(
    const LaunchdProcessInspection& before, const LaunchdProcessInspection& after,
    const TCPListenerInspection& listeners, int port) {
  // The namespace qualifier is required: unqualified, the name would find this static member first
  // and the call would recurse without end.
  return services::coreListenerOwnership(before, after, listeners, port);
}

CoreListenerOwnership ServiceController::inspectCoreListenerOwnership(int port) {
  return ownership_.inspect(port);
}

void ServiceController::rejectExternalListener(int port) {
  ownership_.rejectExternalListener(port);
}

void ServiceController::validateCoreListenerOwnership(
    const config::ServiceConfiguration& configuration, std::stop_token stop) {
  ownership_.validate(configuration, std::move(stop));
}

bool ServiceController::fetchOrrinConnected() { return commands_.fetchOrrinConnected(); }

CloudflaredComponentStatus ServiceController::cloudflaredComponentStatus() {
  return commands_.cloudflaredComponentStatus();
}

void ServiceController::validatePersistentAppLocation() const {
  registration_.validatePersistentAppLocation();
}

void ServiceController::validateBundledServiceDefinition(const std::string& plistName,
                                                         const std::string& displayName) const {
  registration_.validateBundledServiceDefinition(plistName, displayName);
}

// Acts in the calling thread and queues nothing, as do unregister, reregister and
// registerCoreIfNeeded below. To keep such a change in order with the other service changes, call
// it from inside a withLifecycleTransaction body.
void ServiceController::registerService(const std::shared_ptr<platform::AgentService>& service,
                                        const std::string& plistName,
                                        const std::string& displayName) {
  registration_.registerService(service, plistName, displayName);
}

void ServiceController::unregister(const std::shared_ptr<platform::AgentService>& service,
                                   const std::string& label) {
  registration_.unregister(service, label);
}

bool ServiceController::waitUntilUnregistered(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    double timeoutSeconds) {
  return registration_.waitUntilUnregistered(service, label, timeoutSeconds);
}

void ServiceController::reregister(const std::shared_ptr<platform::AgentService>& service,
                                   const std::string& label, const std::string& displayName) {
  registration_.reregister(service, label, displayName);
}

void ServiceController::registerCoreIfNeeded() { registration_.registerCoreIfNeeded(); }

void ServiceController::unregisterBeforeReregister(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    std::stop_token stop) {
  registration_.unregisterBeforeReregister(service, label, std::move(stop));
}

// Being static, it has no platform to take a clock from, so the caller supplies one, and the two
// callbacks carry everything that ties the wait to a particular agent.
void ServiceController::waitForServiceUnregistration(
    const std::function<void()>& startUnregistration, const std::function<bool()>& hasConverged,
    base::Clock& clock, std::stop_token stop) {
  AgentRegistration::waitForServiceUnregistration(startUnregistration, hasConverged, clock,
                                                  std::move(stop));
}

void ServiceController::openLogs() const {
  const std::filesystem::path folder = paths.logsDirectory();
  std::error_code ignored;
  // The error_code overload reports a failure without throwing, so the opener is still called when
  // the folder could not be created.
  std::filesystem::create_directories(folder, ignored);
  // Without an opener the folder is still created, but nothing is shown.
  if (platform.opener) platform.opener(folder);
}

// Queues nothing itself, so it belongs inside a running operation. Both start and restart end here
// and differ only in the flag: false for start, true for restart.
BackgroundServiceLifecycleResult ServiceController::startWithinLifecycle(bool forceCoreRestart) {
  return startStop_.start(forceCoreRestart);
}

// Runs the readiness ladder alone. The ladder is built without the Tunnel reconciler, which
// startStop_ does receive, so use startWithinLifecycle when the Tunnel has to be handled too.
void ServiceController::ensureCoreReadyWithinLifecycle(bool forceRestart) {
  ladder_.ensureReady(forceRestart);
}

void ServiceController::stopWithinLifecycle() { startStop_.stop(); }

BackgroundServiceLifecycleResult
ServiceController::reconcileBackgroundServicesOnLaunchWithinLifecycle() {
  return startStop_.reconcileOnLaunch();
}

// Calling get() blocks until the queued body has run, then returns its result or rethrows its
// error in the calling thread. From inside an operation of this controller, call
// startWithinLifecycle instead.
BackgroundServiceLifecycleResult ServiceController::start() {
  return withLifecycleTransaction([](LifecycleTransaction& transaction) {
           // The body reaches the controller through the transaction's shared_ptr and captures no
           // bare this, so the controller stays alive until the body has finished.
           return transaction.service->startWithinLifecycle(false);
         })
      .get();
}

BackgroundServiceLifecycleResult ServiceController::restart() {
  return withLifecycleTransaction([](LifecycleTransaction& transaction) {
           return transaction.service->startWithinLifecycle(true);
         })
      .get();
}

// The future carries no value, yet get() still matters: without it the method could return before
// the agents have been stopped, and an error from the body would be lost.
void ServiceController::stop() {
  withLifecycleTransaction(
      [](LifecycleTransaction& transaction) { transaction.service->stopWithinLifecycle(); })
      .get();
}

BackgroundServiceLifecycleResult ServiceController::reconcileBackgroundServicesOnLaunch() {
  return withLifecycleTransaction([](LifecycleTransaction& transaction) {
           return transaction.service->reconcileBackgroundServicesOnLaunchWithinLifecycle();
         })
      .get();
}

config::TunnelMode ServiceController::configuredTunnelMode() const {
  return tunnel_.configuredMode();
}

// The caller decides both the mode and whether the Core counts as ready; reconcileConfiguredTunnel
// takes neither as an argument.
BackgroundServiceTunnelState ServiceController::reconcileTunnelWithinLifecycle(
    config::TunnelMode mode, bool coreReady) {
  return tunnel_.reconcile(mode, coreReady);
}

// Despite its plain name this queues nothing. reconcileTunnelRegistrationFromConfiguration calls
// it from inside a transaction, where submitting another operation would throw std::logic_error.
std::optional<BackgroundServiceTunnelState> ServiceController::reconcileConfiguredTunnel() {
  return tunnel_.reconcileConfigured();
}

void ServiceController::setTunnelEnabledWithinLifecycle(bool enabled) {
  tunnel_.setEnabled(enabled);
}

void ServiceController::restartTunnelWithinLifecycle() { tunnel_.restart(); }

void ServiceController::reconcileTunnelRegistrationFromConfiguration() {
  // The body is a plain statement with no return, so the optional Tunnel state is discarded and
  // the future is a void one that only signals completion or an error.
  withLifecycleTransaction(
      [](LifecycleTransaction& transaction) { transaction.service->reconcileConfiguredTunnel(); })
      .get();
}

void ServiceController::setTunnelEnabled(bool enabled) {
  // The flag is captured by value, so the queued body owns its copy and does not depend on this
  // call's stack frame.
  withLifecycleTransaction([enabled](LifecycleTransaction& transaction) {
    transaction.service->setTunnelEnabledWithinLifecycle(enabled);
  }).get();
}

void ServiceController::restartTunnel() {
  withLifecycleTransaction(
      [](LifecycleTransaction& transaction) { transaction.service->restartTunnelWithinLifecycle(); })
      .get();
}

DesktopUpdateRegistrationState
ServiceController::restoreBackgroundServiceRegistrationsForUpdateWithinLifecycle(
    bool coreEnabled, bool tunnelEnabled) {
  return updateRecovery_.restoreRegistrations(coreEnabled, tunnelEnabled);
}

std::vector<std::string> ServiceController::recoverBackgroundServicesAfterUpdateWithinLifecycle(
    bool coreEnabled, bool tunnelEnabled) {
  return updateRecovery_.recover(coreEnabled, tunnelEnabled);
}

DesktopUpdateRegistrationState ServiceController::restoreBackgroundServiceRegistrationsForUpdate(
    bool coreEnabled, bool tunnelEnabled) {
  // Submits to the coordinator directly, so the body gets no LifecycleTransaction. The captured
  // shared_ptr takes over the transaction's role of keeping the controller alive until the
  // operation has run; capturing a bare this would drop that guarantee.
  return lifecycleCoordinator
      .run([self = shared_from_this(), coreEnabled, tunnelEnabled] {
        return self->restoreBackgroundServiceRegistrationsForUpdateWithinLifecycle(coreEnabled,
                                                                                    tunnelEnabled);
      })
      .get();
}

std::vector<std::string> ServiceController::recoverBackgroundServicesAfterUpdate(
    bool coreEnabled, bool tunnelEnabled) {
  // The try block covers the submission as well as the wait, so the std::logic_error for a call
  // from inside an operation also ends up as text and does not reach the caller.
  try {
    return lifecycleCoordinator
        .run([self = shared_from_this(), coreEnabled, tunnelEnabled] {
          return self->recoverBackgroundServicesAfterUpdateWithinLifecycle(coreEnabled,
                                                                           tunnelEnabled);
        })
        .get();
  } catch (...) {
    // A thrown error gives a list of exactly one entry, in the same form as the problems a
    // completed recovery returns, so callers handle both in one way.
    return {config::errorDescription(std::current_exception())};
  }
}

std::string ServiceController::restoreRegistrationForUpdate(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    const std::string& displayName, bool expectedEnabled) {
  return updateRecovery_.restoreRegistrationForUpdate(service, label, displayName, expectedEnabled);
}

void ServiceController::restoreRegistration(const std::shared_ptr<platform::AgentService>& service,
                                            const std::string& label,
                                            const std::string& displayName) {
  updateRecovery_.restoreRegistration(service, label, displayName);
}

bool ServiceController::migrateLegacyCoreRegistrationIfNeeded() {
  // The migration has no access to the coordinator, so its start is handed in as a callback that
  // queues one operation and waits for it. Call this method from outside any operation, since
  // inside one the callback's submission would throw std::logic_error. The result of the start is
  // dropped, but an error it throws passes through get() into the migration.
  return labelMigration_.migrateIfNeeded([this] {
    withLifecycleTransaction([](LifecycleTransaction& transaction) {
      return transaction.service->startWithinLifecycle(false);
    }).get();
  });
}

bool ServiceController::coreWasApprovedForStartup() {
  return labelMigration_.coreWasApprovedForStartup();
}

void ServiceController::waitForLegacyCoreListenerRelease(int port, std::stop_token stop) {
  labelMigration_.waitForLegacyCoreListenerRelease(port, std::move(stop));
}

// Creating the object with make_shared sets up the weak reference behind shared_from_this. A
// controller held on the stack or in a unique_ptr would throw std::bad_weak_ptr at its first
// transaction.
std::shared_ptr<ServiceController> makeServiceController(config::AppPaths paths,
                                                         ServicePlatform platform) {
  return std::make_shared<ServiceController>(std::move(paths), std::move(platform));
}

}  // namespace tessel::services
