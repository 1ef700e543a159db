/*
 * Checks the permissions card by clicking its widgets on a shown page and comparing labels,
 * visibility and recorded system calls. The fixture joins a view world, a scripted system whose
 * answers a test may change at any time, and the page that owns the card. A test first scripts
 * flags and answers, then calls showPage(), which reads the permissions before building the page,
 * and then presses buttons and reads the results. Section and guide state passes through flags in
 * the world rather than the card, so several cards, or a later one, can be compared. A second
 * fixture adds scripted folder checks.
 */
#include "views/permissions/permissions_card.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "views/kit/disclosure.h"
#include "views/kit/layout_chooser.h"
#include "views/overview/overview_view.h"
#include "views/permissions/compact_permission_row.h"
#include "views/permissions/file_access_row.h"
#include "views/permissions/middle_elided_label.h"
#include "views/permissions/permission_setup_guide.h"
#include "views/permissions/permissions_view.h"
#include "views/permissions/tests/scripted_permissions.h"

namespace tessel::views {
namespace {

namespace fs = std::filesystem;
using app::PermissionCardFlag;
using app::PermissionCardFlagValues;
using app::TesselAccessibilitySetupTarget;
using app::TesselFileAccess;
using app::TesselFileAccessState;
using testing::ScriptedPermissions;
using testing::tileTitled;
using testing::ViewWorld;
using Kind = app::TesselPermissionKind;
using State = app::TesselPermissionState;

class PermissionsCardTest : public ::testing::Test {
 protected:
  // The Permissions page, shown at `width`, after the permissions were read.
  PermissionsCard& showPage(int width = 900) {
    // The permissions are read before the page exists, so the card's first layout already reflects
    // the snapshot and Core answer set by the test. Changes made to them after this call need
    // another read to show.
    EXPECT_TRUE(system.refresh());
    page = std::make_unique<PermissionsView>(world.context());
    page->resize(width, 720);
    page->show();
    world.settle();
    // The page owns the card, so the returned reference dies with page.reset() or a second
    // showPage().
    return *page->card();
  }

  // Declaration order matters: the scripted system keeps a reference to the world, and the page is
  // built from the world's context. Members are destroyed in reverse, so the page goes first and
  // the world last.
  ViewWorld world;
  ScriptedPermissions system{world};
  std::unique_ptr<PermissionsView> page;
};

TEST_F(PermissionsCardTest, FirstVisitShowsTheGuideWithSectionsClosed) {
  PermissionsCard& card = showPage();
  ASSERT_NE(card.guide(), nullptr);
  EXPECT_TRUE(card.guide()->isVisible());
  EXPECT_EQ(card.guide()->advanceButton()->text(), "Start Setup");
  // The set-up button and the guide take turns: the button appears only once the guide is
  // dismissed.
  EXPECT_FALSE(card.setUpButton()->isVisible());
  EXPECT_FALSE(card.automationDetails()->isVisible());
  EXPECT_FALSE(card.fileChecks()->isExpanded());
  EXPECT_FALSE(card.fileChecks()->content()->isVisible());
  EXPECT_EQ(card.titleLabel()->text(), "macOS Permissions");
}

TEST_F(PermissionsCardTest, LaterHidesTheGuideUntilSetUpPermissionsShowsItAgainFresh) {
  PermissionsCard& card = showPage();
  // The target is set on the model directly, not through the guide's buttons, so no permission
  // request is recorded and the final check for an empty request list still holds.
  world.model().setAccessibilitySetupTarget(TesselAccessibilitySetupTarget::app);
  world.settle();
  // A guide that has moved on: it shows the accessibility screen.
  EXPECT_EQ(card.guide()->finishButton()->text(), "Finish Later");
  system.press(card.guide()->finishButton());

  EXPECT_EQ(card.guide(), nullptr);
  EXPECT_TRUE(card.setUpButton()->isVisible());
  // Finishing later must clear the pending target as well as hide the guide. If the target stayed,
  // the reopened guide could not start without a current step.
  EXPECT_EQ(world.model().accessibilitySetupTarget(), std::nullopt);
  EXPECT_FALSE(card.backgroundNotice()->isVisible());
  // The whole set of flags is compared, so a press that also expanded a section would fail here.
  EXPECT_EQ(world.permissionFlags.values(),
            (PermissionCardFlagValues{.isPermissionGuideDismissed = true}));

  system.press(card.setUpButton());
  ASSERT_NE(card.guide(), nullptr);
  EXPECT_FALSE(card.setUpButton()->isVisible());
  EXPECT_EQ(card.guide()->currentStep(), std::nullopt);
  EXPECT_EQ(card.guide()->titleLabel()->text(), "Set up macOS permissions");
  EXPECT_EQ(card.guide()->finishButton()->text(), "Later");

  system.press(card.guide()->finishButton());
  EXPECT_EQ(card.guide(), nullptr);
  EXPECT_TRUE(card.setUpButton()->isVisible());
  // Showing the guide again and dismissing it a second time ends in the same stored flags as the
  // first dismissal.
  EXPECT_EQ(world.permissionFlags.values(),
            (PermissionCardFlagValues{.isPermissionGuideDismissed = true}));
  EXPECT_TRUE(system.requested.empty());
}

TEST_F(PermissionsCardTest, ABackgroundRequestBringsTheNoticeWithItsOwnFinishLater) {
  // Set before showPage(), so the card comes up without its guide and the notice has to offer its
  // own way to finish.
  world.permissionFlags.set(PermissionCardFlag::guideDismissed, true);
  // The app holds accessibility, the Core does not: the tile offers to continue.
  system.snapshot = {{Kind::accessibility, State::granted}};
  // This must be an explicit refusal. With the default, unavailable, the tile would offer "Check
  // Again" instead of "Continue Setup".
  system.core = State::notGranted;
  PermissionsCard& card = showPage();
  EXPECT_FALSE(card.backgroundNotice()->isVisible());
  PermissionSummaryTile* accessibility = tileTitled(card, "Accessibility");
  ASSERT_NE(accessibility, nullptr);
  EXPECT_EQ(accessibility->button()->text(), "Continue Setup");

  system.press(accessibility->button());
  // The app's own permission is already granted, so setup goes straight to the background service.
  EXPECT_EQ(world.model().accessibilitySetupTarget(),
            TesselAccessibilitySetupTarget::backgroundService);
  // Counts only the Core calls made with the prompt flag. The lower bound allows the prompt to be
  // repeated while setup continues.
  EXPECT_GE(system.corePrompts, 1);
  EXPECT_TRUE(card.backgroundNotice()->isVisible());
  EXPECT_TRUE(card.noticeFinishLaterButton()->isVisible());

  system.press(card.noticeFinishLaterButton());
  EXPECT_EQ(world.model().accessibilitySetupTarget(), std::nullopt);
  EXPECT_FALSE(card.backgroundNotice()->isVisible());

  // With the guide shown, the guide's own buttons finish: the notice has none.
  system.press(card.setUpButton());
  world.model().setAccessibilitySetupTarget(TesselAccessibilitySetupTarget::backgroundService);
  world.settle();
  EXPECT_TRUE(card.backgroundNotice()->isVisible());
  EXPECT_FALSE(card.noticeFinishLaterButton()->isVisible());
}

// Both cards are built from one world context. Each action is made on one card and checked on
// both, and the acting card changes between steps, so the state is shown to travel in both
// directions.
TEST_F(PermissionsCardTest, TwoCardsStayInStep) {
  PermissionsCard& pageCard = showPage();
  OverviewView overview(world.context());
  overview.resize(900, 720);
  overview.show();
  world.settle();
  // The card inside the overview is found by its object name. A missing widget or one of another
  // type both give null, which the assertion below stops on.
  auto* embedded = dynamic_cast<PermissionsCard*>(overview.findChild<QWidget*>("permissionsCard"));
  ASSERT_NE(embedded, nullptr);
  PermissionsCard& overviewCard = *embedded;

  system.press(tileTitled(pageCard, "App Automation")->button());
  EXPECT_TRUE(pageCard.automationDetails()->isVisible());
  EXPECT_TRUE(overviewCard.automationDetails()->isVisible());

  // Clicked and settled by hand: press() takes a button and also waits for operations to end.
  QTest::mouseClick(overviewCard.fileChecks()->header(), Qt::LeftButton);
  world.settle();
  EXPECT_TRUE(pageCard.fileChecks()->isExpanded());
  EXPECT_TRUE(overviewCard.fileChecks()->isExpanded());

  system.press(overviewCard.guide()->finishButton());
  EXPECT_EQ(pageCard.guide(), nullptr);
  EXPECT_EQ(overviewCard.guide(), nullptr);
  EXPECT_TRUE(pageCard.setUpButton()->isVisible());
  // The stored key names are written out in full, so renaming one, which would lose the choices
  // users have saved, fails here.
  EXPECT_EQ(world.defaults->boolValue("app.tessel.permissionsAutomationExpanded"), true);
  EXPECT_EQ(world.defaults->boolValue("app.tessel.permissionsFileChecksExpanded"), true);
  EXPECT_EQ(world.defaults->boolValue("app.tessel.permissionsGuideDismissed"), true);
}

TEST_F(PermissionsCardTest, ACardMadeLaterReadsTheFlagsBack) {
  {
    // The inner block limits the life of this reference, because page.reset() destroys the card it
    // names.
    PermissionsCard& first = showPage();
    system.press(tileTitled(first, "App Automation")->button());
    QTest::mouseClick(first.fileChecks()->header(), Qt::LeftButton);
    system.press(first.guide()->finishButton());
    page.reset();
  }
  // Built directly from the context, without a page and without another read. The closed guide and
  // open sections can therefore come only from what the first card left in the world.
  PermissionsCard later(world.context());
  later.resize(800, 900);
  later.show();
  world.settle();
  EXPECT_EQ(later.guide(), nullptr);
  EXPECT_TRUE(later.setUpButton()->isVisible());
  EXPECT_TRUE(later.automationDetails()->isVisible());
  EXPECT_TRUE(later.fileChecks()->isExpanded());
  EXPECT_TRUE(later.fileChecks()->content()->isVisible());
}

TEST_F(PermissionsCardTest, WhileCheckingOnlyTheAccessibilityTileWaits) {
  system.grantAll();
  PermissionsCard& card = showPage();
  // The gate is set only after showPage(). Set earlier, the first refresh would wait for a gate
  // that nobody opens.
  system.holdCore = std::make_shared<base::Gate<>>();
  // Spawned rather than run through refresh(), which would wait for the check to end. The settle()
  // that follows lets the check advance as far as the gate.
  base::SpawnHandle<void> check = base::spawn(world.executor(), world.model().refreshPermissions());
  world.settle();
  ASSERT_TRUE(world.model().isCheckingPermissions());

  PermissionSummaryTile* accessibility = tileTitled(card, "Accessibility");
  PermissionSummaryTile* screen = tileTitled(card, "Screen Recording");
  EXPECT_EQ(accessibility->statusLabel()->text(), "Checking\u2026");
  // Only the text changes during a check; the colour still shows the last known state, granted.
  EXPECT_EQ(accessibility->statusLabel()->property("colour").toString(), "green");
  EXPECT_FALSE(accessibility->isEnabled());
  EXPECT_FALSE(accessibility->button()->isEnabled());
  EXPECT_TRUE(screen->isEnabled());
  EXPECT_EQ(screen->statusLabel()->text(), "Granted");
  // Clicked without press(), which would wait for operations to end while the check is being held.
  // With no settle() in between, the pane must open during the click itself.
  QTest::mouseClick(screen->button(), Qt::LeftButton);
  EXPECT_EQ(system.panes, std::vector{Kind::screenRecording});
  EXPECT_FALSE(card.guide()->advanceButton()->isEnabled());
  EXPECT_TRUE(card.guide()->finishButton()->isEnabled());

  // The waiting answer holds its own shared pointer to the gate, so opening it here lets the check
  // run to its end.
  system.holdCore->open();
  ASSERT_TRUE(world.runUntil([&] { return check.done(); }));
  world.settle();
  EXPECT_EQ(accessibility->statusLabel()->text(), "Granted");
  EXPECT_TRUE(accessibility->isEnabled());
  EXPECT_TRUE(card.guide()->advanceButton()->isEnabled());
}

// Follows each kind of button to the system call it makes. The Core's answer is left at its
// default, unavailable, which is why the accessibility tile cannot be checked although the app
// itself is granted.
TEST_F(PermissionsCardTest, ButtonsReachTheirOperations) {
  // Accessibility unreadable (the Core does not answer), screen recording refused.
  system.snapshot = {{Kind::accessibility, State::granted},
                     {Kind::screenRecording, State::notGranted},
                     {Kind::systemEventsAutomation, State::notDetermined},
                     {Kind::finderAutomation, State::granted}};
  // Both sections start expanded, so the automation rows and folder buttons are on screen when
  // they are clicked.
  world.permissionFlags.set(PermissionCardFlag::automationExpanded, true);
  world.permissionFlags.set(PermissionCardFlag::fileChecksExpanded, true);
  PermissionsCard& card = showPage();

  PermissionSummaryTile* accessibility = tileTitled(card, "Accessibility");
  EXPECT_EQ(accessibility->statusLabel()->text(), "Unable to Check");
  EXPECT_EQ(accessibility->button()->text(), "Check Again");
  // showPage() has already read the snapshot, so later reads are counted from this baseline.
  const int reads = system.calls("permissionSnapshot");
  system.press(accessibility->button());
  EXPECT_EQ(system.calls("permissionSnapshot"), reads + 1);
  EXPECT_TRUE(system.requested.empty());

  PermissionSummaryTile* screen = tileTitled(card, "Screen Recording");
  EXPECT_EQ(screen->statusLabel()->text(), "Not Granted");
  system.press(screen->button());
  EXPECT_EQ(system.requested, std::vector{Kind::screenRecording});

  system.press(tileTitled(card, "Full Disk Access")->button());
  EXPECT_EQ(system.calls("openFullDiskAccessSettings"), 1);

  // Asserted, not just expected, because the rows are indexed below. Row 0 is System Events and
  // row 1 is Finder.
  ASSERT_EQ(card.automationRows().size(), 2u);
  EXPECT_EQ(card.automationRows()[0]->statusLabel()->text(), "Not Determined");
  system.press(card.automationRows()[0]->button());
  system.press(card.automationRows()[1]->button());
  // The state decides what a row's button does: the undetermined row asks for permission, while
  // the granted one opens its settings pane and adds no request.
  EXPECT_EQ(system.requested, (std::vector{Kind::screenRecording, Kind::systemEventsAutomation}));
  EXPECT_EQ(system.panes, std::vector{Kind::finderAutomation});

  system.press(card.applicationManagementButton());
  system.press(card.filesAndFoldersButton());
  EXPECT_EQ(system.calls("openApplicationManagementSettings"), 1);
  EXPECT_EQ(system.calls("openFilesAndFoldersSettings"), 1);
}

// Folder checks answer from a table of states by path; unknown paths are missing.
class FolderChecksTest : public PermissionsCardTest {
 protected:
  // Runs before the test body, so the flag and the folder answer are in place before showPage()
  // builds the card.
  void SetUp() override {
    world.permissionFlags.set(PermissionCardFlag::fileChecksExpanded, true);
    // The table is looked up at each call, so a test can change a folder's state between two
    // choices and see the new answer.
    world.fake.answers.checkFolder = [this](fs::path url) {
      auto found = states.find(url);
      TesselFileAccessState state =
          found == states.end() ? TesselFileAccessState::missing : found->second;
      return TesselFileAccess{url.filename().string(), url, state, std::nullopt};
    };
  }

  // Turns each row into its path and status, such as "/data/a Accessible", so one comparison
  // covers the number of rows, their order and their states.
  static std::vector<std::string> shown(const std::vector<FileAccessRowView*>& rows) {
    std::vector<std::string> texts;
    for (FileAccessRowView* row : rows) {
      texts.push_back(row->pathLabel()->text().toStdString() + " " +
                      row->statusLabel()->text().toStdString());
    }
    return texts;
  }

  std::map<fs::path, TesselFileAccessState> states;
};

TEST_F(FolderChecksTest, AChosenFolderAgainUpdatesInPlaceANewOneIsAppended) {
  PermissionsCard& card = showPage();
  states = {{"/data/a", TesselFileAccessState::accessible},
            {"/data/b", TesselFileAccessState::denied}};
  // Each inner list is one use of the chooser. The second returns b before a, yet the rows must
  // end as a, b: a is updated where it stands and b goes to the end.
  world.platform.scriptedFolders = {{"/data/a"}, {"/data/b", "/data/a"}};
  system.press(card.chooseFolderButton());
  EXPECT_EQ(shown(card.chosenFolderRows()), std::vector<std::string>{"/data/a Accessible"});

  states["/data/a"] = TesselFileAccessState::denied;
  system.press(card.chooseFolderButton());
  EXPECT_EQ(shown(card.chosenFolderRows()),
            (std::vector<std::string>{"/data/a Denied", "/data/b Denied"}));
  EXPECT_EQ(world.platform.folderChoices, 2);
  EXPECT_FALSE(card.isSelectingFolder());
  // A chosen folder's title is its name, verbatim.
  EXPECT_EQ(card.chosenFolderRows()[1]->titleLabel()->text(), "b");
}

TEST_F(FolderChecksTest, CheckStandardFoldersReplacesOnlyTheStandardRows) {
  // Scripted before load(), and loaded before the page is made, so the unchecked row is there from
  // the start.
  world.fake.answers.uncheckedStandardFolders = [] {
    return std::vector<TesselFileAccess>{
        {"Desktop", "/home/u/Desktop", TesselFileAccessState::notChecked, "Desktop"}};
  };
  ASSERT_TRUE(world.load());
  PermissionsCard& card = showPage();
  EXPECT_EQ(shown(card.standardFolderRows()),
            std::vector<std::string>{"/home/u/Desktop Not Checked"});
  EXPECT_EQ(card.standardFolderRows()[0]->statusLabel()->property("colour").toString(), "orange");

  // The same folder chosen by the user is listed apart from the standard one.
  states = {{"/home/u/Desktop", TesselFileAccessState::accessible}};
  world.platform.scriptedFolders = {{"/home/u/Desktop"}};
  system.press(card.chooseFolderButton());

  // The standard check has its own entry and does not consult the table of states. Its three
  // results replace the single unchecked row.
  world.fake.answers.checkStandardFolders = [] {
    return std::vector<TesselFileAccess>{
        {"Desktop", "/home/u/Desktop", TesselFileAccessState::denied, "Desktop"},
        {"Documents", "/home/u/Documents", TesselFileAccessState::accessible, "Documents"},
        {"Downloads", "/home/u/Downloads", TesselFileAccessState::missing, "Downloads"}};
  };
  system.press(card.checkStandardFoldersButton());
  EXPECT_EQ(shown(card.standardFolderRows()),
            (std::vector<std::string>{"/home/u/Desktop Denied", "/home/u/Documents Accessible",
                                      "/home/u/Downloads Missing"}));
  EXPECT_EQ(shown(card.chosenFolderRows()), std::vector<std::string>{"/home/u/Desktop Accessible"});
}

TEST_F(FolderChecksTest, ACancelledChooserChangesNothing) {
  PermissionsCard& card = showPage();
  // Only one choice is scripted, so the second press finds none left and counts as a cancelled
  // chooser.
  world.platform.scriptedFolders = {{"/data/a"}};
  system.press(card.chooseFolderButton());
  const std::vector<std::string> before = shown(card.chosenFolderRows());
  const int checks = system.calls("checkFolder");

  system.press(card.chooseFolderButton());
  EXPECT_EQ(world.platform.folderChoices, 2);
  // The chooser was opened a second time, but no folder was checked as a result.
  EXPECT_EQ(system.calls("checkFolder"), checks);
  EXPECT_EQ(shown(card.chosenFolderRows()), before);
  EXPECT_FALSE(card.isSelectingFolder());
}

TEST_F(FolderChecksTest, ANarrowWidthStacksTheThreeButtons) {
  PermissionsCard& card = showPage(900);
  // Listed in layout order, so neighbouring entries can be compared for position.
  QPushButton* buttons[] = {card.checkStandardFoldersButton(), card.chooseFolderButton(),
                            card.filesAndFoldersButton()};
  EXPECT_EQ(card.fileButtons()->arrangement(), Arrangement::row);
  EXPECT_EQ(buttons[0]->y(), buttons[2]->y());
  // QRect::right() is x + width - 1, so a button at 0 that is 100 wide ends at 99 and the next may
  // start at 100. The strict comparison accepts touching buttons and rejects overlap.
  EXPECT_LT(buttons[0]->geometry().right(), buttons[1]->x());

  page->resize(320, 720);
  world.settle();
  EXPECT_EQ(card.fileButtons()->arrangement(), Arrangement::column);
  EXPECT_EQ(buttons[0]->x(), buttons[2]->x());
  EXPECT_LT(buttons[0]->geometry().bottom(), buttons[1]->y());
  EXPECT_LT(buttons[1]->geometry().bottom(), buttons[2]->y());

  // Widening again must restore the row, so the arrangement has to be chosen anew on each resize.
  page->resize(900, 720);
  world.settle();
  EXPECT_EQ(card.fileButtons()->arrangement(), Arrangement::row);
}

TEST_F(PermissionsCardTest, ActivationRefreshesOnceButNotWhileACheckRuns) {
  // The card is not used directly; it only has to exist to hear the activation.
  showPage();
  const int reads = system.calls("permissionSnapshot");
  world.platform.activate();
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  EXPECT_EQ(system.calls("permissionSnapshot"), reads + 1);

  system.holdCore = std::make_shared<base::Gate<>>();
  // This check takes its snapshot and then stops at the gate, so the next activation arrives while
  // it is still running.
  base::SpawnHandle<void> check = base::spawn(world.executor(), world.model().refreshPermissions());
  world.settle();
  world.platform.activate();
  world.settle();
  system.holdCore->open();
  ASSERT_TRUE(world.runUntil([&] { return check.done() && world.operations().running() == 0; }));
  // One read came from the first activation and one from the held check. A third would mean that
  // the activation during the check had started its own.
  EXPECT_EQ(system.calls("permissionSnapshot"), reads + 2);

  // A card that is gone no longer listens.
  page.reset();
  world.platform.activate();
  world.settle();
  EXPECT_EQ(system.calls("permissionSnapshot"), reads + 2);
}

}  // namespace
}  // namespace tessel::views
