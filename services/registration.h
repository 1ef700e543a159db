#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "config/app_paths.h"
#include "platform/service_management.h"
#include "services/launchctl.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// Registering and unregistering the product's agents: where the app lies, the bundled agent
// definitions, and the waits for an unregistration to settle. Synchronous; each throws
// config::ValidationError with its looked-up message (services/messages.h) or passes a platform
// error on unchanged.
class AgentRegistration {
 public:
  AgentRegistration(const config::AppPaths& paths, const ServicePlatform& platform,
                    const ServiceAgents& agents, const Launchctl& launchctl);

  // Resolves symbolic links in the app bundle's path (realpath; an unresolvable path is taken as
  // it stands) and throws kMoveToApplicationsFolder for "/Volumes" or a path below "/Volumes/".
  void validatePersistentAppLocation() const;
  // Contents/Library/LaunchAgents/<plistName> of the app bundle must be a regular file and not a
  // symbolic link (lstat; unreadable attributes count as missing); otherwise throws
  // kBundledServiceDefinitionMissing with `displayName`.
  void validateBundledServiceDefinition(const std::string& plistName,
                                        const std::string& displayName) const;
  // Location and definition checks, then registers `service` unless it is already enabled, and
  // checks that it became enabled.
  void registerService(const std::shared_ptr<platform::AgentService>& service,
                       const std::string& plistName, const std::string& displayName) const;
  // Unregisters a registered (enabled or awaiting approval) `service` and waits up to 5 s for
  // `label` to leave launchd; does nothing for a gone agent.
  void unregister(const std::shared_ptr<platform::AgentService>& service,
                  const std::string& label) const;
  // Blocks (0.1 s sleeps on the platform's clock) until launchctl print of `label` no longer
  // exits 0 and the status is gone, or until the deadline, after which one last check decides.
  bool waitUntilUnregistered(const std::shared_ptr<platform::AgentService>& service,
                             const std::string& label, double timeoutSeconds) const;
  // unregister, then registerService with the definition of `label`.
  void reregister(const std::shared_ptr<platform::AgentService>& service,
                  const std::string& label, const std::string& displayName) const;
  // registerService of the Core agent with "<displayName> Core".
  void registerCoreIfNeeded() const;
  // waitForServiceUnregistration with service->unregister() and the test "launchctl print of
  // `label` does not exit 0 and the status is gone". Throws base::CancellationError when stopped.
  void unregisterBeforeReregister(const std::shared_ptr<platform::AgentService>& service,
                                  const std::string& label, std::stop_token stop = {}) const;
  // Runs `startUnregistration` (its error is thrown), then evaluates `hasConverged` every 0.1 s
  // on `clock` for 5 s, and once more after the deadline; still false throws
  // kSystemStateDidNotSettle. A stopped sleep throws base::CancellationError.
  static void waitForServiceUnregistration(const std::function<void()>& startUnregistration,
                                           const std::function<bool()>& hasConverged,
                                           base::Clock& clock, std::stop_token stop = {});

 private:
  // launchd no longer has `label` loaded and `service` reads gone.
  bool settled(platform::AgentService& service, const std::string& label) const;

  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
};

}  // namespace tessel::services
