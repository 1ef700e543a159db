#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/live/idle_runtime_freeze.h"
#include "app/model/system_dependencies.h"
#include "config/app_paths.h"
#include "config/service/service_configuration_controller.h"
#include "install/installer_runner.h"
#include "platform/environment.h"
#include "services/menu_login_agent_controller.h"
#include "services/service_controller.h"

namespace tessel::app {

// The one set of service objects the live entries share; built once by the live factory.
struct LiveObjects {
  platform::Environment environment;
  config::AppPaths paths;
  std::function<std::optional<std::string>(const char* name)> environmentValue;
  std::shared_ptr<services::ServiceController> controller;
  std::shared_ptr<install::InstallerRunner> installer;
  std::shared_ptr<config::ServiceConfigurationController> configurationController;
  std::shared_ptr<services::MenuLoginAgentController> loginAgent;
  std::shared_ptr<IdleRuntimeFreeze> freeze;
};

// The objects for `paths`: the controller on `environment`, the installer and the configuration
// controller working through it, the login-agent controller on the environment's defaults.
std::shared_ptr<const LiveObjects> makeLiveObjects(
    platform::Environment environment, config::AppPaths paths,
    std::function<std::optional<std::string>(const char* name)> environmentValue);

// An installer over `controller` whose loopback client follows no redirect.
std::shared_ptr<install::InstallerRunner> makeLiveInstaller(
    std::shared_ptr<services::ServiceController> controller);

// The entries that read and change the background services (loadServiceSnapshot to
// reconcileTunnel, setCodingAgentPreferences, refreshCoreAfterAccessibilityGrant,
// backgroundAccessibility, recoverMissingTunnel).
void addServiceEntries(TesselSystemDependencies& record, std::shared_ptr<const LiveObjects> live);
// Launch at login, browser automation, permissions, folders and the settings panes.
void addSettingsEntries(TesselSystemDependencies& record, std::shared_ptr<const LiveObjects> live);
// The coding agents, the update, and the entries kept in the user defaults.
void addStateEntries(TesselSystemDependencies& record, std::shared_ptr<const LiveObjects> live);

}  // namespace tessel::app
