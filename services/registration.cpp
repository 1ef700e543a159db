// The registration primitives of the service controller: where the app lies, the bundled agent
// definitions, registering and unregistering an agent, the waits for an unregistration to
// settle, and the launchctl verbs that start, stop and load agents.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/cancellation.h"
#include "base/text.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "services/app_location.h"
#include "services/messages.h"
#include "services/service_controller.h"

namespace tessel::services {
using config::agentPlistName;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kUnregistrationTimeoutSeconds = 5;
constexpr std::chrono::milliseconds kUnregistrationPollInterval = 100ms;

// The raw SMAppService.Status values; anything else is a status the app does not know.
constexpr int kNotRegistered = static_cast<int>(platform::AgentServiceStatus::notRegistered);
constexpr int kEnabled = static_cast<int>(platform::AgentServiceStatus::enabled);
constexpr int kRequiresApproval = static_cast<int>(platform::AgentServiceStatus::requiresApproval);
constexpr int kNotFound = static_cast<int>(platform::AgentServiceStatus::notFound);

int rawStatus(platform::AgentService& service) { return static_cast<int>(service.status()); }

bool isGone(int status) { return status == kNotRegistered || status == kNotFound; }

[[noreturn]] void refuse(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

[[noreturn]] void refuse(std::string_view message, const std::string& argument) {
  throw config::ValidationError(config::formatMessage(config::L10n::text(message), {argument}));
}

std::chrono::nanoseconds secondsToDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

void ServiceController::validatePersistentAppLocation() const {
  if (liesOnMountedVolume(paths.appBundle)) refuse(kMoveToApplicationsFolder);
}

void ServiceController::validateBundledServiceDefinition(const std::string& plistName,
                                                         const std::string& displayName) const {
  const fs::path definition = paths.agentDefinitionsDirectory() / plistName;
  struct stat attributes {};
  if (::lstat(definition.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
    refuse(kBundledServiceDefinitionMissing, displayName);
  }
}

void ServiceController::registerService(const std::shared_ptr<platform::AgentService>& service,
                                        const std::string& plistName,
                                        const std::string& displayName) {
  validatePersistentAppLocation();
  validateBundledServiceDefinition(plistName, displayName);
  const int before = rawStatus(*service);
  if (before == kEnabled) return;
  if (before == kRequiresApproval) refuse(kServiceAwaitingApproval, displayName);
  if (!isGone(before)) refuse(kServiceStatusUnrecognised, displayName);

  service->registerService();

  const int after = rawStatus(*service);
  if (after == kRequiresApproval) refuse(kServiceRequiresApproval, displayName);
  if (after != kEnabled) refuse(kServiceNotRunnableAfterRegistering, displayName);
}

void ServiceController::unregister(const std::shared_ptr<platform::AgentService>& service,
                                   const std::string& label) {
  const int status = rawStatus(*service);
  if (status != kEnabled && status != kRequiresApproval) return;
  service->unregister();
  if (!waitUntilUnregistered(service, label, kUnregistrationTimeoutSeconds)) {
    refuse(kServiceDidNotConvergeToUnregistered, label);
  }
}

bool ServiceController::waitUntilUnregistered(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    double timeoutSeconds) {
  base::Clock& clock = *platform.clock;
  const base::SteadyTime deadline = clock.now() + secondsToDuration(timeoutSeconds);
  while (clock.now() < deadline) {
    // The status may read gone while launchd still runs the job; only both together settle it.
    if (!launchdLoaded(label) && isGone(rawStatus(*service))) return true;
    clock.sleepFor(kUnregistrationPollInterval, std::stop_token());
  }
  return !launchdLoaded(label) && isGone(rawStatus(*service));
}

void ServiceController::reregister(const std::shared_ptr<platform::AgentService>& service,
                                   const std::string& label, const std::string& displayName) {
  unregister(service, label);
  const std::string plistName = label == coreLabel() ? agentPlistName(label) : tunnelPlistName();
  registerService(service, plistName, displayName);
}

void ServiceController::registerCoreIfNeeded() {
  registerService(coreAgentService(), corePlistName(), paths.productIdentity.displayName + " Core");
}

void ServiceController::unregisterBeforeReregister(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    std::stop_token stop) {
  waitForServiceUnregistration(
      [&service] { service->unregister(); },
      [this, &service, &label] { return !launchdLoaded(label) && isGone(rawStatus(*service)); },
      *platform.clock, std::move(stop));
}

void ServiceController::waitForServiceUnregistration(
    const std::function<void()>& startUnregistration, const std::function<bool()>& hasConverged,
    base::Clock& clock, std::stop_token stop) {
  startUnregistration();
  const base::SteadyTime deadline = clock.now() + secondsToDuration(kUnregistrationTimeoutSeconds);
  for (;;) {
    if (hasConverged()) return;
    if (clock.now() >= deadline) break;
    if (!clock.sleepFor(kUnregistrationPollInterval, stop)) throw base::CancellationError();
  }
  if (hasConverged()) return;
  refuse(kSystemStateDidNotSettle);
}

void ServiceController::kickstartRegisteredService(const std::string& label,
                                                   const std::string& displayName,
                                                   bool killExisting) {
  std::vector<std::string> arguments = {"kickstart"};
  if (killExisting) arguments.push_back("-k");
  arguments.push_back(launchctlTarget(label));
  platform::ProcessExecution execution = runLaunchctl(arguments);
  if (execution.status != 0) {
    throw config::ValidationError(commandError(execution.output, displayName));
  }
}

platform::ProcessExecution ServiceController::bootout(const std::string& label) const {
  return runLaunchctl({"bootout", launchctlTarget(label)});
}

platform::ProcessExecution ServiceController::bootstrap(const std::string& plistPath) const {
  return runLaunchctl({"bootstrap", "gui/" + std::to_string(platform.uid), plistPath});
}

bool ServiceController::launchdLoaded(const std::string& label) const {
  try {
    return runLaunchctl({"print", launchctlTarget(label)}).status == 0;
  } catch (const std::exception&) {
    // launchctl that cannot run (or outlives its bound) says nothing about the label.
    return false;
  }
}

std::string ServiceController::commandError(std::string_view output, std::string_view action) {
  std::string trimmed = base::trimBlanksAndLineBreaks(output);
  if (!trimmed.empty()) return trimmed;
  return config::formatMessage(config::L10n::text(kKestrelActionFailed), {action});
}

void ServiceController::openLogs() const {
  const fs::path folder = paths.logsDirectory();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (platform.opener) platform.opener(folder);
}

}  // namespace tessel::services
