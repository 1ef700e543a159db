/*
 * Checks how permission states, folder access and flags become the words, colours, buttons and
 * sections of the permission card. The first tests pin down single tiles and rows:
 * automationStatus folds several entries into one state, which automationTile then puts into
 * words. The later tests call permissionCard, which gathers tiles and rows and decides which
 * sections are visible. Expected values mostly sit in tables whose rows are tagged with
 * SCOPED_TRACE, since assertions in a loop share one source position and a failure would not tell
 * which row caused it.
 */
#include "views/presenters/permissions_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessel::views {
namespace {

using app::TesselFileAccess;
using app::TesselFileAccessState;
using app::TesselPermission;
using app::TesselPermissionKind;
using app::TesselPermissionState;
using Kind = TesselPermissionKind;
using State = TesselPermissionState;

// Entries with equal states keep that state, and a refusal wins over a grant. The other mixtures
// in the table fall back to notDetermined: granted with unavailable is neither a full grant nor a
// refusal, so the tile reads Not Determined in orange. With no automation entry to judge, the
// result is unavailable.
TEST(AutomationStatusTest, CombinesTheAutomationEntriesIntoOneTileWord) {
  struct Case {
    const char* name;
    std::vector<TesselPermission> permissions;
    State expected;
    StatusWord word;
  };
  const std::vector<Case> cases = {
      {"granted and not determined",
       {{Kind::systemEventsAutomation, State::granted},
        {Kind::finderAutomation, State::notDetermined}},
       State::notDetermined,
       {"Not Determined", "orange"}},
      {"granted and not granted",
       {{Kind::systemEventsAutomation, State::granted},
        {Kind::finderAutomation, State::notGranted}},
       State::notGranted,
       {"Not Granted", "red"}},
      {"both granted",
       {{Kind::systemEventsAutomation, State::granted}, {Kind::finderAutomation, State::granted}},
       State::granted,
       {"Granted", "green"}},
      {"both unavailable",
       {{Kind::systemEventsAutomation, State::unavailable},
        {Kind::finderAutomation, State::unavailable}},
       State::unavailable,
       {"Unavailable", "secondary"}},
      // Only the automation kinds count: a granted accessibility entry changes nothing.
      {"no automation entries",
       {{Kind::accessibility, State::granted}},
       State::unavailable,
       {"Unavailable", "secondary"}},
      {"empty list", {}, State::unavailable, {"Unavailable", "secondary"}},
      {"granted and unavailable",
       {{Kind::systemEventsAutomation, State::granted},
        {Kind::finderAutomation, State::unavailable}},
       State::notDetermined,
       {"Not Determined", "orange"}},
      // Never incomplete, even from an incomplete entry.
      {"incomplete and granted",
       {{Kind::systemEventsAutomation, State::incomplete},
        {Kind::finderAutomation, State::granted}},
       State::notDetermined,
       {"Not Determined", "orange"}},
      {"one remaining entry, not granted",
       {{Kind::finderAutomation, State::notGranted}},
       State::notGranted,
       {"Not Granted", "red"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(automationStatus(c.permissions), c.expected);
    PermissionTile tile = automationTile(automationStatus(c.permissions));
    EXPECT_EQ(tile.status, c.word);
    EXPECT_EQ(tile.title, "App Automation");
    // The third member stays at its default: this button toggles the details of the automation
    // entries and so names no single permission kind.
    EXPECT_EQ(tile.button,
              (PermissionButton{"Details", PermissionAction::toggleAutomationDetails}));
  }
}

// The screen-recording tile and a compact row share the state table; both act on their own kind.
TEST(PermissionStateTableTest, WordColourAndButtonByState) {
  struct Case {
    State state;
    StatusWord word;
    std::string button;
    PermissionAction action;
  };
  // notGranted and notDetermined offer Allow and request the permission, while the other three
  // states lead to the settings. Orange stands for both incomplete and notDetermined, so the
  // colour alone does not tell them apart.
  const std::vector<Case> cases = {
      {State::granted,
       {"Granted", "green"},
       "Open Settings",
       PermissionAction::openPermissionSettings},
      {State::incomplete,
       {"Incomplete", "orange"},
       "Open Settings",
       PermissionAction::openPermissionSettings},
      {State::notGranted, {"Not Granted", "red"}, "Allow", PermissionAction::requestPermission},
      {State::notDetermined,
       {"Not Determined", "orange"},
       "Allow",
       PermissionAction::requestPermission},
      {State::unavailable,
       {"Unavailable", "secondary"},
       "Open Settings",
       PermissionAction::openPermissionSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(app::rawValue(c.state));
    PermissionTile tile = screenRecordingTile(c.state);
    EXPECT_EQ(tile.title, "Screen Recording");
    EXPECT_EQ(tile.detail, "Screenshots and reading visible screen content.");
    EXPECT_EQ(tile.status, c.word);
    EXPECT_EQ(tile.button, (PermissionButton{c.button, c.action, Kind::screenRecording}));
    EXPECT_TRUE(tile.enabled);

    // The same state now goes in with another kind. Word, colour and action must come from the
    // state, while the texts and the kind inside the button come from the entry; a button with the
    // wrong kind would look right but act on another permission.
    CompactPermissionRow row = compactPermissionRow({Kind::finderAutomation, c.state});
    EXPECT_EQ(row.texts, (PermissionKindTexts{"Automation \u00B7 Finder",
                                              "Finder automation through Apple Events."}));
    EXPECT_EQ(row.status, c.word);
    EXPECT_EQ(row.button, (PermissionButton{c.button, c.action, Kind::finderAutomation}));
  }
}

TEST(PermissionKindTextsTest, TitleAndDetailByKind) {
  EXPECT_EQ(permissionKindTexts(Kind::accessibility),
            (PermissionKindTexts{"Accessibility",
                                 "Keyboard, pointer, and accessibility-protected interface "
                                 "control."}));
  EXPECT_EQ(permissionKindTexts(Kind::systemEventsAutomation),
            (PermissionKindTexts{"Automation \u00B7 System Events",
                                 "System-level automation through Apple Events."}));
}

TEST(AccessibilityTileTest, TextsByStateAndWhileChecking) {
  // Accessibility departs from the shared state table in two states. incomplete offers Continue
  // Setup with a request instead of opening the settings, and unavailable reads Unable to Check
  // and offers a refresh, with a detail that asks for the service to be kept running.
  struct Case {
    State state;
    std::string detail;
    StatusWord word;
    std::string button;
    PermissionAction action;
  };
  // Three states show this text; incomplete and unavailable replace it with an instruction for the
  // user.
  const std::string kindDetail =
      "Keyboard, pointer, and accessibility-protected interface control.";
  const std::vector<Case> cases = {
      {State::granted,
       kindDetail,
       {"Granted", "green"},
       "Open Settings",
       PermissionAction::openPermissionSettings},
      {State::incomplete,
       "Finish setup to enable app control.",
       {"Incomplete", "orange"},
       "Continue Setup",
       PermissionAction::requestPermission},
      {State::notGranted,
       kindDetail,
       {"Not Granted", "red"},
       "Allow",
       PermissionAction::requestPermission},
      {State::notDetermined,
       kindDetail,
       {"Not Determined", "orange"},
       "Allow",
       PermissionAction::requestPermission},
      {State::unavailable,
       "Keep Tessel Service running in Settings to check its permission.",
       {"Unable to Check", "secondary"},
       "Check Again",
       PermissionAction::refreshPermissions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(app::rawValue(c.state));
    PermissionTile idle = accessibilityTile(c.state, false);
    EXPECT_EQ(idle.title, "Accessibility");
    EXPECT_EQ(idle.detail, c.detail);
    EXPECT_EQ(idle.status, c.word);
    EXPECT_EQ(idle.button, (PermissionButton{c.button, c.action, Kind::accessibility}));
    EXPECT_TRUE(idle.enabled);

    // While checking only the word changes (its colour stays the state's) and the tile waits.
    PermissionTile checking = accessibilityTile(c.state, true);
    // For notGranted this expects the checking word in red, not in a neutral colour. The escape is
    // one ellipsis character, so three full stops would not match.
    EXPECT_EQ(checking.status, (StatusWord{"Checking\u2026", c.word.colour}));
    EXPECT_EQ(checking.detail, idle.detail);
    EXPECT_EQ(checking.button, idle.button);
    EXPECT_FALSE(checking.enabled);
  }
}

// fullDiskAccessTile takes no state, so the tile cannot report a grant. Its word is a
// recommendation, and the accent colour keeps it apart from the green, orange, red and secondary
// used for real states.
TEST(FullDiskAccessTileTest, AlwaysRecommendedInTheAccentColour) {
  PermissionTile tile = fullDiskAccessTile();
  EXPECT_EQ(tile.title, "Full Disk Access");
  EXPECT_EQ(tile.status, (StatusWord{"Recommended", "accent"}));
  EXPECT_EQ(tile.button.title, "Open Settings");
  EXPECT_EQ(tile.button.action, PermissionAction::openFullDiskAccessSettings);
}

TEST(FileAccessRowTest, StateWordsAndColours) {
  struct Case {
    TesselFileAccessState state;
    StatusWord word;
  };
  // missing and unavailable share the secondary colour, so only the word separates them.
  const std::vector<Case> cases = {
      {TesselFileAccessState::notChecked, {"Not Checked", "orange"}},
      {TesselFileAccessState::accessible, {"Accessible", "green"}},
      {TesselFileAccessState::denied, {"Denied", "red"}},
      {TesselFileAccessState::missing, {"Missing", "secondary"}},
      {TesselFileAccessState::unavailable, {"Unavailable", "secondary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(app::rawValue(c.state));
    EXPECT_EQ(fileAccessStatusWord(c.state), c.word);
    EXPECT_EQ(fileAccessRow({"Work", "/home/u/Work", c.state, std::nullopt}).status, c.word);
  }
}

// The last field decides how the title is treated: with a value the title is marked as translated,
// with nullopt it is shown as given. The folder's name plays no part in that choice.
TEST(FileAccessRowTest, StandardFolderTitleIsTranslatedAChosenOneShownVerbatim) {
  EXPECT_EQ(
      fileAccessRow({"Desktop", "/home/u/Desktop", TesselFileAccessState::accessible, "Desktop"}),
      (FileAccessRow{"Desktop", true, "/home/u/Desktop", {"Accessible", "green"}}));
  // A chosen folder named like a standard one keeps its name as data.
  EXPECT_EQ(
      fileAccessRow({"Documents", "/data/Documents", TesselFileAccessState::denied, std::nullopt}),
      (FileAccessRow{"Documents", false, "/data/Documents", {"Denied", "red"}}));
}

// Has one entry for each kind that feeds a tile or a compact row. Full disk access has no entry
// because its tile appears without one.
std::vector<TesselPermission> allGranted() {
  return {{Kind::accessibility, State::granted},
          {Kind::screenRecording, State::granted},
          {Kind::systemEventsAutomation, State::granted},
          {Kind::finderAutomation, State::granted}};
}

TEST(PermissionCardTest, FlagsDecideGuideSetUpButtonAndSections) {
  // The guide shows unless it was dismissed, and the visible flag brings it back after a
  // dismissal. In these cases the set-up button is the exact opposite, so the card offers one way
  // into the setup at a time: dismissed and visible both true gives the guide and no button.
  struct Case {
    const char* name;
    app::PermissionCardFlagValues flags;
    bool guide;
    bool setUpButton;
  };
  const std::vector<Case> cases = {
      {"first visit", {}, true, false},
      {"put off", {.isPermissionGuideDismissed = true}, false, true},
      {"asked back",
       {.isPermissionGuideDismissed = true, .isPermissionGuideVisible = true},
       true,
       false},
      {"visible, never dismissed", {.isPermissionGuideVisible = true}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionCardPresentation card =
        permissionCard({.permissions = allGranted(), .flags = c.flags});
    EXPECT_EQ(card.showsGuide, c.guide);
    EXPECT_EQ(card.showsSetUpButton, c.setUpButton);
    EXPECT_FALSE(card.showsAutomationDetails);
    EXPECT_FALSE(card.isFileChecksExpanded);
  }
  // No permissions are passed, so the two expanded flags must reach the card whether or not there
  // are entries to show.
  PermissionCardPresentation open =
      permissionCard({.flags = {.isAutomationExpanded = true, .isFileChecksExpanded = true}});
  EXPECT_TRUE(open.showsAutomationDetails);
  EXPECT_TRUE(open.isFileChecksExpanded);
}

TEST(PermissionCardTest, BackgroundNoticeHasItsOwnFinishLaterOnlyWithoutTheGuide) {
  using Target = app::TesselAccessibilitySetupTarget;
  // The notice depends on the target alone, while its Finish Later button also needs the guide to
  // be hidden, as the guide has a finish button of its own. For backgroundService with dismissed
  // false the notice appears without the button; with dismissed true both appear.
  struct Case {
    const char* name;
    std::optional<Target> target;
    bool dismissed;
    bool notice;
    bool finishLater;
  };
  const std::vector<Case> cases = {
      {"background, guide shown", Target::backgroundService, false, true, false},
      {"background, guide hidden", Target::backgroundService, true, true, true},
      {"app target", Target::app, true, false, false},
      {"no target", std::nullopt, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The visible flag stays unset, so dismissed alone decides whether the guide is shown.
    PermissionCardPresentation card =
        permissionCard({.accessibilitySetupTarget = c.target,
                        .flags = {.isPermissionGuideDismissed = c.dismissed}});
    EXPECT_EQ(card.showsBackgroundNotice, c.notice);
    EXPECT_EQ(card.showsNoticeFinishLater, c.finishLater);
  }
}

TEST(PermissionCardTest, TilesInOrderAndMissingPermissionsLeftOut) {
  PermissionCardPresentation full = permissionCard({.permissions = allGranted()});
  std::vector<std::string_view> titles;
  // The vector holds views, so the tiles are bound by reference and the card is kept in a named
  // local. Looping over copies could leave views of destroyed text if a title owns its characters.
  for (const PermissionTile& tile : full.tiles) titles.push_back(tile.title);
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Accessibility", "Screen Recording",
                                                   "Full Disk Access", "App Automation"}));
  // Four permissions give four tiles although two of them are automation entries: those two share
  // one tile and get a compact row each, and full disk access adds its fixed tile.
  EXPECT_EQ(full.automationRows.size(), 2u);

  // Without accessibility, screen recording and System Events: two tiles, one compact row, and
  // the automation tile reports the row that remains.
  PermissionCardPresentation partial =
      permissionCard({.permissions = {{Kind::finderAutomation, State::notGranted}}});
  titles.clear();
  for (const PermissionTile& tile : partial.tiles) titles.push_back(tile.title);
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Full Disk Access", "App Automation"}));
  EXPECT_EQ(partial.tiles.back().status, (StatusWord{"Not Granted", "red"}));
  ASSERT_EQ(partial.automationRows.size(), 1u);
  EXPECT_EQ(partial.automationRows[0].texts.title, "Automation \u00B7 Finder");
}

TEST(PermissionCardTest, OnlyTheAccessibilityTileWaitsForACheck) {
  PermissionCardPresentation card =
      permissionCard({.permissions = allGranted(), .isCheckingPermissions = true});
  // The size is asserted first so that the indexes below stay in range. Index 0 is Accessibility,
  // by the order checked in the test above, and the loop from 1 covers the other three tiles.
  ASSERT_EQ(card.tiles.size(), 4u);
  EXPECT_FALSE(card.tiles[0].enabled);
  EXPECT_EQ(card.tiles[0].status.word, "Checking\u2026");
  for (std::size_t i = 1; i < card.tiles.size(); ++i) EXPECT_TRUE(card.tiles[i].enabled);
  EXPECT_EQ(card.tiles[1].status.word, "Granted");
}

TEST(PermissionCardTest, StandardAndChosenFoldersStaySeparate) {
  TesselFileAccess desktop{"Desktop", "/home/u/Desktop", TesselFileAccessState::accessible,
                           "Desktop"};
  // Name and path equal those of the standard entry; only the state and the last field differ.
  // Merging rows by path would lose one of them or show the wrong status: Accessible must stay
  // with the standard folder and Denied with the chosen one.
  TesselFileAccess chosenDesktop{"Desktop", "/home/u/Desktop", TesselFileAccessState::denied,
                                 std::nullopt};
  PermissionCardPresentation card =
      permissionCard({.fileAccess = {desktop}, .selectedFileAccess = {chosenDesktop}});
  ASSERT_EQ(card.standardFolderRows.size(), 1u);
  ASSERT_EQ(card.chosenFolderRows.size(), 1u);
  EXPECT_TRUE(card.standardFolderRows[0].isTitleTranslated);
  EXPECT_EQ(card.standardFolderRows[0].status.word, "Accessible");
  EXPECT_FALSE(card.chosenFolderRows[0].isTitleTranslated);
  EXPECT_EQ(card.chosenFolderRows[0].status.word, "Denied");
}

}  // namespace
}  // namespace tessel::views
