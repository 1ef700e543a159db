#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/model/service_snapshot.h"
#include "app/permissions/file_access.h"
#include "app/permissions/tessel_permission.h"
#include "base/async/task.h"
#include "coding-agents/coding_agent_preferences.h"
#include "coding-agents/coding_agent_status.h"
#include "update/update_outcome.h"
#include "update/update_progress.h"

namespace tessel::app {

// The privacy states the system reports without asking the user; a kind may be missing.
using TesselPermissionSnapshot = std::map<TesselPermissionKind, TesselPermissionState>;

// Receives each update progress value, on the main thread.
using TesselUpdateProgressHandler = std::function<void(update::TesselUpdateProgress)>;

// Every outside effect of the system view model, one closure each; the model calls them on the
// main thread and never touches launchd, files, user defaults or the network itself. Entries
// marked "throws" pass on the error of what they run; the others never fail. Asynchronous
// entries return a Task that resumes on the main thread. The entries from
// loadCodingAgentPreferences on may be replaced on an existing record.
struct TesselSystemDependencies {
  // The Core and Tunnel status as a snapshot.
  std::function<base::Task<TesselServiceSnapshot>()> loadServiceSnapshot;
  // Makes the Core ready, then verifies the local MCP endpoint; throws.
  std::function<base::Task<void>()> startServiceCore;
  // Stops the Core; throws.
  std::function<base::Task<void>()> stopServiceCore;
  // Switches the Tunnel off; throws.
  std::function<base::Task<void>()> stopTunnel;
  // Reconciles the Tunnel, then finalises the Skill migration; throws.
  std::function<base::Task<void>()> reconcileTunnel;
  // The launch-time login item configuration; throws.
  std::function<void()> configureLaunchAtLogin;
  // The user's launch-at-login preference.
  std::function<bool()> loadLaunchAtLoginEnabled;
  // Registers or unregisters the login agent and stores the preference; throws.
  std::function<void(bool)> setLaunchAtLoginEnabled;
  // The browser flag of the Core configuration.
  std::function<bool()> loadBrowserAutomationEnabled;
  // A supported browser is installed.
  std::function<bool()> browserAutomationAvailable;
  // Writes the browser flag, restarting a loaded Core; throws.
  std::function<base::Task<void>(bool)> setBrowserAutomationEnabled;
  // The current privacy states.
  std::function<TesselPermissionSnapshot()> permissionSnapshot;
  // Asks the system for one permission.
  std::function<void(TesselPermissionKind)> requestPermission;
  // Opens the kind's privacy pane.
  std::function<void(TesselPermissionKind)> openPermissionSettings;
  // Opens the App Management pane.
  std::function<void()> openApplicationManagementSettings;
  // The standard folders, not yet probed.
  std::function<std::vector<TesselFileAccess>()> uncheckedStandardFolders;
  // The standard folders, probed now.
  std::function<std::vector<TesselFileAccess>()> checkStandardFolders;
  // Probes one chosen folder.
  std::function<TesselFileAccess(std::filesystem::path)> checkFolder;
  // Opens the Files and Folders pane.
  std::function<void()> openFilesAndFoldersSettings;
  // Opens the Full Disk Access pane.
  std::function<void()> openFullDiskAccessSettings;
  // Opens the Login Items settings.
  std::function<void()> openBackgroundItemsSettings;
  // Shows the service logs.
  std::function<void()> openLogs;
  // The coding-agent preferences; none without a Core configuration; throws.
  std::function<std::optional<coding_agents::TesselCodingAgentPreferences>()>
      loadCodingAgentPreferences;
  // Writes the coding-agent keys with the Core frozen; throws.
  std::function<base::Task<void>(coding_agents::TesselCodingAgentPreferences)>
      setCodingAgentPreferences;
  // The status of "codex", then of "claude".
  std::function<base::Task<std::vector<coding_agents::TesselCodingAgentStatus>>()>
      loadCodingAgentStatuses;
  // The transaction id whose connection-refresh guidance the user dismissed.
  std::function<std::optional<std::string>()> loadDismissedUpdateGuidance;
  // Stores that id.
  std::function<void(std::string)> saveDismissedUpdateGuidance;
  // The outcome of the last update transaction, none without one; throws.
  std::function<std::optional<update::TesselUpdateOutcome>()> loadUpdateOutcome;
  // Runs the in-app update, reporting progress; true when an update was applied and the app
  // restarts. Ends with base::CancellationError once the token is stopped before installing;
  // throws.
  std::function<base::Task<bool>(TesselUpdateProgressHandler, std::stop_token)> performUpdate;
  // Asks the Core whether it holds the accessibility grant, prompting when true.
  std::function<base::Task<TesselPermissionState>(bool)> backgroundAccessibility;
  // Restarts the Core with the idle runtime frozen; throws.
  std::function<base::Task<void>()> refreshCoreAfterAccessibilityGrant;
  // The Core must be restarted to take up a new accessibility grant.
  std::function<bool()> loadAccessibilityRefreshPending;
  // Stores that flag.
  std::function<void(bool)> saveAccessibilityRefreshPending;
  // The deferred Tunnel recovery; reports nothing.
  std::function<base::Task<void>()> recoverMissingTunnel;
  // A Tunnel recovery is deferred until the service runs.
  std::function<bool()> loadPendingTunnelRecovery;
  // Stores that flag.
  std::function<void(bool)> savePendingTunnelRecovery;
};

}  // namespace tessel::app
