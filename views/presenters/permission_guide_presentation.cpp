/*
 * Turns the guide's progress into the symbol, texts and button titles of one screen.
 * permissionGuideScreen asks guideStepToContinueAfter which step applies, so the screen on view
 * and the step the next advance continues after follow one rule. When no step applies, the opening
 * screen is used. Nothing is stored between calls.
 */
#include "views/presenters/permission_guide_presentation.h"

#include "views/messages.h"

namespace tessel::views {
namespace {

using app::TesselPermissionSetupStep;

PermissionGuideScreen stepScreen(TesselPermissionSetupStep step) {
  // The fields common to the steps are set here; symbol, title and detail stay empty if the value
  // matches no case.
  PermissionGuideScreen screen{
      .showsNote = true, .finishTitle = kFinishLater, .advanceTitle = kContinue};
  switch (step) {
    case TesselPermissionSetupStep::accessibility:
      screen.symbol = "accessibility";
      screen.title = kAccessibility;
      screen.detail = kAccessibilityDetail;
      break;
    case TesselPermissionSetupStep::screenRecording:
      screen.symbol = "rectangle.inset.filled.and.person.filled";
      screen.title = kScreenRecording;
      screen.detail = kScreenRecordingDetail;
      break;
    case TesselPermissionSetupStep::fullDiskAccess:
      screen.symbol = "externaldrive.fill";
      screen.title = kFullDiskAccess;
      screen.detail = kFullDiskAccessDetail;
      break;
    case TesselPermissionSetupStep::systemEventsAutomation:
      screen.symbol = "gearshape.2.fill";
      screen.title = kSystemEventsAutomation;
      screen.detail = kSystemEventsAutomationDetail;
      break;
    case TesselPermissionSetupStep::finderAutomation:
      screen.symbol = "folder.fill";
      screen.title = kFinderAutomation;
      screen.detail = kFinderAutomationDetail;
      break;
  }
  return screen;
}

PermissionGuideScreen openingScreen() {
  return {.symbol = "hand.raised.fill",
          .title = kSetUpMacOSPermissions,
          .detail = kGuideOpeningDetail,
          .showsNote = false,
          .finishTitle = kLater,
          .advanceTitle = kStartSetup};
}

}  // namespace

PermissionGuideScreen permissionGuideScreen(const PermissionGuideState& state) {
  std::optional<TesselPermissionSetupStep> shown = guideStepToContinueAfter(state);
  PermissionGuideScreen screen = shown ? stepScreen(*shown) : openingScreen();
  // Set after either builder has run, replacing the default of true.
  screen.isAdvanceEnabled = !state.isCheckingPermissions;
  return screen;
}

std::optional<TesselPermissionSetupStep> guideStepToContinueAfter(
    const PermissionGuideState& state) {
  // The current step wins: with finderAutomation current and an accessibility target set, the
  // result is finderAutomation. The target counts only before a step has been started.
  if (state.currentStep) return state.currentStep;
  if (state.accessibilitySetupTarget) return TesselPermissionSetupStep::accessibility;
  return std::nullopt;
}

}  // namespace tessel::views
