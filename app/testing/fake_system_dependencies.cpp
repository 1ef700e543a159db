/*
 * Implements a fake set of system dependencies from two records of the same type. The constructor
 * fills `answers` with neutral callables, and record() returns a second record whose entries
 * append their name to `calls` and forward to `answers`. Forwarding looks the answer up at call
 * time, so a test can replace one after handing the record out. The entries capture `this`, so the
 * fake must outlive every copy of the record. Tests read the log directly or through count() and
 * callsWithout().
 */
#include "app/testing/fake_system_dependencies.h"

#include <algorithm>
#include <utility>

namespace tessel::app::testing {

namespace {

// A default-constructed snapshot serves as the stopped service.
base::Task<TesselServiceSnapshot> stoppedSnapshot() { co_return TesselServiceSnapshot{}; }

// Finishes without reporting progress or looking at the stop token; a test of either needs its own
// answer.
base::Task<bool> upToDate(TesselUpdateProgressHandler, std::stop_token) { co_return false; }

base::Task<void> ignoreFlag(bool) { co_return; }

base::Task<void> ignorePreferences(coding_agents::TesselCodingAgentPreferences) { co_return; }

base::Task<std::vector<coding_agents::TesselCodingAgentStatus>> noStatuses() { co_return {}; }

// Gives the same answer whatever the flag says.
base::Task<TesselPermissionState> unavailableAccessibility(bool) {
  co_return TesselPermissionState::unavailable;
}

// The display name is the last path component: "/tmp/Documents" gives "Documents", while a path
// ending in a slash gives an empty name.
TesselFileAccess uncheckedFolder(std::filesystem::path url) {
  return TesselFileAccess{url.filename().string(), url, TesselFileAccessState::notChecked,
                          std::nullopt};
}

}  // namespace

base::Task<void> done() { co_return; }

// Designated initialisers must follow the order in which TesselSystemDependencies declares its
// members. A new dependency needs a neutral answer here and a line in record(); without the latter
// its entry in the returned record stays default-constructed, neither logged nor forwarded.
FakeSystemDependencies::FakeSystemDependencies() {
  answers = TesselSystemDependencies{
      .loadServiceSnapshot = stoppedSnapshot,
      .startServiceCore = done,
      .stopServiceCore = done,
      .stopTunnel = done,
      .reconcileTunnel = done,
      .configureLaunchAtLogin = [] {},
      .loadLaunchAtLoginEnabled = [] { return false; },
      .setLaunchAtLoginEnabled = [](bool) {},
      .loadBrowserAutomationEnabled = [] { return false; },
      .browserAutomationAvailable = [] { return false; },
      .setBrowserAutomationEnabled = ignoreFlag,
      .permissionSnapshot = [] { return TesselPermissionSnapshot{}; },
      .requestPermission = [](TesselPermissionKind) {},
      .openPermissionSettings = [](TesselPermissionKind) {},
      .openApplicationManagementSettings = [] {},
      .uncheckedStandardFolders = [] { return std::vector<TesselFileAccess>{}; },
      .checkStandardFolders = [] { return std::vector<TesselFileAccess>{}; },
      .checkFolder = uncheckedFolder,
      .openFilesAndFoldersSettings = [] {},
      .openFullDiskAccessSettings = [] {},
      .openBackgroundItemsSettings = [] {},
      .openLogs = [] {},
      .loadCodingAgentPreferences =
          [] { return std::optional<coding_agents::TesselCodingAgentPreferences>(); },
      .setCodingAgentPreferences = ignorePreferences,
      .loadCodingAgentStatuses = noStatuses,
      .loadDismissedUpdateGuidance = [] { return std::optional<std::string>(); },
      .saveDismissedUpdateGuidance = [](std::string) {},
      .loadUpdateOutcome = [] { return std::optional<update::TesselUpdateOutcome>(); },
      .performUpdate = upToDate,
      .backgroundAccessibility = unavailableAccessibility,
      .refreshCoreAfterAccessibilityGrant = done,
      .loadAccessibilityRefreshPending = [] { return false; },
      .saveAccessibilityRefreshPending = [](bool) {},
      .recoverMissingTunnel = done,
      .loadPendingTunnelRecovery = [] { return false; },
      .savePendingTunnelRecovery = [](bool) {},
  };
}

// Each entry logs its name, then runs the answer of the moment.
#define TESSEL_FAKE_ENTRY(name)                   \
  record.name = [this](auto... arguments) {       \
    calls.push_back(#name);                       \
    return answers.name(std::move(arguments)...); \
  };

// For stopTunnel the macro assigns record.stopTunnel a lambda that appends "stopTunnel" to `calls`
// and returns answers.stopTunnel(). The generic parameter pack lets one body fit every signature.
// The lambda is not itself a coroutine, so an async entry is logged when it is called, even if its
// Task is never awaited. `calls` has no lock, so entries must not run on several threads at once.
TesselSystemDependencies FakeSystemDependencies::record() {
  // The macro assigns to a local of exactly this name.
  TesselSystemDependencies record;
  TESSEL_FAKE_ENTRY(loadServiceSnapshot)
  TESSEL_FAKE_ENTRY(startServiceCore)
  TESSEL_FAKE_ENTRY(stopServiceCore)
  TESSEL_FAKE_ENTRY(stopTunnel)
  TESSEL_FAKE_ENTRY(reconcileTunnel)
  TESSEL_FAKE_ENTRY(configureLaunchAtLogin)
  TESSEL_FAKE_ENTRY(loadLaunchAtLoginEnabled)
  TESSEL_FAKE_ENTRY(setLaunchAtLoginEnabled)
  TESSEL_FAKE_ENTRY(loadBrowserAutomationEnabled)
  TESSEL_FAKE_ENTRY(browserAutomationAvailable)
  TESSEL_FAKE_ENTRY(setBrowserAutomationEnabled)
  TESSEL_FAKE_ENTRY(permissionSnapshot)
  TESSEL_FAKE_ENTRY(requestPermission)
  TESSEL_FAKE_ENTRY(openPermissionSettings)
  TESSEL_FAKE_ENTRY(openApplicationManagementSettings)
  TESSEL_FAKE_ENTRY(uncheckedStandardFolders)
  TESSEL_FAKE_ENTRY(checkStandardFolders)
  TESSEL_FAKE_ENTRY(checkFolder)
  TESSEL_FAKE_ENTRY(openFilesAndFoldersSettings)
  TESSEL_FAKE_ENTRY(openFullDiskAccessSettings)
  TESSEL_FAKE_ENTRY(openBackgroundItemsSettings)
  TESSEL_FAKE_ENTRY(openLogs)
  TESSEL_FAKE_ENTRY(loadCodingAgentPreferences)
  TESSEL_FAKE_ENTRY(setCodingAgentPreferences)
  TESSEL_FAKE_ENTRY(loadCodingAgentStatuses)
  TESSEL_FAKE_ENTRY(loadDismissedUpdateGuidance)
  TESSEL_FAKE_ENTRY(saveDismissedUpdateGuidance)
  TESSEL_FAKE_ENTRY(loadUpdateOutcome)
  TESSEL_FAKE_ENTRY(performUpdate)
  TESSEL_FAKE_ENTRY(backgroundAccessibility)
  TESSEL_FAKE_ENTRY(refreshCoreAfterAccessibilityGrant)
  TESSEL_FAKE_ENTRY(loadAccessibilityRefreshPending)
  TESSEL_FAKE_ENTRY(saveAccessibilityRefreshPending)
  TESSEL_FAKE_ENTRY(recoverMissingTunnel)
  TESSEL_FAKE_ENTRY(loadPendingTunnelRecovery)
  TESSEL_FAKE_ENTRY(savePendingTunnelRecovery)
  return record;
}

#undef TESSEL_FAKE_ENTRY

// Compares whole names, so a misspelt one gives 0 rather than an error.
int FakeSystemDependencies::count(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Keeps order and repeats: with calls of stopTunnel, openLogs, stopTunnel and openLogs ignored,
// the result is stopTunnel twice. An ignored name that was never called has no effect.
std::vector<std::string> FakeSystemDependencies::callsWithout(
    const std::vector<std::string>& ignored) const {
  std::vector<std::string> kept;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept), [&](const std::string& call) {
    return std::find(ignored.begin(), ignored.end(), call) == ignored.end();
  });
  return kept;
}

}  // namespace tessel::app::testing
