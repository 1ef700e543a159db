#pragma once

#include <optional>
#include <string_view>

#include "app/model/permission_setup.h"
#include "app/permissions/tessel_permission.h"

namespace tessel::views {

// What the guided setup reads: the step it last started and the model's values.
struct PermissionGuideState {
  std::optional<app::TesselPermissionSetupStep> currentStep{};
  std::optional<app::TesselAccessibilitySetupTarget> accessibilitySetupTarget{};
  bool isCheckingPermissions = false;

  bool operator==(const PermissionGuideState&) const = default;
};

// One screen of the guide. Texts are translation keys; the symbol is drawn in indigo.
struct PermissionGuideScreen {
  std::string_view symbol{};
  std::string_view title{};
  std::string_view detail{};
  // "Follow the system instructions…", on every screen but the opening one.
  bool showsNote = false;
  // "Later" on the opening screen, "Finish Later" on the others; it finishes the guide.
  std::string_view finishTitle{};
  // "Start Setup" on the opening screen, "Continue" on the others; it advances.
  std::string_view advanceTitle{};
  // The advance waits while a check runs; finishing never waits.
  bool isAdvanceEnabled = true;

  bool operator==(const PermissionGuideScreen&) const = default;
};

// The opening screen before any step and without an accessibility grant under way; the
// accessibility screen while that grant is under way; else the current step's screen.
PermissionGuideScreen permissionGuideScreen(const PermissionGuideState& state);

// The step the next advance continues after: the current step; without one, accessibility
// while an accessibility grant is under way, else none (the start).
std::optional<app::TesselPermissionSetupStep> guideStepToContinueAfter(
    const PermissionGuideState& state);

}  // namespace tessel::views
