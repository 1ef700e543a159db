/*
 * Reads, requests and publishes the permission states of the app and the background Core.
 * Refreshing and requesting both set isCheckingPermissions_, which turns away a second call while
 * one is suspended, and both finish with loadPermissionStates. That method may prompt for the
 * Core's grant and restart the Core before it publishes the rows from which the next setup step is
 * chosen. accessibilitySetupTarget_ and needsAccessibilityRefresh_ carry the unfinished part of an
 * accessibility grant from one read to the next.
 */
#include <algorithm>
#include <utility>

#include "app/messages.h"
#include "app/model/system_view_model.h"

namespace tessel::app {

using Field = TesselSystemField;
using enum TesselPermissionState;

namespace {

TesselPermissionState stateOf(const TesselPermissionSnapshot& snapshot, TesselPermissionKind kind) {
  auto found = snapshot.find(kind);
  return found == snapshot.end() ? unavailable : found->second;
}

}  // namespace

TesselPermissionState TesselSystemViewModel::combinedAccessibility() const {
  return app::combinedAccessibility(appAccessibility_, backgroundAccessibility_);
}

std::optional<TesselPermissionSetupStep> TesselSystemViewModel::nextPermissionSetupStep(
    std::optional<TesselPermissionSetupStep> after) const {
  return app::nextPermissionSetupStep(permissions_, after);
}

base::Task<void> TesselSystemViewModel::refreshPermissions() {
  if (isCheckingPermissions_) co_return;
  publish(Field::isCheckingPermissions, isCheckingPermissions_, true);
  co_await loadPermissionStates();
  publish(Field::isCheckingPermissions, isCheckingPermissions_, false);
}

base::Task<void> TesselSystemViewModel::requestPermission(TesselPermissionKind kind) {
  if (isCheckingPermissions_) co_return;
  publish(Field::isCheckingPermissions, isCheckingPermissions_, true);
  // Asking for another permission clears the accessibility target, so a later read no longer leads
  // on to the Core's grant.
  if (kind != TesselPermissionKind::accessibility) {
    publish(Field::accessibilitySetupTarget, accessibilitySetupTarget_, std::nullopt);
    dependencies_.requestPermission(kind);
  } else {
    // Accessibility takes two grants, the app's first. The Core is asked about once the app has
    // its own, and if both are granted nothing is requested.
    TesselPermissionState app = stateOf(dependencies_.permissionSnapshot(), kind);
    if (app == notGranted || app == notDetermined) {
      publish(Field::accessibilitySetupTarget, accessibilitySetupTarget_,
              TesselAccessibilitySetupTarget::app);
      dependencies_.requestPermission(kind);
    } else if (app == granted) {
      TesselPermissionState core = co_await dependencies_.backgroundAccessibility(false);
      if (core == notGranted) {
        publish(Field::accessibilitySetupTarget, accessibilitySetupTarget_,
                TesselAccessibilitySetupTarget::backgroundService);
        // Passing true prompts, where false only reads. The answer is dropped because
        // loadPermissionStates below reads the state afresh.
        TesselPermissionState prompted = co_await dependencies_.backgroundAccessibility(true);
        (void)prompted;
      }
    }
  }
  co_await loadPermissionStates();
  publish(Field::isCheckingPermissions, isCheckingPermissions_, false);
}

// The Full Disk Access step just opens the settings: it neither sets isCheckingPermissions_ nor
// reads the states again.
base::Task<void> TesselSystemViewModel::performPermissionSetupStep(TesselPermissionSetupStep step) {
  std::optional<TesselPermissionKind> kind = permissionKind(step);
  if (!kind) {
    dependencies_.openFullDiskAccessSettings();
    co_return;
  }
  co_await requestPermission(*kind);
}

base::Task<void> TesselSystemViewModel::loadPermissionStates() {
  TesselPermissionSnapshot snapshot = dependencies_.permissionSnapshot();
  publish(Field::appAccessibility, appAccessibility_,
          stateOf(snapshot, TesselPermissionKind::accessibility));
  TesselPermissionState core = co_await dependencies_.backgroundAccessibility(false);
  publish(Field::backgroundAccessibility, backgroundAccessibility_, core);
  // A Core seen without the grant has to restart once it gets it. The flag and its saved copy stay
  // set until a restart succeeds.
  if (core == notGranted) {
    needsAccessibilityRefresh_ = true;
    dependencies_.saveAccessibilityRefreshPending(true);
  }
  // The user has just granted the app; lead on to the Core's grant.
  if (accessibilitySetupTarget_ == TesselAccessibilitySetupTarget::app &&
      appAccessibility_ == granted && core == notGranted) {
    publish(Field::accessibilitySetupTarget, accessibilitySetupTarget_,
            TesselAccessibilitySetupTarget::backgroundService);
    TesselPermissionState prompted = co_await dependencies_.backgroundAccessibility(true);
    (void)prompted;
    // Reads again in case the grant came with the prompt. The restart check below uses this newer
    // value through the field, not `core`.
    TesselPermissionState again = co_await dependencies_.backgroundAccessibility(false);
    publish(Field::backgroundAccessibility, backgroundAccessibility_, again);
  }
  // For example, one read finds notGranted and sets the flag; a later one finds granted and
  // restarts the Core. With the flag unset, a granted Core is left running.
  if (needsAccessibilityRefresh_ && backgroundAccessibility_ == granted) {
    co_await restartCoreAfterAccessibilityGrant();
  }
  // Computed from the fields only now, since the restart attempt may have changed the Core's
  // state.
  TesselPermissionState combined = combinedAccessibility();
  publish(Field::permissions, permissions_, permissionList(snapshot, combined));
  if (combined == granted) {
    publish(Field::accessibilitySetupTarget, accessibilitySetupTarget_, std::nullopt);
  }
}

base::Task<void> TesselSystemViewModel::restartCoreAfterAccessibilityGrant() {
  // The Core only takes up a new grant when it starts again; a later read retries.
  if (!tryBeginServiceMutation()) {
    // Keeps the combined state from showing granted while the running Core has not taken up the
    // grant. The refresh flag stays set.
    publish(Field::backgroundAccessibility, backgroundAccessibility_, unavailable);
    co_return;
  }
  bool restarted = co_await succeeds(&TesselSystemDependencies::refreshCoreAfterAccessibilityGrant);
  if (restarted) {
    needsAccessibilityRefresh_ = false;
    dependencies_.saveAccessibilityRefreshPending(false);
    TesselPermissionState core = co_await dependencies_.backgroundAccessibility(false);
    publish(Field::backgroundAccessibility, backgroundAccessibility_, core);
    // Clears an error of the permissions section only; one shown for another section stays.
    if (errorSection_ == TesselSection::permissions) {
      publish(Field::errorMessage, errorMessage_, std::nullopt);
    }
  } else {
    publish(Field::backgroundAccessibility, backgroundAccessibility_, unavailable);
    showError(TesselSection::permissions, kBackgroundPermissionNotApplied);
  }
  endServiceMutation();
}

void TesselSystemViewModel::checkSelectedFolder(std::filesystem::path url) {
  TesselFileAccess checked = dependencies_.checkFolder(url);
  std::vector<TesselFileAccess> selected = selectedFileAccess_;
  // A folder checked before keeps its place and gets the new result; a new one goes to the end.
  auto earlier = std::find_if(selected.begin(), selected.end(),
                              [&](const TesselFileAccess& entry) { return entry.url == url; });
  if (earlier == selected.end()) {
    selected.push_back(std::move(checked));
  } else {
    *earlier = std::move(checked);
  }
  publish(Field::selectedFileAccess, selectedFileAccess_, std::move(selected));
}

}  // namespace tessel::app
