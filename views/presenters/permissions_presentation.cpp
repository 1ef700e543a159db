/*
 * Builds the permissions card from plain values. permissionCardState takes a snapshot of the model
 * and the flags, and permissionCard derives visibility, tiles and rows from that snapshot alone,
 * without going back to the model. Tiles and rows share the same lookups for status words and
 * buttons, and accessibilityTile then overrides some of the results. The automation entries are
 * used twice: folded into one tile status and listed singly as rows. Buttons only name an action
 * here; nothing in this code carries one out.
 */
#include "views/presenters/permissions_presentation.h"

#include <algorithm>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

using app::TesselPermission;
using app::TesselPermissionKind;
using app::TesselPermissionState;

// Returns the state of the first entry of this kind, so a later duplicate is ignored. No entry
// gives nullopt, which lets the caller leave a tile out instead of showing a made-up state.
std::optional<TesselPermissionState> stateOf(const std::vector<TesselPermission>& permissions,
                                             TesselPermissionKind kind) {
  auto found = std::find_if(permissions.begin(), permissions.end(),
                            [kind](const TesselPermission& p) { return p.kind == kind; });
  if (found == permissions.end()) return std::nullopt;
  return found->state;
}

bool isAutomation(TesselPermissionKind kind) {
  return kind == TesselPermissionKind::systemEventsAutomation ||
         kind == TesselPermissionKind::finderAutomation;
}

std::vector<FileAccessRow> fileAccessRows(const std::vector<app::TesselFileAccess>& checks) {
  std::vector<FileAccessRow> rows;
  for (const app::TesselFileAccess& check : checks) rows.push_back(fileAccessRow(check));
  return rows;
}

}  // namespace

PermissionKindTexts permissionKindTexts(TesselPermissionKind kind) {
  switch (kind) {
    case TesselPermissionKind::accessibility: return {kAccessibility, kAccessibilityDetail};
    case TesselPermissionKind::screenRecording: return {kScreenRecording, kScreenRecordingDetail};
    case TesselPermissionKind::systemEventsAutomation:
      return {kSystemEventsAutomation, kSystemEventsAutomationDetail};
    case TesselPermissionKind::finderAutomation:
      return {kFinderAutomation, kFinderAutomationDetail};
  }
  // Reached only by a value outside the enumeration; both texts are then empty.
  return {};
}

StatusWord permissionStatusWord(TesselPermissionState state) {
  switch (state) {
    case TesselPermissionState::granted: return {kGranted, "green"};
    case TesselPermissionState::incomplete: return {kIncomplete, "orange"};
    case TesselPermissionState::notGranted: return {kNotGranted, "red"};
    case TesselPermissionState::notDetermined: return {kNotDetermined, "orange"};
    case TesselPermissionState::unavailable: return {kUnavailable, "secondary"};
  }
  return {};
}

StatusWord fileAccessStatusWord(app::TesselFileAccessState state) {
  switch (state) {
    case app::TesselFileAccessState::notChecked: return {kNotChecked, "orange"};
    case app::TesselFileAccessState::accessible: return {kAccessible, "green"};
    case app::TesselFileAccessState::denied: return {kDenied, "red"};
    case app::TesselFileAccessState::missing: return {kMissing, "secondary"};
    case app::TesselFileAccessState::unavailable: return {kUnavailable, "secondary"};
  }
  return {};
}

const char* rawValue(PermissionAction action) {
  switch (action) {
    case PermissionAction::openPermissionSettings: return "openPermissionSettings";
    case PermissionAction::requestPermission: return "requestPermission";
    case PermissionAction::refreshPermissions: return "refreshPermissions";
    case PermissionAction::openFullDiskAccessSettings: return "openFullDiskAccessSettings";
    case PermissionAction::toggleAutomationDetails: return "toggleAutomationDetails";
  }
  return "";
}

void PrintTo(PermissionAction action, std::ostream* out) { *out << rawValue(action); }

PermissionButton permissionButton(TesselPermission permission) {
  // A request is offered only for the two states without a grant or a partial one. The other three
  // send the user to the settings, with the kind passed along so the action knows which permission
  // is meant.
  switch (permission.state) {
    case TesselPermissionState::notGranted:
    case TesselPermissionState::notDetermined:
      return {kAllow, PermissionAction::requestPermission, permission.kind};
    case TesselPermissionState::granted:
    case TesselPermissionState::incomplete:
    case TesselPermissionState::unavailable: break;
  }
  return {kOpenSettings, PermissionAction::openPermissionSettings, permission.kind};
}

PermissionTile accessibilityTile(TesselPermissionState state, bool isCheckingPermissions) {
  constexpr TesselPermissionKind kind = TesselPermissionKind::accessibility;
  // Starts from the general wording for the state; the branches below replace only the parts that
  // differ for accessibility.
  PermissionTile tile{.title = kAccessibility,
                      .detail = kAccessibilityDetail,
                      .status = permissionStatusWord(state),
                      .button = permissionButton({kind, state}),
                      .enabled = !isCheckingPermissions};
  // An incomplete setup is continued by a new request, where permissionButton would have offered
  // the settings. The status word and its orange colour stay as they are.
  if (state == TesselPermissionState::incomplete) {
    tile.detail = kFinishAccessibilitySetup;
    tile.button = {kContinueSetup, PermissionAction::requestPermission, kind};
  } else if (state == TesselPermissionState::unavailable) {
    // With the state unreadable, the tile offers a new check instead of the settings. Only the
    // word of the status changes, so the colour remains "secondary".
    tile.detail = kKeepServiceRunningToCheck;
    tile.status.word = kUnableToCheck;
    tile.button = {kCheckAgain, PermissionAction::refreshPermissions, kind};
  }
  // Must come after the branches, or "unable to check" would overwrite the checking word. Detail,
  // colour and button still follow the last known state: a granted permission being checked again
  // reads as checking in green, and the tile is disabled through `enabled`.
  if (isCheckingPermissions) tile.status.word = app::kMenuStateChecking;
  return tile;
}

PermissionTile screenRecordingTile(TesselPermissionState state) {
  constexpr TesselPermissionKind kind = TesselPermissionKind::screenRecording;
  PermissionKindTexts texts = permissionKindTexts(kind);
  // `enabled` is left at its default of true, so a running check does not disable this tile.
  return {.title = texts.title,
          .detail = texts.detail,
          .status = permissionStatusWord(state),
          .button = permissionButton({kind, state})};
}

PermissionTile fullDiskAccessTile() {
  // The button sets no kind and so carries the default, accessibility; its action does not act on
  // a kind, so that value has no meaning here.
  return {.title = kFullDiskAccess,
          .detail = kFullDiskAccessDetail,
          .status = {kRecommended, "accent"},
          .button = {kOpenSettings, PermissionAction::openFullDiskAccessSettings}};
}

PermissionTile automationTile(TesselPermissionState automationStatus) {
  return {.title = kAppAutomation,
          .detail = kAppAutomationDetail,
          .status = permissionStatusWord(automationStatus),
          .button = {kDetails, PermissionAction::toggleAutomationDetails}};
}

std::vector<TesselPermission> automationPermissions(
    const std::vector<TesselPermission>& permissions) {
  std::vector<TesselPermission> automation;
  std::copy_if(permissions.begin(), permissions.end(), std::back_inserter(automation),
               [](const TesselPermission& p) { return isAutomation(p.kind); });
  return automation;
}

// Folds the automation entries into one state by testing from the strictest condition to the
// loosest. For example, granted with notGranted gives notGranted, while granted with unavailable
// passes all three tests and gives notDetermined.
TesselPermissionState automationStatus(const std::vector<TesselPermission>& permissions) {
  std::vector<TesselPermission> automation = automationPermissions(permissions);
  auto all = [&](TesselPermissionState state) {
    return std::all_of(automation.begin(), automation.end(),
                       [state](const TesselPermission& p) { return p.state == state; });
  };
  auto any = [&](TesselPermissionState state) {
    return std::any_of(automation.begin(), automation.end(),
                       [state](const TesselPermission& p) { return p.state == state; });
  };
  // This test has to come first: all_of is true for an empty list, so having no automation entries
  // gives unavailable. With the granted test ahead of it, an empty list would be reported as
  // granted.
  if (all(TesselPermissionState::unavailable)) return TesselPermissionState::unavailable;
  if (all(TesselPermissionState::granted)) return TesselPermissionState::granted;
  if (any(TesselPermissionState::notGranted)) return TesselPermissionState::notGranted;
  // Collects every remaining mix, including entries that are notDetermined or incomplete.
  return TesselPermissionState::notDetermined;
}

CompactPermissionRow compactPermissionRow(TesselPermission permission) {
  return {.texts = permissionKindTexts(permission.kind),
          .status = permissionStatusWord(permission.state),
          .button = permissionButton(permission)};
}

FileAccessRow fileAccessRow(const app::TesselFileAccess& check) {
  // The key and the plain title share one string field, so isTitleTranslated must be set from the
  // same optional; otherwise a folder's own name could be looked up as a translation key. The row
  // owns its title and path as strings and does not depend on `check` staying alive.
  return {.title = check.localizedTitleKey.value_or(check.title),
          .isTitleTranslated = check.localizedTitleKey.has_value(),
          .path = check.url.string(),
          .status = fileAccessStatusWord(check.state)};
}

PermissionCardState permissionCardState(const app::TesselSystemViewModel& model,
                                        const app::PermissionCardFlagValues& flags) {
  return {.permissions = model.permissions(),
          .accessibilitySetupTarget = model.accessibilitySetupTarget(),
          .isCheckingPermissions = model.isCheckingPermissions(),
          .fileAccess = model.fileAccess(),
          .selectedFileAccess = model.selectedFileAccess(),
          .flags = flags};
}

PermissionCardPresentation permissionCard(const PermissionCardState& state) {
  const app::PermissionCardFlagValues& flags = state.flags;
  PermissionCardPresentation card;
  // The button and the guide below are exact opposites, so one of them is shown for each
  // combination of the flags. A guide that was dismissed but made visible again counts as shown.
  card.showsSetUpButton = flags.isPermissionGuideDismissed && !flags.isPermissionGuideVisible;
  card.showsGuide = !flags.isPermissionGuideDismissed || flags.isPermissionGuideVisible;
  // Comparing the optional directly is enough: an empty target equals no value, so the notice
  // stays hidden.
  card.showsBackgroundNotice =
      state.accessibilitySetupTarget == app::TesselAccessibilitySetupTarget::backgroundService;
  // Needs both values computed above, so it has to follow them.
  card.showsNoticeFinishLater = card.showsBackgroundNotice && !card.showsGuide;
  // The order of the push_back calls is the order of the tiles. A missing accessibility or screen
  // recording entry shortens the list, so a tile's index does not identify it.
  if (auto accessibility = stateOf(state.permissions, TesselPermissionKind::accessibility)) {
    card.tiles.push_back(accessibilityTile(*accessibility, state.isCheckingPermissions));
  }
  if (auto screen = stateOf(state.permissions, TesselPermissionKind::screenRecording)) {
    card.tiles.push_back(screenRecordingTile(*screen));
  }
  card.tiles.push_back(fullDiskAccessTile());
  // Added even when the model has no automation entries; the tile then reads unavailable.
  card.tiles.push_back(automationTile(automationStatus(state.permissions)));
  card.showsAutomationDetails = flags.isAutomationExpanded;
  // The rows are filled whether or not the details are expanded; showsAutomationDetails alone says
  // if they are to be seen.
  for (const TesselPermission& permission : automationPermissions(state.permissions)) {
    card.automationRows.push_back(compactPermissionRow(permission));
  }
  card.isFileChecksExpanded = flags.isFileChecksExpanded;
  card.standardFolderRows = fileAccessRows(state.fileAccess);
  card.chosenFolderRows = fileAccessRows(state.selectedFileAccess);
  return card;
}

}  // namespace tessel::views
