/*
 * Registers and unregisters agents and checks the resulting state instead of relying on the
 * request having returned. registerService compares the status before and after its request.
 * unregister and unregisterBeforeReregister both wait for settled(), the first without
 * cancellation, the second through waitForServiceUnregistration with a stop token. reregister
 * chains unregister and registerService, so a wait that fails stops the new registration. The
 * constructor's arguments are kept as references and must outlive the object.
 */
#include "services/registration.h"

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

namespace tessel::services {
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

// Statuses are compared as integers so that a value outside the four known ones can be told apart
// and refused.
int rawStatus(platform::AgentService& service) { return static_cast<int>(service.status()); }

bool isGone(int status) { return status == kNotRegistered || status == kNotFound; }

[[noreturn]] void refuse(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

[[noreturn]] void refuse(std::string_view message, const std::string& argument) {
  throw config::ValidationError(config::formatMessage(config::L10n::text(message), {argument}));
}

// Converts fractional seconds to whole nanoseconds for deadline arithmetic; 0.25 becomes
// 250,000,000 ns, and anything finer than a nanosecond is cut off.
std::chrono::nanoseconds secondsToDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

AgentRegistration::AgentRegistration(const config::AppPaths& paths, const ServicePlatform& platform,
                                     const ServiceAgents& agents, const Launchctl& launchctl)
    : paths_(paths), platform_(platform), agents_(agents), launchctl_(launchctl) {}

// The launchctl check comes first, so the service status is not queried while the label is still
// loaded.
bool AgentRegistration::settled(platform::AgentService& service, const std::string& label) const {
  // The status may read gone while launchd still runs the job; only both together settle it.
  return !launchctl_.loaded(label) && isGone(rawStatus(service));
}

void AgentRegistration::validatePersistentAppLocation() const {
  if (liesOnMountedVolume(paths_.appBundle)) refuse(kMoveToApplicationsFolder);
}

void AgentRegistration::validateBundledServiceDefinition(const std::string& plistName,
                                                         const std::string& displayName) const {
  const fs::path definition = paths_.agentDefinitionsDirectory() / plistName;
  struct stat attributes {};
  if (::lstat(definition.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
    refuse(kBundledServiceDefinitionMissing, displayName);
  }
}

void AgentRegistration::registerService(const std::shared_ptr<platform::AgentService>& service,
                                        const std::string& plistName,
                                        const std::string& displayName) const {
  validatePersistentAppLocation();
  validateBundledServiceDefinition(plistName, displayName);
  // The earlier status decides which message the user gets: an agent already waiting for approval
  // is refused here without a new request, while one that starts waiting after the request gets a
  // different text.
  const int before = rawStatus(*service);
  if (before == kEnabled) return;
  if (before == kRequiresApproval) refuse(kServiceAwaitingApproval, displayName);
  if (!isGone(before)) refuse(kServiceStatusUnrecognised, displayName);

  service->registerService();

  // The status is read again because a request that returns without error may still leave the
  // agent waiting for approval.
  const int after = rawStatus(*service);
  if (after == kRequiresApproval) refuse(kServiceRequiresApproval, displayName);
  if (after != kEnabled) refuse(kServiceNotRunnableAfterRegistering, displayName);
}

void AgentRegistration::unregister(const std::shared_ptr<platform::AgentService>& service,
                                   const std::string& label) const {
  const int status = rawStatus(*service);
  // An unrecognised status also returns here without an error; in reregister, the following
  // registerService then refuses it if it is still unrecognised.
  if (status != kEnabled && status != kRequiresApproval) return;
  service->unregister();
  if (!waitUntilUnregistered(service, label, kUnregistrationTimeoutSeconds)) {
    refuse(kServiceDidNotConvergeToUnregistered, label);
  }
}

bool AgentRegistration::waitUntilUnregistered(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    double timeoutSeconds) const {
  base::Clock& clock = *platform_.clock;
  const base::SteadyTime deadline = clock.now() + secondsToDuration(timeoutSeconds);
  // A timeout of zero or less skips the loop, leaving the single check at the end to give the
  // answer.
  while (clock.now() < deadline) {
    if (settled(*service, label)) return true;
    // The empty stop token can never be stopped, so this wait cannot be cancelled and the result
    // of the sleep is not needed.
    clock.sleepFor(kUnregistrationPollInterval, std::stop_token());
  }
  // The last sleep may run past the deadline, so an agent that settled during it still counts as
  // unregistered.
  return settled(*service, label);
}

void AgentRegistration::reregister(const std::shared_ptr<platform::AgentService>& service,
                                   const std::string& label, const std::string& displayName) const {
  unregister(service, label);
  registerService(service, agents_.plistNameFor(label), displayName);
}

void AgentRegistration::registerCoreIfNeeded() const {
  registerService(agents_.core(), agents_.corePlistName(),
                  paths_.productIdentity.displayName + " Core");
}

void AgentRegistration::unregisterBeforeReregister(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    std::stop_token stop) const {
  // No status test guards the request, unlike in unregister, so an error for an agent that is
  // already gone would reach the caller. The lambdas may capture by reference because the wait
  // finishes before this method returns.
  waitForServiceUnregistration([&service] { service->unregister(); },
                               [this, &service, &label] { return settled(*service, label); },
                               *platform_.clock, std::move(stop));
}

void AgentRegistration::waitForServiceUnregistration(
    const std::function<void()>& startUnregistration, const std::function<bool()>& hasConverged,
    base::Clock& clock, std::stop_token stop) {
  startUnregistration();
  // The deadline is set after the request returns, so a slow unregistration does not use up the 5
  // s for settling.
  const base::SteadyTime deadline = clock.now() + secondsToDuration(kUnregistrationTimeoutSeconds);
  for (;;) {
    // Testing before sleeping lets a state that has already converged return at once, even if a
    // stop was requested.
    if (hasConverged()) return;
    if (clock.now() >= deadline) break;
    if (!clock.sleepFor(kUnregistrationPollInterval, stop)) throw base::CancellationError();
  }
  if (hasConverged()) return;
  refuse(kSystemStateDidNotSettle);
}

}  // namespace tessel::services
