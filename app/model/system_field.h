#pragma once

#include <ostream>

namespace tessel::app {

// The published fields of the system view model, named to its observers after each assignment.
enum class TesselSystemField {
  serviceState,
  isServiceEnabled,
  isLaunchAtLoginEnabled,
  isBrowserAutomationEnabled,
  isBrowserAutomationAvailable,
  permissions,
  appAccessibility,
  backgroundAccessibility,
  isCheckingPermissions,
  accessibilitySetupTarget,
  fileAccess,
  selectedFileAccess,
  isChangingService,
  isRecoveringService,
  errorMessage,
  errorSection,
  codingAgentPreferences,
  codingAgentStatuses,
  showsConnectionRefreshGuidance,
  updateProgress,
  updateMessage,
};

// The field's name.
const char* rawValue(TesselSystemField field);
void PrintTo(TesselSystemField field, std::ostream* out);

}  // namespace tessel::app
