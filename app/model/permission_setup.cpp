/*
 * Holds the rules of the permission setup as functions without state: how two accessibility
 * readings become one, how a snapshot becomes rows, and which step follows. The rows that
 * permissionList builds are what nextPermissionSetupStep searches to decide whether a step can be
 * skipped.
 */
#include "app/model/permission_setup.h"

#include <algorithm>

namespace tessel::app {

std::optional<TesselPermissionKind> permissionKind(TesselPermissionSetupStep step) {
  switch (step) {
    case TesselPermissionSetupStep::accessibility:
      return TesselPermissionKind::accessibility;
    case TesselPermissionSetupStep::screenRecording:
      return TesselPermissionKind::screenRecording;
    case TesselPermissionSetupStep::fullDiskAccess:
      return std::nullopt;
    case TesselPermissionSetupStep::systemEventsAutomation:
      return TesselPermissionKind::systemEventsAutomation;
    case TesselPermissionSetupStep::finderAutomation:
      return TesselPermissionKind::finderAutomation;
  }
  return std::nullopt;
}

namespace {

bool isDone(const std::vector<TesselPermission>& permissions, TesselPermissionSetupStep step) {
  std::optional<TesselPermissionKind> kind = permissionKind(step);
  // Full Disk Access has no row to look up, so it never counts as done and is not skipped.
  if (!kind) return false;
  return std::any_of(permissions.begin(), permissions.end(), [&](const TesselPermission& row) {
    return row.kind == *kind && row.state == TesselPermissionState::granted;
  });
}

}  // namespace

TesselPermissionState combinedAccessibility(TesselPermissionState app,
                                            TesselPermissionState backgroundService) {
  using enum TesselPermissionState;
  auto either = [&](TesselPermissionState state) {
    return app == state || backgroundService == state;
  };
  if (app == granted && backgroundService == granted) return granted;
  // The order of these checks decides mixed pairs: granted with unavailable gives unavailable,
  // granted with notGranted gives incomplete, and notGranted with notDetermined gives notGranted.
  if (either(unavailable)) return unavailable;
  if (either(granted)) return incomplete;
  if (either(notGranted)) return notGranted;
  return notDetermined;
}

std::vector<TesselPermission> permissionList(const TesselPermissionSnapshot& snapshot,
                                             TesselPermissionState accessibility) {
  std::vector<TesselPermission> rows;
  for (TesselPermissionKind kind : allTesselPermissionKinds) {
    auto found = snapshot.find(kind);
    TesselPermissionState state =
        found == snapshot.end() ? TesselPermissionState::unavailable : found->second;
    // Replaces the snapshot's own value, present or missing, with the one the caller passed.
    if (kind == TesselPermissionKind::accessibility) state = accessibility;
    rows.push_back({kind, state});
  }
  return rows;
}

std::optional<TesselPermissionSetupStep> nextPermissionSetupStep(
    const std::vector<TesselPermission>& permissions,
    std::optional<TesselPermissionSetupStep> after) {
  // Accessibility repeats until it is granted; the other steps are left behind once shown, granted
  // or not.
  if (after == TesselPermissionSetupStep::accessibility && !isDone(permissions, *after)) {
    return after;
  }
  auto step = allTesselPermissionSetupSteps.begin();
  // The search starts one past `after`: for fullDiskAccess at index 2 it begins at index 3,
  // systemEventsAutomation. After the last step it begins at the end and finds nothing. `after`
  // must be in the array, because stepping past a failed find would leave its bounds.
  if (after) step = std::find(step, allTesselPermissionSetupSteps.end(), *after) + 1;
  for (; step != allTesselPermissionSetupSteps.end(); ++step) {
    if (!isDone(permissions, *step)) return *step;
  }
  return std::nullopt;
}

const char* rawValue(TesselPermissionSetupStep step) {
  switch (step) {
    case TesselPermissionSetupStep::accessibility:
      return "accessibility";
    case TesselPermissionSetupStep::screenRecording:
      return "screenRecording";
    case TesselPermissionSetupStep::fullDiskAccess:
      return "fullDiskAccess";
    case TesselPermissionSetupStep::systemEventsAutomation:
      return "systemEventsAutomation";
    case TesselPermissionSetupStep::finderAutomation:
      return "finderAutomation";
  }
  return "unknown";
}

void PrintTo(TesselPermissionSetupStep step, std::ostream* out) { *out << rawValue(step); }

}  // namespace tessel::app
