#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/live/live_objects.h"
#include "app/live/live_system.h"
#include "app/permissions/desktop_permission_checker.h"
#include "app/permissions/file_access_checker.h"
#include "app/permissions/file_access_mapper.h"
#include "app/permissions/privacy_anchors.h"
#include "base/async/background.h"
#include "config/browser_support.h"
#include "config/service/service_configuration.h"

namespace tessel::app {
namespace {

constexpr const char* kSkipValue = "1";

TesselPermissionState permissionState(DesktopPermissionState state) {
  switch (state) {
    case DesktopPermissionState::granted:
      return TesselPermissionState::granted;
    case DesktopPermissionState::notGranted:
      return TesselPermissionState::notGranted;
    case DesktopPermissionState::notDetermined:
      return TesselPermissionState::notDetermined;
    case DesktopPermissionState::unavailable:
      break;
  }
  return TesselPermissionState::unavailable;
}

// The two enumerations hold the same cases in the same order.
DesktopPermissionKind desktopKind(TesselPermissionKind kind) {
  return static_cast<DesktopPermissionKind>(kind);
}

const char* privacyAnchor(TesselPermissionKind kind) {
  switch (kind) {
    case TesselPermissionKind::accessibility:
      return privacyAccessibilityAnchor;
    case TesselPermissionKind::screenRecording:
      return privacyScreenCaptureAnchor;
    case TesselPermissionKind::systemEventsAutomation:
    case TesselPermissionKind::finderAutomation:
      break;
  }
  return privacyAutomationAnchor;
}

TesselPermissionSnapshot permissionSnapshot(const DesktopPermissionChecker& checker) {
  DesktopPermissionSnapshot desktop = checker.snapshot();
  TesselPermissionSnapshot snapshot;
  for (TesselPermissionKind kind : allTesselPermissionKinds) {
    auto found = desktop.states.find(desktopKind(kind));
    snapshot[kind] = found == desktop.states.end() ? TesselPermissionState::unavailable
                                                   : permissionState(found->second);
  }
  return snapshot;
}

// A standard folder's row: the folder's name, its check's title for a nameless location, and a
// translation key for the three folders the tables name.
TesselFileAccess standardFolder(const FileAccessCheck& check) {
  TesselFileAccess row = fileAccess(check);
  if (row.title == "Desktop" || row.title == "Documents" || row.title == "Downloads")
    row.localizedTitleKey = row.title;
  return row;
}

std::vector<TesselFileAccess> standardFolders(const std::vector<FileAccessCheck>& checks) {
  std::vector<TesselFileAccess> rows;
  for (const FileAccessCheck& check : checks) rows.push_back(standardFolder(check));
  return rows;
}

void setLaunchAtLogin(services::MenuLoginAgentController& agent, bool enabled) {
  if (enabled) {
    agent.registerAgent();
  } else {
    agent.unregister();
  }
  agent.defaults->setValue(agent.preferenceInitializedKey, true);
  agent.defaults->setValue(agent.preferenceKey, enabled);
  agent.migrateLegacyRegistrationsIfSafe();
}

base::Task<void> setBrowserAutomation(
    std::shared_ptr<config::ServiceConfigurationController> controller, bool enabled) {
  auto apply = [controller, enabled] { controller->applyOwnedBrowserAutomation(enabled); };
  co_await base::background(std::move(apply));
}

}  // namespace

void addSettingsEntries(TesselSystemDependencies& record, std::shared_ptr<const LiveObjects> live) {
  std::shared_ptr<services::MenuLoginAgentController> agent = live->loginAgent;
  auto environmentValue = live->environmentValue;
  record.configureLaunchAtLogin = [agent, environmentValue] {
    if (environmentValue(kSkipLoginItemConfigurationVariable) == kSkipValue) return;
    agent->configureOnLaunch();
  };
  record.loadLaunchAtLoginEnabled = [agent] { return agent->desiredEnabled(); };
  record.setLaunchAtLoginEnabled = [agent](bool enabled) { setLaunchAtLogin(*agent, enabled); };

  config::AppPaths paths = live->paths;
  record.loadBrowserAutomationEnabled = [paths] {
    std::optional<config::ServiceConfiguration> configuration =
        config::ServiceConfiguration::load(paths.configurationFile());
    return configuration && configuration->browserEnabled;
  };
  record.browserAutomationAvailable = [home = paths.home] {
    return config::BrowserSupportController::detectExecutable(
               config::BrowserSupportController::isExecutableFile, home)
        .has_value();
  };
  record.setBrowserAutomationEnabled = [controller = live->configurationController](bool enabled) {
    return setBrowserAutomation(controller, enabled);
  };

  auto checker = std::make_shared<DesktopPermissionChecker>(live->environment.privacy,
                                                            live->environment.settingsOpener);
  record.permissionSnapshot = [checker] { return permissionSnapshot(*checker); };
  record.requestPermission = [checker](TesselPermissionKind kind) {
    checker->request(desktopKind(kind));
  };
  record.openPermissionSettings = [checker](TesselPermissionKind kind) {
    checker->openPrivacySettings(privacyAnchor(kind));
  };
  record.openApplicationManagementSettings = [checker] {
    checker->openPrivacySettings(privacyAppBundlesAnchor);
  };
  record.openFilesAndFoldersSettings = [checker] {
    checker->openPrivacySettings(privacyFilesAndFoldersAnchor);
  };
  record.openFullDiskAccessSettings = [checker] {
    checker->openPrivacySettings(privacyAllFilesAnchor);
  };

  record.uncheckedStandardFolders = [home = paths.home] {
    return standardFolders(FileAccessPermissionChecker::uncheckedStandardLocations(home));
  };
  record.checkStandardFolders = [home = paths.home] {
    return standardFolders(FileAccessPermissionChecker().standardLocations(home));
  };
  record.checkFolder = [](std::filesystem::path folder) {
    FileAccessCheck check = FileAccessPermissionChecker().check(
        folder.filename().empty() ? folder.string() : folder.filename().string(), folder);
    return fileAccess(check);
  };

  record.openBackgroundItemsSettings = [management = live->environment.serviceManagement] {
    management->openSystemSettingsLoginItems();
  };
  record.openLogs = [controller = live->controller] { controller->openLogs(); };
}

}  // namespace tessel::app
