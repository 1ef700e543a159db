#pragma once

#include <array>
#include <ostream>
#include <string_view>

#include "app/model/service_snapshot.h"

namespace tessel::app {
class TesselSystemViewModel;
}

namespace tessel::views {

// The rows of the Settings page's "General" card, in row order.
enum class TesselSettingsItem { service, allowBackgroundRunning, launchAtLogin, browserAutomation };

inline constexpr std::array<TesselSettingsItem, 4> allTesselSettingsItems = {
    TesselSettingsItem::service, TesselSettingsItem::allowBackgroundRunning,
    TesselSettingsItem::launchAtLogin, TesselSettingsItem::browserAutomation};

// The case name, for test output.
const char* rawValue(TesselSettingsItem item);
void PrintTo(TesselSettingsItem item, std::ostream* out);

// What the Settings page reads from the system view model.
struct SettingsState {
  app::TesselServiceState serviceState = app::TesselServiceState::loading;
  bool isServiceEnabled = false;
  bool isChangingService = false;
  bool isLaunchAtLoginEnabled = true;
  bool isBrowserAutomationEnabled = false;
  bool isBrowserAutomationAvailable = false;

  bool operator==(const SettingsState&) const = default;
};

// The model's published values as the page reads them now.
SettingsState settingsState(const app::TesselSystemViewModel& model);

// The service row: a coloured dot, "Tessel Service" over the state's text, and Start or Stop.
struct ServiceRowPresentation {
  // Translation keys.
  std::string_view statusText;
  std::string_view buttonTitle;
  // A named colour: "secondary", "green" or "orange".
  std::string_view dotColour;
  bool buttonEnabled = false;

  bool operator==(const ServiceRowPresentation&) const = default;
};

// The button follows isServiceEnabled, not the state; it waits while a change runs or the first
// reading is still missing.
ServiceRowPresentation serviceRow(const SettingsState& state);

// One of the three toggle rows: a toggle showing the model's value, a footnote and, for
// background running, the link to the system's background items.
struct SettingsToggleRow {
  // Translation keys.
  std::string_view title;
  std::string_view footnote;
  bool isOn = false;
  bool isEnabled = true;
  bool showsBackgroundItemsLink = false;

  bool operator==(const SettingsToggleRow&) const = default;
};

// The toggle row of `item`; `item` is not `service`.
SettingsToggleRow settingsToggleRow(TesselSettingsItem item, const SettingsState& state);

// A divider follows every row but the last.
bool hasDividerAfter(TesselSettingsItem item);

}  // namespace tessel::views
