/*
 * Carries the user's launch-at-login wish over to the system's registration of the login agent.
 * configureOnLaunch reads the wish through desiredEnabled and hands over to registerAgent or
 * unregister, and each of these looks the agent up by plistName and acts on the status it reads at
 * that moment. The wish lives in the user defaults and the registration in the platform, so
 * nothing is cached here between calls.
 */
#include "services/menu_login_agent_controller.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "config/agent_labels.h"
#include "services/app_location.h"
#include "services/messages.h"

namespace tessel::services {
namespace fs = std::filesystem;
using config::AgentLabels;
using config::agentPlistName;
namespace {

// A stored Boolean; anything else reads false.
bool boolAt(const platform::UserDefaults& defaults, const std::string& key) {
  return defaults.boolValue(key).value_or(false);
}

// Awaiting approval counts as registered, so a pending agent is not registered a second time and
// can still be withdrawn.
bool isRegistered(platform::AgentServiceStatus status) {
  return status == platform::AgentServiceStatus::enabled ||
         status == platform::AgentServiceStatus::requiresApproval;
}

}  // namespace

MenuLoginAgentController::MenuLoginAgentController(
    config::AppPaths paths, std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<platform::ServiceManagement> serviceManagement)
    : paths(std::move(paths)),
      defaults(std::move(defaults)),
      serviceManagement(std::move(serviceManagement)) {}

std::string MenuLoginAgentController::plistName() const {
  return agentPlistName(AgentLabels::forNamespace(paths.productIdentity.productNamespace).menuLogin);
}

fs::path MenuLoginAgentController::definitionFile() const {
  return paths.agentDefinitionsDirectory() / plistName();
}

bool MenuLoginAgentController::runsFromMountedVolume() const {
  return liesOnMountedVolume(paths.appBundle);
}

bool MenuLoginAgentController::desiredEnabled() {
  // The separate flag keeps a stored false from being taken for a first run: with the flag true
  // and the preference false, this block is skipped and the result is false.
  if (!boolAt(*defaults, preferenceInitializedKey)) {
    defaults->setValue(preferenceInitializedKey, true);
    defaults->setValue(preferenceKey, true);
  }
  return boolAt(*defaults, preferenceKey);
}

void MenuLoginAgentController::configureOnLaunch() {
  // Returning before desiredEnabled() means a launch from a disk image neither writes the
  // first-run defaults nor touches an existing registration.
  if (runsFromMountedVolume()) return;
  if (desiredEnabled()) {
    registerAgent();
  } else {
    unregister();
  }
}

void MenuLoginAgentController::registerAgent() {
  const std::string& displayName = paths.productIdentity.displayName;
  if (runsFromMountedVolume()) {
    throw config::ValidationError(config::formatMessage(
        config::L10n::text(kMoveToApplicationsBeforeLaunchAtLogin), {displayName}));
  }
  // The bundle is checked before the status, so a missing helper throws even when the agent is
  // already registered.
  validateBundledAgent();
  auto agent = serviceManagement->agent(plistName());
  if (isRegistered(agent->status())) return;
  agent->registerService();
}

void MenuLoginAgentController::unregister() {
  auto agent = serviceManagement->agent(plistName());
  if (isRegistered(agent->status())) agent->unregister();
}

void MenuLoginAgentController::validateBundledAgent() {
  const std::string& displayName = paths.productIdentity.displayName;
  // With an error code, the file tests return false instead of throwing, so a path that cannot be
  // examined is reported as missing.
  std::error_code error;
  // Symbolic links are followed, as a file manager's existence test does.
  if (!fs::exists(definitionFile(), error) || fs::is_directory(definitionFile(), error)) {
    throw config::ValidationError(config::formatMessage(
        config::L10n::text(kMenuLoginDefinitionMissing), {displayName}));
  }
  fs::path program = paths.loginHelperExecutable();
  // access(X_OK) asks for an execute bit even of root, so a 0644 helper is refused there too.
  if (!fs::exists(program, error) || fs::is_directory(program, error) ||
      ::access(program.c_str(), X_OK) != 0) {
    throw config::ValidationError(config::formatMessage(
        config::L10n::text(kMenuLoginComponentMissing), {displayName}));
  }
}

void MenuLoginAgentController::migrateLegacyRegistrationsIfSafe() noexcept {
  // The login agent has only ever had its present label: there is nothing to move.
}

}  // namespace tessel::services
