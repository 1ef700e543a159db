#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <vector>

#include "app/model/system_dependencies.h"
#include "app/permissions/tessel_permission.h"

namespace tessel::app {

// The steps of the guided permission setup, in the order the setup walks them.
enum class TesselPermissionSetupStep {
  accessibility,
  screenRecording,
  fullDiskAccess,
  systemEventsAutomation,
  finderAutomation,
};

inline constexpr std::array<TesselPermissionSetupStep, 5> allTesselPermissionSetupSteps = {
    TesselPermissionSetupStep::accessibility, TesselPermissionSetupStep::screenRecording,
    TesselPermissionSetupStep::fullDiskAccess, TesselPermissionSetupStep::systemEventsAutomation,
    TesselPermissionSetupStep::finderAutomation};

// The permission a step asks for; none for Full Disk Access, which cannot be read.
std::optional<TesselPermissionKind> permissionKind(TesselPermissionSetupStep step);

// The accessibility the window shows for the app and the background Core together: granted only
// when both are, unavailable when either is, incomplete when one is granted.
TesselPermissionState combinedAccessibility(TesselPermissionState app,
                                            TesselPermissionState backgroundService);

// The four rows of the permission list, in kind order: accessibility with `accessibility`, the
// other kinds as `snapshot` has them (unavailable when missing).
std::vector<TesselPermission> permissionList(const TesselPermissionSnapshot& snapshot,
                                             TesselPermissionState accessibility);

// The step to show after `after` (none: from the start) given the `permissions` rows: the first
// later step whose permission is not granted, Full Disk Access always; accessibility again while
// it is not granted. None once no step is left.
std::optional<TesselPermissionSetupStep> nextPermissionSetupStep(
    const std::vector<TesselPermission>& permissions,
    std::optional<TesselPermissionSetupStep> after);

// The step name, for logs and test output.
const char* rawValue(TesselPermissionSetupStep step);
void PrintTo(TesselPermissionSetupStep step, std::ostream* out);

}  // namespace tessel::app
