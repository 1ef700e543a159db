#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/observers.h"
#include "app/model/permission_setup.h"
#include "app/model/service_snapshot.h"
#include "app/model/system_dependencies.h"
#include "app/model/system_field.h"
#include "app/model/tessel_section.h"
#include "app/permissions/file_access.h"
#include "app/permissions/tessel_permission.h"
#include "base/async/executor.h"
#include "base/async/gate.h"
#include "base/async/spawn.h"
#include "base/async/task.h"
#include "coding-agents/coding_agent_preferences.h"
#include "coding-agents/coding_agent_status.h"
#include "config/tessel_localization.h"
#include "update/update_progress.h"

namespace tessel::app {

// A recorded conflict on the Core's local port.
struct LocalConnectionFailure {
  // The background services were not fully stopped afterwards.
  bool recoveryFailed = false;

  bool operator==(const LocalConnectionFailure&) const = default;
};

// The one state object of the app: what the menu and the window show about the background
// services, the permissions and folders, the coding agents and the app update, and the operations
// that change them. Confined to the main thread: every operation starts and resumes there, and
// every assignment to a published field is reported to the subscribers, equal values included.
// Every outside effect goes through the dependencies. Service changes hold the busy flag
// (isChangingService); all but the stop after a port conflict are refused while it is held.
class TesselSystemViewModel {
 public:
  using Preferences = coding_agents::TesselCodingAgentPreferences;
  // An edit of the coding-agent preferences; throws to refuse it.
  using CodingAgentEdit = std::function<void(Preferences&)>;

  // Reads the pending accessibility restart and the pending Tunnel recovery; calls nothing else.
  // `executor` is the main thread's, on which the update task runs; it outlives the model.
  TesselSystemViewModel(TesselSystemDependencies dependencies,
                        config::TesselLocalization localization, base::Executor& executor);
  ~TesselSystemViewModel();
  TesselSystemViewModel(const TesselSystemViewModel&) = delete;
  TesselSystemViewModel& operator=(const TesselSystemViewModel&) = delete;

  // Published fields.
  TesselServiceState serviceState() const { return serviceState_; }
  bool isServiceEnabled() const { return isServiceEnabled_; }
  bool isLaunchAtLoginEnabled() const { return isLaunchAtLoginEnabled_; }
  bool isBrowserAutomationEnabled() const { return isBrowserAutomationEnabled_; }
  bool isBrowserAutomationAvailable() const { return isBrowserAutomationAvailable_; }
  const std::vector<TesselPermission>& permissions() const { return permissions_; }
  TesselPermissionState appAccessibility() const { return appAccessibility_; }
  TesselPermissionState backgroundAccessibility() const { return backgroundAccessibility_; }
  bool isCheckingPermissions() const { return isCheckingPermissions_; }
  std::optional<TesselAccessibilitySetupTarget> accessibilitySetupTarget() const {
    return accessibilitySetupTarget_;
  }
  const std::vector<TesselFileAccess>& fileAccess() const { return fileAccess_; }
  const std::vector<TesselFileAccess>& selectedFileAccess() const { return selectedFileAccess_; }
  bool isChangingService() const { return isChangingService_; }
  bool isRecoveringService() const { return isRecoveringService_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  TesselSection errorSection() const { return errorSection_; }
  const std::optional<Preferences>& codingAgentPreferences() const {
    return codingAgentPreferences_;
  }
  const std::vector<coding_agents::TesselCodingAgentStatus>& codingAgentStatuses() const {
    return codingAgentStatuses_;
  }
  bool showsConnectionRefreshGuidance() const { return showsConnectionRefreshGuidance_; }
  const std::optional<update::TesselUpdateProgress>& updateProgress() const {
    return updateProgress_;
  }
  const std::optional<std::string>& updateMessage() const { return updateMessage_; }

  // Plain state.
  bool needsAccessibilityRefresh() const { return needsAccessibilityRefresh_; }
  const std::optional<std::string>& presentedUpdateTransactionID() const {
    return presentedUpdateTransactionID_;
  }
  // An update task is held (from startUpdate until shortly after it ends).
  bool hasUpdateTask() const { return updateTask_.has_value(); }
  const std::optional<LocalConnectionFailure>& localConnectionFailure() const {
    return localConnectionFailure_;
  }
  bool pendingTunnelRecovery() const { return pendingTunnelRecovery_; }
  // The pages call some entries directly.
  const TesselSystemDependencies& dependencies() const { return dependencies_; }
  const config::TesselLocalization& localization() const { return localization_; }

  // Calls `callback` after every assignment to a published field, naming it, until the
  // Subscription is dropped.
  [[nodiscard]] Subscription subscribe(std::function<void(TesselSystemField)> callback);

  // What the app actions and the pages write.
  void setRecoveringService(bool recovering);
  void setAccessibilitySetupTarget(std::optional<TesselAccessibilitySetupTarget> target);
  void setFileAccess(std::vector<TesselFileAccess> folders);
  // Marks a deferred Tunnel recovery as pending and saves that, unless it is pending already.
  void markPendingTunnelRecovery();

  // Shows a snapshot: its state always; clears a pending Tunnel recovery once running; records a
  // new port conflict silently; a running snapshot clears a recorded conflict and its own text.
  void apply(const TesselServiceSnapshot& snapshot);
  // The text of a port conflict, in the model's language.
  std::string localConnectionErrorMessage(bool recoveryFailed) const;

  // Returns once the caller holds the busy flag, in arrival order behind the holder.
  base::Task<void> acquireServiceMutation();
  // Hands the flag to the next waiter (resumed on a later turn) or clears it.
  void endServiceMutation();

  // Fills the whole model once at start-up; never fails and never takes the flag.
  base::Task<void> load();
  // Reads the service state again (sharing a read already running), and runs a deferred Tunnel
  // recovery when allowed, pending, possible and the flag is free.
  base::Task<void> refreshServiceState(bool allowTunnelRecovery);
  // Stops the services after a recorded port conflict, waiting for the flag.
  base::Task<void> stopServicesAfterLocalConnectionConflict();

  // Starts or stops the services; false when refused or failed.
  base::Task<bool> setServiceEnabled(bool enabled);
  // The same, for the "Allow background running" switch.
  base::Task<bool> setBackgroundRunningAllowed(bool allowed);
  // Changes the browser flag; false only when refused (busy, or no browser to enable).
  base::Task<bool> setBrowserAutomationEnabled(bool enabled);
  // Changes the login item unless the flag is held; never takes the flag.
  base::Task<void> setLaunchAtLoginEnabled(bool enabled);

  // Coding-agent changes: refused while busy; a failure shows on the AI Agent page, and the
  // preferences, statuses and service state are read again afterwards.
  base::Task<void> setDefaultCodingAgent(std::string profile);
  base::Task<void> setCodingAgentEnabled(bool enabled, std::string profile);

  // Starts the update task unless busy. The flag is held until it ends, and for good once an
  // update was applied (the bundles are being replaced).
  void startUpdate();
  // Cancels the update task while it checks, downloads or verifies; never while installing.
  void cancelUpdate();
  // Hides the connection-refresh guidance, remembering a presented update's dismissal.
  void dismissConnectionRefreshGuidance();
  // Reports that the start-up upgrade of the runtime product surface failed.
  void runtimeProductSurfaceUpgradeFailed();

  // Reads all permission states again; dropped while a read or request runs.
  base::Task<void> refreshPermissions();
  // Asks for one permission, then reads all states; dropped while a read or request runs.
  base::Task<void> requestPermission(TesselPermissionKind kind);
  // The setup step to show after `after` (none: the first).
  std::optional<TesselPermissionSetupStep> nextPermissionSetupStep(
      std::optional<TesselPermissionSetupStep> after) const;
  // Requests the step's permission, or opens the Full Disk Access pane.
  base::Task<void> performPermissionSetupStep(TesselPermissionSetupStep step);
  // Probes a folder the user chose and records it, replacing an earlier check of it.
  void checkSelectedFolder(std::filesystem::path url);
  // The app's and the Core's accessibility together.
  TesselPermissionState combinedAccessibility() const;

 private:
  // A snapshot and the number of the read that produced it; reads are numbered as they begin.
  struct NumberedSnapshot {
    std::uint64_t number = 0;
    TesselServiceSnapshot snapshot;
  };
  // A read still running, which a refresh may share; done opens with none when the read failed
  // or was abandoned.
  struct RunningRead {
    std::uint64_t number = 0;
    base::Gate<std::optional<TesselServiceSnapshot>> done;
  };
  struct ReadRelease;
  struct WaiterRelease;

  template <class Member, class Value>
  void publish(TesselSystemField field, Member& member, Value&& value) {
    member = std::forward<Value>(value);
    observers_.notify(field);
  }
  std::string text(std::string_view key) const { return localization_.text(key); }
  void showError(TesselSection section, std::string_view key);
  void recordLocalConnectionFailure(bool recoveryFailed);

  // Sets the busy flag unless it is held; false when held.
  bool tryBeginServiceMutation();

  // A fresh read of the service state.
  base::Task<NumberedSnapshot> readServiceSnapshot();
  // The read already running, else a fresh one.
  base::Task<NumberedSnapshot> sharedServiceSnapshot();
  // Applies a read unless a read begun later has been applied already.
  void applyRead(const NumberedSnapshot& read);
  // A fresh read, applied.
  base::Task<void> readAndApplyServiceSnapshot();
  // Awaits an entry, answering whether it succeeded.
  base::Task<bool> succeeds(std::function<base::Task<void>()> TesselSystemDependencies::*entry);

  base::Task<bool> setProductServiceEnabled(bool enabled, std::string_view failureText);
  base::Task<void> updateProductService(bool enabled);
  base::Task<void> startProductService();

  base::Task<void> changeCodingAgent(CodingAgentEdit edit);
  base::Task<bool> saveCodingAgentChange(Preferences current, CodingAgentEdit edit);
  // Reads the coding-agent preferences (keeping the old ones when that fails) and statuses.
  base::Task<void> loadCodingAgents();

  base::Task<void> runUpdate();
  void showUpdateFailure(std::exception_ptr error);
  void presentUpdateOutcome();

  base::Task<void> loadPermissionStates();
  base::Task<void> restartCoreAfterAccessibilityGrant();

  // Published fields.
  TesselServiceState serviceState_ = TesselServiceState::loading;
  bool isServiceEnabled_ = false;
  bool isLaunchAtLoginEnabled_ = true;
  bool isBrowserAutomationEnabled_ = false;
  bool isBrowserAutomationAvailable_ = false;
  std::vector<TesselPermission> permissions_;
  TesselPermissionState appAccessibility_ = TesselPermissionState::unavailable;
  TesselPermissionState backgroundAccessibility_ = TesselPermissionState::unavailable;
  bool isCheckingPermissions_ = false;
  std::optional<TesselAccessibilitySetupTarget> accessibilitySetupTarget_;
  bool needsAccessibilityRefresh_ = false;
  std::vector<TesselFileAccess> fileAccess_;
  std::vector<TesselFileAccess> selectedFileAccess_;
  bool isChangingService_ = false;
  bool isRecoveringService_ = false;
  std::optional<std::string> errorMessage_;
  TesselSection errorSection_ = TesselSection::settings;
  std::optional<Preferences> codingAgentPreferences_;
  std::vector<coding_agents::TesselCodingAgentStatus> codingAgentStatuses_;
  bool showsConnectionRefreshGuidance_ = false;
  std::optional<update::TesselUpdateProgress> updateProgress_;
  std::optional<std::string> updateMessage_;
  std::optional<std::string> presentedUpdateTransactionID_;
  std::optional<base::SpawnHandle<void>> updateTask_;
  std::optional<LocalConnectionFailure> localConnectionFailure_;
  std::deque<std::shared_ptr<base::Gate<>>> serviceMutationWaiters_;
  bool pendingTunnelRecovery_ = false;
  const TesselSystemDependencies dependencies_;
  const config::TesselLocalization localization_;

  base::Executor& executor_;
  Observers<TesselSystemField> observers_;
  std::uint64_t readsBegun_ = 0;
  std::uint64_t lastAppliedRead_ = 0;
  std::shared_ptr<RunningRead> runningRead_;
  // Lets work posted to the executor notice that the model is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessel::app
