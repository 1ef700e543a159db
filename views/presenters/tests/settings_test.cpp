/*
 * Checks how one SettingsState becomes the service row, the toggle rows and the dividers of the
 * settings. In the service row the service state sets the text and the dot, while the enabled flag
 * sets the button's title. Loading and a running change then limit what can be pressed. Toggle
 * rows read the same state, but each has its own rule for being enabled, kept apart from whether
 * it is on.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "views/presenters/settings_presentation.h"

namespace tessel::views {
namespace {

using app::TesselServiceState;

// One combination of inputs with the row it must give. The string_view members point at literals,
// which outlive the table; text built at run time would need owned strings here.
struct ServiceRowCase {
  TesselServiceState state;
  bool enabled;
  bool busy;
  std::string_view text;
  std::string_view dot;
  std::string_view button;
  bool buttonEnabled;
};

TEST(SettingsPresentation, ServiceRowFollowsStateEnabledFlagAndBusyFlag) {
  // Four states with both values of two flags give sixteen rows. The button is enabled only when
  // the state is not loading and no change is running: running with busy true keeps Running and
  // green but disables Stop, and loading disables the button even when busy is false.
  const std::vector<ServiceRowCase> cases = {
      {TesselServiceState::loading, false, false, "Checking\u2026", "secondary", "Start", false},
      {TesselServiceState::loading, true, false, "Checking\u2026", "secondary", "Stop", false},
      {TesselServiceState::loading, false, true, "Checking\u2026", "secondary", "Start", false},
      {TesselServiceState::loading, true, true, "Checking\u2026", "secondary", "Stop", false},
      {TesselServiceState::running, true, false, "Running", "green", "Stop", true},
      {TesselServiceState::running, false, false, "Running", "green", "Start", true},
      {TesselServiceState::running, true, true, "Running", "green", "Stop", false},
      {TesselServiceState::running, false, true, "Running", "green", "Start", false},
      {TesselServiceState::stopped, false, false, "Stopped", "secondary", "Start", true},
      {TesselServiceState::stopped, true, false, "Stopped", "secondary", "Stop", true},
      {TesselServiceState::stopped, false, true, "Stopped", "secondary", "Start", false},
      {TesselServiceState::stopped, true, true, "Stopped", "secondary", "Stop", false},
      // The button goes by the enabled flag, never by the state.
      {TesselServiceState::needsAttention, true, false, "Needs attention", "orange", "Stop", true},
      {TesselServiceState::needsAttention, false, false, "Needs attention", "orange", "Start",
       true},
      {TesselServiceState::needsAttention, true, true, "Needs attention", "orange", "Stop", false},
      {TesselServiceState::needsAttention, false, true, "Needs attention", "orange", "Start",
       false},
  };
  for (const ServiceRowCase& c : cases) {
    // No single field names a case, so the trace carries the state and both flags. Message prints
    // the bools as true and false.
    SCOPED_TRACE(::testing::Message() << rawValue(c.state) << " enabled " << c.enabled << " busy "
                                      << c.busy);
    SettingsState state{
        .serviceState = c.state, .isServiceEnabled = c.enabled, .isChangingService = c.busy};
    ServiceRowPresentation row = serviceRow(state);
    EXPECT_EQ(row.statusText, c.text);
    EXPECT_EQ(row.dotColour, c.dot);
    EXPECT_EQ(row.buttonTitle, c.button);
    EXPECT_EQ(row.buttonEnabled, c.buttonEnabled);
  }
}

struct ToggleCase {
  const char* name;
  SettingsState state;
  // Enabled flags of background running, launch at login, browser automation.
  bool background;
  bool login;
  bool browser;
};

TEST(SettingsPresentation, TogglesAreDisabledOnlyByTheirOwnConditions) {
  // Background running needs a first reading and no running change; browser automation needs just
  // the second. Loading alone therefore blocks the first but not the second, and a change blocks
  // both.
  const std::vector<ToggleCase> cases = {
      // Browser automation and launch at login can be switched before the first reading.
      {"loading", {.serviceState = TesselServiceState::loading}, false, true, true},
      {"idle", {.serviceState = TesselServiceState::running}, true, true, true},
      // Launch at login is never disabled, even while a service change runs.
      {"busy",
       {.serviceState = TesselServiceState::running, .isChangingService = true},
       false,
       true,
       false},
      {"busy while loading",
       {.serviceState = TesselServiceState::loading, .isChangingService = true},
       false,
       true,
       false},
  };
  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settingsToggleRow(TesselSettingsItem::allowBackgroundRunning, c.state).isEnabled,
              c.background);
    EXPECT_EQ(settingsToggleRow(TesselSettingsItem::launchAtLogin, c.state).isEnabled, c.login);
    EXPECT_EQ(settingsToggleRow(TesselSettingsItem::browserAutomation, c.state).isEnabled,
              c.browser);
  }
}

TEST(SettingsPresentation, TogglesShowTheModelsValues) {
  // Background running has no flag of its own among these fields, so its value has to come from
  // the service fields. Availability is true in both states, so the browser toggle being off
  // cannot be due to a missing browser.
  SettingsState on{.serviceState = TesselServiceState::running,
                   .isServiceEnabled = true,
                   .isLaunchAtLoginEnabled = true,
                   .isBrowserAutomationEnabled = true,
                   .isBrowserAutomationAvailable = true};
  SettingsState off{.serviceState = TesselServiceState::stopped,
                    .isServiceEnabled = false,
                    .isLaunchAtLoginEnabled = false,
                    .isBrowserAutomationEnabled = false,
                    .isBrowserAutomationAvailable = true};
  for (TesselSettingsItem item : {TesselSettingsItem::allowBackgroundRunning,
                                  TesselSettingsItem::launchAtLogin,
                                  TesselSettingsItem::browserAutomation}) {
    SCOPED_TRACE(rawValue(item));
    EXPECT_TRUE(settingsToggleRow(item, on).isOn);
    EXPECT_FALSE(settingsToggleRow(item, off).isOn);
  }
}

TEST(SettingsPresentation, RowsHaveTheirTitlesFootnotesAndLink) {
  SettingsState state;
  // A default state is enough here: the titles and the link must be right without any service
  // reading. Of the three toggles, only background running shows the link.
  SettingsToggleRow background =
      settingsToggleRow(TesselSettingsItem::allowBackgroundRunning, state);
  EXPECT_EQ(background.title, "Allow background running");
  EXPECT_EQ(background.footnote,
            "Keep the managed Tessel Runtime available when the app window is closed.");
  EXPECT_TRUE(background.showsBackgroundItemsLink);

  SettingsToggleRow login = settingsToggleRow(TesselSettingsItem::launchAtLogin, state);
  EXPECT_EQ(login.title, "Launch at login");
  EXPECT_FALSE(login.showsBackgroundItemsLink);

  EXPECT_FALSE(settingsToggleRow(TesselSettingsItem::browserAutomation, state)
                   .showsBackgroundItemsLink);
}

TEST(SettingsPresentation, BrowserFootnoteAsksForABrowserWhenNoneIsInstalled) {
  SettingsState state;
  state.isBrowserAutomationAvailable = true;
  EXPECT_EQ(settingsToggleRow(TesselSettingsItem::browserAutomation, state).footnote,
            "Uses an installed Chrome, Chromium, or Microsoft Edge. Website sign-ins are kept "
            "for later use, subject to expiry, separately from your everyday browser.");
  // Only the availability flag changes between the two calls on the same state, so the footnote
  // must follow that flag and not the service state or whether browser automation is on.
  state.isBrowserAutomationAvailable = false;
  EXPECT_EQ(settingsToggleRow(TesselSettingsItem::browserAutomation, state).footnote,
            "Install Google Chrome, Chromium, or Microsoft Edge to use Browser Automation. "
            "Tessel does not download a browser.");
}

TEST(SettingsPresentation, FourRowsWithThreeDividers) {
  std::vector<TesselSettingsItem> withDivider;
  for (TesselSettingsItem item : allTesselSettingsItems) {
    // Items are collected in the order of allTesselSettingsItems, and vector equality compares
    // order too, so moving a row fails just as a lost divider does. browserAutomation is not in
    // the expected list, so a divider after it would also fail.
    if (hasDividerAfter(item)) withDivider.push_back(item);
  }
  EXPECT_EQ(withDivider, (std::vector<TesselSettingsItem>{
                             TesselSettingsItem::service,
                             TesselSettingsItem::allowBackgroundRunning,
                             TesselSettingsItem::launchAtLogin}));
}

}  // namespace
}  // namespace tessel::views
