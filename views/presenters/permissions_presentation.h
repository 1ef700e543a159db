#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/permission_card_flags.h"
#include "app/permissions/file_access.h"
#include "app/permissions/tessel_permission.h"

namespace tessel::app {
class TesselSystemViewModel;
}

namespace tessel::views {

// What a permission kind is called and what it is for, as translation keys.
struct PermissionKindTexts {
  std::string_view title{};
  std::string_view detail{};

  bool operator==(const PermissionKindTexts&) const = default;
};
PermissionKindTexts permissionKindTexts(app::TesselPermissionKind kind);

// A status word (a translation key) and its named colour.
struct StatusWord {
  std::string_view word{};
  // "green", "orange", "red", "secondary" or "accent".
  std::string_view colour{};

  bool operator==(const StatusWord&) const = default;
};
StatusWord permissionStatusWord(app::TesselPermissionState state);
StatusWord fileAccessStatusWord(app::TesselFileAccessState state);

// What a permission button does when pressed.
enum class PermissionAction {
  // The dependency openPermissionSettings with the button's kind.
  openPermissionSettings,
  // A task awaiting the model's requestPermission with the button's kind.
  requestPermission,
  // A task awaiting the model's refreshPermissions.
  refreshPermissions,
  // The dependency openFullDiskAccessSettings.
  openFullDiskAccessSettings,
  // Flips the automation details flag.
  toggleAutomationDetails,
};
const char* rawValue(PermissionAction action);
void PrintTo(PermissionAction action, std::ostream* out);

// A button's title (a translation key) and what it does, on `kind` where it acts on one.
struct PermissionButton {
  std::string_view title{};
  PermissionAction action = PermissionAction::openPermissionSettings;
  app::TesselPermissionKind kind = app::TesselPermissionKind::accessibility;

  bool operator==(const PermissionButton&) const = default;
};
// "Open Settings" for granted, incomplete and unavailable; "Allow" (a request) otherwise.
PermissionButton permissionButton(app::TesselPermission permission);

// One tile of the card's grid: title, detail, status word and one small button.
struct PermissionTile {
  std::string_view title{};
  std::string_view detail{};
  StatusWord status{};
  PermissionButton button{};
  // The tile can be pressed; false only for accessibility while a check runs.
  bool enabled = true;

  bool operator==(const PermissionTile&) const = default;
};
// The accessibility tile: the combined state's texts, "Checking…" (colour still by state) and
// disabled while a check runs.
PermissionTile accessibilityTile(app::TesselPermissionState state, bool isCheckingPermissions);
// The screen-recording tile, by state.
PermissionTile screenRecordingTile(app::TesselPermissionState state);
// The full disk access tile, whose state is never read: always "Recommended".
PermissionTile fullDiskAccessTile();
// The automation tile, reporting `automationStatus`; its button opens the details.
PermissionTile automationTile(app::TesselPermissionState automationStatus);

// The automation entries of `permissions`, in list order.
std::vector<app::TesselPermission> automationPermissions(
    const std::vector<app::TesselPermission>& permissions);
// One state for the automation entries: unavailable when none or all are unavailable; granted
// when all are granted; notGranted when any is; else notDetermined (never incomplete).
app::TesselPermissionState automationStatus(const std::vector<app::TesselPermission>& permissions);

// One row of the automation details.
struct CompactPermissionRow {
  PermissionKindTexts texts{};
  StatusWord status{};
  PermissionButton button{};

  bool operator==(const CompactPermissionRow&) const = default;
};
CompactPermissionRow compactPermissionRow(app::TesselPermission permission);

// One folder row: its title, path and state word.
struct FileAccessRow {
  // The translation key of a standard folder's name, else the folder's own title verbatim.
  std::string title{};
  bool isTitleTranslated = false;
  std::string path{};
  StatusWord status{};

  bool operator==(const FileAccessRow&) const = default;
};
FileAccessRow fileAccessRow(const app::TesselFileAccess& check);

// What the permissions card reads: the model's values and the shared flags.
struct PermissionCardState {
  std::vector<app::TesselPermission> permissions{};
  std::optional<app::TesselAccessibilitySetupTarget> accessibilitySetupTarget{};
  bool isCheckingPermissions = false;
  std::vector<app::TesselFileAccess> fileAccess{};
  std::vector<app::TesselFileAccess> selectedFileAccess{};
  app::PermissionCardFlagValues flags{};

  bool operator==(const PermissionCardState&) const = default;
};
PermissionCardState permissionCardState(const app::TesselSystemViewModel& model,
                                        const app::PermissionCardFlagValues& flags);

// The card, top to bottom.
struct PermissionCardPresentation {
  // "Set Up Permissions" beside the introduction: the guide was put off and not asked back.
  bool showsSetUpButton = false;
  // The guided setup.
  bool showsGuide = false;
  // The background-control notice, while the background service's grant is being set up.
  bool showsBackgroundNotice = false;
  // The notice's own "Finish Later", only while the guide is hidden.
  bool showsNoticeFinishLater = false;
  // Accessibility and screen recording (each left out when the model lacks it), full disk
  // access, automation.
  std::vector<PermissionTile> tiles{};
  bool showsAutomationDetails = false;
  std::vector<CompactPermissionRow> automationRows{};
  bool isFileChecksExpanded = false;
  // The standard folders, then the chosen ones, each in the model's order.
  std::vector<FileAccessRow> standardFolderRows{};
  std::vector<FileAccessRow> chosenFolderRows{};

  bool operator==(const PermissionCardPresentation&) const = default;
};
PermissionCardPresentation permissionCard(const PermissionCardState& state);

}  // namespace tessel::views
