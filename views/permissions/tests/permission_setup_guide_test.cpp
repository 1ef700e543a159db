/*
 * Drives the setup guide through a real permissions card, with the system's answers scripted. Each
 * test sets the permission states, shows the card and presses buttons, then checks the guide's
 * screen, the requests made and the flags left behind. The guide is mostly read through the card
 * again after a press, because finishing deletes it. Two tests hold the refresh at a gate to look
 * at the moment while a check is still running.
 */
#include "views/permissions/permission_setup_guide.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <vector>

#include "views/kit/symbols.h"
#include "views/permissions/permissions_card.h"
#include "views/permissions/tests/scripted_permissions.h"

namespace tessel::views {
namespace {

using app::TesselAccessibilitySetupTarget;
using testing::ScriptedPermissions;
using testing::tileTitled;
using testing::ViewWorld;
using Kind = app::TesselPermissionKind;
using State = app::TesselPermissionState;
using Step = app::TesselPermissionSetupStep;

// The guide as the card shows it on a first visit, over scripted permission states.
class PermissionSetupGuideTest : public ::testing::Test {
 protected:
  // The card, shown; its guide, or null when the flags hide it.
  PermissionSetupGuide* showGuide() {
    // The model has to hold the scripted states before the card is made, so states are set before
    // showGuide() is called.
    EXPECT_TRUE(system.refresh());
    card = std::make_unique<PermissionsCard>(world.context());
    card->resize(820, 900);
    card->show();
    world.settle();
    return card->guide();
  }

  // Presses the guide's advance button and waits for the advance to end.
  void advance() { system.press(card->guide()->advanceButton()); }

  // Members are destroyed in reverse order, so the card goes before the world whose context it
  // refers to.
  ViewWorld world;
  ScriptedPermissions system{world};
  std::unique_ptr<PermissionsCard> card;
};

TEST_F(PermissionSetupGuideTest, LaterOnTheOpeningScreenFinishesWithoutAskingAnything) {
  ASSERT_NE(showGuide(), nullptr);
  PermissionSetupGuide& guide = *card->guide();
  EXPECT_EQ(guide.symbol()->symbol(), "hand.raised.fill");
  EXPECT_FALSE(guide.noteLabel()->isVisible());
  // Copied after the card is shown, because the first refresh has already made calls of its own.
  const std::vector<std::string> before = world.fake.calls;
  system.press(guide.finishButton());
  EXPECT_EQ(card->guide(), nullptr);
  EXPECT_TRUE(world.permissionFlags.values().isPermissionGuideDismissed);
  // Nothing asked of the system: the calls are the same as before the press.
  EXPECT_EQ(world.fake.calls, before);
  EXPECT_TRUE(system.requested.empty());
}

TEST_F(PermissionSetupGuideTest, WithEverythingGrantedStartGoesToFullDiskAccessThenFinishes) {
  // Even with every permission granted, the guide still stops once at Full Disk Access, where it
  // opens the settings instead of making a request.
  system.grantAll();
  showGuide();
  advance();
  ASSERT_NE(card->guide(), nullptr);
  EXPECT_EQ(card->guide()->currentStep(), Step::fullDiskAccess);
  EXPECT_EQ(card->guide()->titleLabel()->text(), "Full Disk Access");
  EXPECT_EQ(card->guide()->symbol()->symbol(), "externaldrive.fill");
  EXPECT_TRUE(card->guide()->noteLabel()->isVisible());
  EXPECT_EQ(card->guide()->advanceButton()->text(), "Continue");
  EXPECT_EQ(system.calls("openFullDiskAccessSettings"), 1);

  // Nothing is left after Full Disk Access, as Finder automation is granted, so this press
  // finishes the guide and the set-up button comes back.
  advance();
  EXPECT_EQ(card->guide(), nullptr);
  EXPECT_TRUE(card->setUpButton()->isVisible());
  EXPECT_EQ(system.calls("openFullDiskAccessSettings"), 1);
  EXPECT_TRUE(system.requested.empty());
}

TEST_F(PermissionSetupGuideTest, AccessibilityIsOfferedAgainUntilAppAndCoreHoldIt) {
  system.grantAll();
  system.snapshot[Kind::accessibility] = State::notGranted;
  system.snapshot[Kind::screenRecording] = State::notDetermined;
  // The Core's accessibility state is scripted apart from the app's, so that the two can be
  // granted one after the other.
  system.core = State::notGranted;
  showGuide();

  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::accessibility);
  EXPECT_EQ(system.requested, std::vector{Kind::accessibility});

  // Still refused: the same step asks again.
  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::accessibility);
  EXPECT_EQ(system.requested, (std::vector{Kind::accessibility, Kind::accessibility}));

  // Granted to the app only: the Core is asked next, still on the accessibility step.
  system.snapshot[Kind::accessibility] = State::granted;
  // Counted just before the press, since earlier presses may have prompted the Core too; only the
  // increase matters.
  const int prompts = system.corePrompts;
  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::accessibility);
  EXPECT_GT(system.corePrompts, prompts);
  EXPECT_EQ(world.model().accessibilitySetupTarget(),
            TesselAccessibilitySetupTarget::backgroundService);

  // Both hold it: on to the next step that needs the user.
  system.core = State::granted;
  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::screenRecording);
  EXPECT_EQ(card->guide()->titleLabel()->text(), "Screen Recording");
  // Screen recording was not determined rather than refused, and it is requested all the same.
  EXPECT_EQ(system.requested.back(), Kind::screenRecording);
}

TEST_F(PermissionSetupGuideTest, AGrantStartedFromTheTileContinuesAsAfterAccessibility) {
  system.grantAll();
  system.snapshot[Kind::accessibility] = State::notGranted;
  // With the guide dismissed, the card opens without it and the grant can start from the tile.
  world.permissionFlags.set(app::PermissionCardFlag::guideDismissed, true);
  showGuide();
  ASSERT_EQ(card->guide(), nullptr);
  system.press(tileTitled(*card, "Accessibility")->button());
  EXPECT_EQ(world.model().accessibilitySetupTarget(), TesselAccessibilitySetupTarget::app);

  system.press(card->setUpButton());
  // This guide is new and has started no step itself, so its opening texts come from the model's
  // accessibility target, which the tile's press left behind.
  PermissionSetupGuide& guide = *card->guide();
  EXPECT_EQ(guide.currentStep(), std::nullopt);
  EXPECT_EQ(guide.titleLabel()->text(), "Accessibility");
  EXPECT_EQ(guide.symbol()->symbol(), "accessibility");
  EXPECT_EQ(guide.finishButton()->text(), "Finish Later");
  EXPECT_EQ(guide.advanceButton()->text(), "Continue");

  // The app and the Core now hold it: the step after accessibility comes next.
  system.snapshot[Kind::accessibility] = State::granted;
  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::fullDiskAccess);
  // The only request is the one from the tile: the guide went on without asking for accessibility
  // again.
  EXPECT_EQ(system.requested, std::vector{Kind::accessibility});
}

TEST_F(PermissionSetupGuideTest, APermissionMissingFromTheListIsOffered) {
  system.grantAll();
  // The entry is removed, not set to a refused state: the tile calls it unavailable, but the guide
  // still has to offer it.
  system.snapshot.erase(Kind::screenRecording);
  showGuide();
  EXPECT_EQ(tileTitled(*card, "Screen Recording")->statusLabel()->text(), "Unavailable");
  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::screenRecording);
  EXPECT_EQ(system.requested, std::vector{Kind::screenRecording});
}

TEST_F(PermissionSetupGuideTest, AfterFinderAutomationContinueFinishes) {
  system.grantAll();
  system.snapshot[Kind::finderAutomation] = State::notGranted;
  showGuide();
  advance();
  // Finder automation is the only permission missing, yet Full Disk Access comes first, so the
  // order of the steps is fixed and not led by what is missing.
  EXPECT_EQ(card->guide()->currentStep(), Step::fullDiskAccess);
  advance();
  EXPECT_EQ(card->guide()->currentStep(), Step::finderAutomation);
  EXPECT_EQ(card->guide()->titleLabel()->text(), "Automation \u00B7 Finder");
  // Declined again: Finder is the last step, so the guide ends.
  advance();
  EXPECT_EQ(card->guide(), nullptr);
  // One request in all: unlike accessibility, a declined Finder step is not asked again by the
  // next press.
  EXPECT_EQ(system.requested, std::vector{Kind::finderAutomation});
}

TEST_F(PermissionSetupGuideTest, WhileACheckRunsOnlyTheAdvanceWaits) {
  ASSERT_NE(showGuide(), nullptr);
  PermissionSetupGuide& guide = *card->guide();
  // The closed gate keeps the refresh waiting, so the state in the middle of a check can be looked
  // at.
  system.holdCore = std::make_shared<base::Gate<>>();
  // A plain click, because the helper would wait for the advance to end, which it can't while the
  // gate is closed.
  QTest::mouseClick(guide.advanceButton(), Qt::LeftButton);
  world.settle();
  ASSERT_TRUE(world.model().isCheckingPermissions());
  EXPECT_FALSE(guide.advanceButton()->isEnabled());
  // The user can still leave the guide while a check runs.
  EXPECT_TRUE(guide.finishButton()->isEnabled());
  system.holdCore->open();
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  world.settle();
  // The guide is still there, since the advance found a step to show, and its button works again.
  EXPECT_TRUE(card->guide()->advanceButton()->isEnabled());
}

TEST_F(PermissionSetupGuideTest, AGuideRemovedDuringItsAdvanceIsLeftAlone) {
  system.grantAll();
  showGuide();
  system.holdCore = std::make_shared<base::Gate<>>();
  QTest::mouseClick(card->guide()->advanceButton(), Qt::LeftButton);
  world.settle();
  ASSERT_TRUE(world.model().isCheckingPermissions());
  // Deletes the card, and the guide with it, while the advance is suspended in its refresh.
  card.reset();
  // The advance resumes now and finds its guarded pointer null.
  system.holdCore->open();
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  // The advance stopped after the refresh: no step was performed and nothing finished.
  EXPECT_EQ(system.calls("openFullDiskAccessSettings"), 0);
  EXPECT_FALSE(world.permissionFlags.values().isPermissionGuideDismissed);
}

}  // namespace
}  // namespace tessel::views
