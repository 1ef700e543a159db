/*
 * Derives the Settings rows from a snapshot of the system view model. settingsState reads the
 * model once, and serviceRow and settingsToggleRow work only on that SettingsState, so rows built
 * from the same snapshot agree with each other. The service button and the background-running
 * toggle share one enabling rule, while the other toggles have their own.
 */
#include "views/presenters/settings_presentation.h"

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "views/messages.h"

namespace tessel::views {

using app::TesselServiceState;

const char* rawValue(TesselSettingsItem item) {
  switch (item) {
    case TesselSettingsItem::service:
      return "service";
    case TesselSettingsItem::allowBackgroundRunning:
      return "allowBackgroundRunning";
    case TesselSettingsItem::launchAtLogin:
      return "launchAtLogin";
    case TesselSettingsItem::browserAutomation:
      return "browserAutomation";
  }
  return "unknown";
}

void PrintTo(TesselSettingsItem item, std::ostream* out) { *out << rawValue(item); }

SettingsState settingsState(const app::TesselSystemViewModel& model) {
  // The model's getters are read here only; a value that a row newly depends on has to be added to
  // SettingsState and filled in here.
  return {
      .serviceState = model.serviceState(),
      .isServiceEnabled = model.isServiceEnabled(),
      .isChangingService = model.isChangingService(),
      .isLaunchAtLoginEnabled = model.isLaunchAtLoginEnabled(),
      .isBrowserAutomationEnabled = model.isBrowserAutomationEnabled(),
      .isBrowserAutomationAvailable = model.isBrowserAutomationAvailable(),
  };
}

namespace {

// The service button and the background-running toggle wait for a running change and for the
// first reading of the services.
bool serviceControlsEnabled(const SettingsState& state) {
  return !state.isChangingService && state.serviceState != TesselServiceState::loading;
}

}  // namespace

ServiceRowPresentation serviceRow(const SettingsState& state) {
  ServiceRowPresentation row;
  // Title and status text come from different fields and may seem to disagree: an enabled service
  // in the stopped state shows the stopped text beside a Stop button.
  row.buttonTitle = state.isServiceEnabled ? kStopService : kStartService;
  row.buttonEnabled = serviceControlsEnabled(state);
  switch (state.serviceState) {
    case TesselServiceState::loading:
      row.statusText = app::kMenuStateChecking;
      row.dotColour = "secondary";
      break;
    case TesselServiceState::running:
      row.statusText = app::kMenuStateRunning;
      row.dotColour = "green";
      break;
    case TesselServiceState::stopped:
      row.statusText = app::kMenuStateStopped;
      row.dotColour = "secondary";
      break;
    case TesselServiceState::needsAttention:
      row.statusText = app::kMenuStateNeedsAttention;
      row.dotColour = "orange";
      break;
  }
  return row;
}

SettingsToggleRow settingsToggleRow(TesselSettingsItem item, const SettingsState& state) {
  switch (item) {
    case TesselSettingsItem::allowBackgroundRunning:
      return {.title = kAllowBackgroundRunning,
              .footnote = kBackgroundRunningFootnote,
              .isOn = state.isServiceEnabled,
              .isEnabled = serviceControlsEnabled(state),
              .showsBackgroundItemsLink = true};
    case TesselSettingsItem::launchAtLogin:
      // Neither a running service change nor the first loading disables this toggle.
      return {.title = kLaunchAtLogin,
              .footnote = kLaunchAtLoginFootnote,
              .isOn = state.isLaunchAtLoginEnabled,
              .isEnabled = true};
    case TesselSettingsItem::browserAutomation:
      // Availability changes only the footnote. The toggle waits for a running change but, unlike
      // the service controls, not for the first reading.
      return {.title = kEnableBrowserAutomation,
              .footnote = state.isBrowserAutomationAvailable ? kBrowserAutomationFootnote
                                                             : kBrowserMissingFootnote,
              .isOn = state.isBrowserAutomationEnabled,
              .isEnabled = !state.isChangingService};
    case TesselSettingsItem::service:
      break;
  }
  // For `service` or an unknown value the row has empty texts and is off, yet isEnabled keeps its
  // default of true.
  return {};
}

bool hasDividerAfter(TesselSettingsItem item) {
  // Compares with the last element of the array, so the divider rule follows a change of row order
  // there.
  return item != allTesselSettingsItems.back();
}

}  // namespace tessel::views
