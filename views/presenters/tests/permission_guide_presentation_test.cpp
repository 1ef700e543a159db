/*
 * Checks how a guide state turns into the screen to show and into the step to continue after. With
 * neither a current step nor a setup target the opening screen appears; otherwise the current step
 * picks the texts, and a target on its own stands for the accessibility step.
 * permissionGuideScreen and guideStepToContinueAfter must agree on that step, so the tests put the
 * same state to both where the step matters. A running check is a separate input that only
 * disables the advance button.
 */
#include "views/presenters/permission_guide_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessel::views {
namespace {

using app::TesselAccessibilitySetupTarget;
using Step = app::TesselPermissionSetupStep;

TEST(PermissionGuideScreenTest, OpeningScreen) {
  EXPECT_EQ(permissionGuideScreen({}),
            (PermissionGuideScreen{
                .symbol = "hand.raised.fill",
                .title = "Set up macOS permissions",
                .detail = "Tessel will guide you through each permission. It will not request "
                          "them until you start.",
                .showsNote = false,
                .finishTitle = "Later",
                .advanceTitle = "Start Setup",
                .isAdvanceEnabled = true}));
  // No step is under way yet, so there is none to continue after. The empty optional tells the
  // opening screen apart from a real step.
  EXPECT_EQ(guideStepToContinueAfter({}), std::nullopt);
}

TEST(PermissionGuideScreenTest, EachStepHasItsSymbolTextsAndTheNote) {
  struct Case {
    Step step;
    std::string_view symbol;
    std::string_view title;
    std::string_view detail;
  };
  const std::vector<Case> cases = {
      {Step::accessibility, "accessibility", "Accessibility",
       "Keyboard, pointer, and accessibility-protected interface control."},
      {Step::screenRecording, "rectangle.inset.filled.and.person.filled", "Screen Recording",
       "Screenshots and reading visible screen content."},
      {Step::fullDiskAccess, "externaldrive.fill", "Full Disk Access",
       "Recommended for broad file access without configuring folders one by one."},
      {Step::systemEventsAutomation, "gearshape.2.fill", "Automation \u00B7 System Events",
       "System-level automation through Apple Events."},
      {Step::finderAutomation, "folder.fill", "Automation \u00B7 Finder",
       "Finder automation through Apple Events."},
  };
  // Five steps run with two targets each, giving ten states. fullDiskAccess with target
  // backgroundService, for instance, must still show Full Disk Access and return fullDiskAccess,
  // not accessibility.
  for (const Case& c : cases) {
    SCOPED_TRACE(app::rawValue(c.step));
    // A set target does not override a current step.
    for (auto target : {std::optional<TesselAccessibilitySetupTarget>{},
                        std::optional{TesselAccessibilitySetupTarget::backgroundService}}) {
      PermissionGuideState state{.currentStep = c.step, .accessibilitySetupTarget = target};
      EXPECT_EQ(permissionGuideScreen(state), (PermissionGuideScreen{.symbol = c.symbol,
                                                                     .title = c.title,
                                                                     .detail = c.detail,
                                                                     .showsNote = true,
                                                                     .finishTitle = "Finish Later",
                                                                     .advanceTitle = "Continue",
                                                                     .isAdvanceEnabled = true}));
      EXPECT_EQ(guideStepToContinueAfter(state), c.step);
    }
  }
}

TEST(PermissionGuideScreenTest, AccessibilityGrantUnderWayShowsTheAccessibilityStep) {
  for (auto target :
       {TesselAccessibilitySetupTarget::app, TesselAccessibilitySetupTarget::backgroundService}) {
    SCOPED_TRACE(app::rawValue(target));
    PermissionGuideState state{.accessibilitySetupTarget = target};
    // currentStep is empty here, so the target alone has to lead to accessibility. Comparing with
    // the screen of an explicit accessibility step avoids repeating its texts, which the table
    // above pins down.
    EXPECT_EQ(permissionGuideScreen(state),
              permissionGuideScreen({.currentStep = Step::accessibility}));
    EXPECT_EQ(guideStepToContinueAfter(state), Step::accessibility);
  }
}

TEST(PermissionGuideScreenTest, OnlyTheAdvanceWaitsForACheck) {
  for (auto step : {std::optional<Step>{}, std::optional{Step::fullDiskAccess}}) {
    PermissionGuideState idle{.currentStep = step};
    PermissionGuideState checking{.currentStep = step, .isCheckingPermissions = true};
    // The idle screen is the baseline and a single field is changed in it, so comparing whole
    // structs also fails if a check altered a text, the symbol or the note.
    PermissionGuideScreen expected = permissionGuideScreen(idle);
    expected.isAdvanceEnabled = false;
    EXPECT_EQ(permissionGuideScreen(checking), expected);
  }
}

}  // namespace
}  // namespace tessel::views
