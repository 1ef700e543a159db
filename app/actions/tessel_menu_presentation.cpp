/*
 * Turns a presentation into the status menu's entries as plain values, without touching any menu
 * interface. The service state chooses the status line, while the enabled and changing flags
 * decide the toggle's title and which entries can be chosen. The delegate calls buildStatusMenu
 * again for each new presentation and passes the result to the status item.
 */
#include "app/actions/tessel_menu_presentation.h"

#include <string_view>

#include "app/messages.h"

namespace tessel::app {

namespace {

constexpr std::string_view kProductName = "Tessel";

struct StateLine {
  std::string_view mark;
  std::string_view name;
};

StateLine stateLine(TesselServiceState state) {
  switch (state) {
    case TesselServiceState::loading:
      return {"\u25CB", kMenuStateChecking};
    case TesselServiceState::running:
      return {"\u25CF", kMenuStateRunning};
    case TesselServiceState::stopped:
      return {"\u25CB", kMenuStateStopped};
    case TesselServiceState::needsAttention:
      return {"\u25D0", kMenuStateNeedsAttention};
  }
  // Reached only by a value outside the enumerators, which is shown as still checking.
  return {"\u25CB", kMenuStateChecking};
}

// The remaining fields keep their defaults, so a separator has no action and all separators
// compare equal.
StatusMenuEntry separator() {
  StatusMenuEntry entry;
  entry.isSeparator = true;
  return entry;
}

StatusMenuEntry item(std::string title, StatusMenuAction action, bool enabled) {
  return {.title = std::move(title), .action = action, .enabled = enabled};
}

}  // namespace

std::string statusTitle(const TesselMenuPresentation& presentation) {
  StateLine line = stateLine(presentation.serviceState);
  return std::string(line.mark) + " " + presentation.localization.text(line.name);
}

void PrintTo(const StatusMenuEntry& entry, std::ostream* out) {
  if (entry.isSeparator) {
    *out << "separator";
    return;
  }
  *out << '"' << entry.title << "\" action " << static_cast<int>(entry.action)
       << (entry.enabled ? " enabled" : " disabled");
}

std::vector<StatusMenuEntry> buildStatusMenu(const TesselMenuPresentation& presentation) {
  const config::TesselLocalization& texts = presentation.localization;
  bool idle = !presentation.isChangingService;
  // While loading with no change under way, the toggle is disabled but Update is not; during a
  // service change both are disabled. Open and Quit stay available throughout.
  bool canToggle = idle && presentation.serviceState != TesselServiceState::loading;
  // The title follows the enabled flag, not the state, so an enabled service that is stopped still
  // offers Stop. This matches the delegate's toggle, which inverts the same flag.
  std::string_view toggleTitle = presentation.isServiceEnabled ? kMenuStop : kMenuStart;
  return {
      item(std::string(kProductName), StatusMenuAction::none, false),
      item(statusTitle(presentation), StatusMenuAction::none, false),
      separator(),
      item(texts.text(kMenuOpen), StatusMenuAction::openTessel, true),
      separator(),
      item(texts.text(toggleTitle), StatusMenuAction::toggleService, canToggle),
      item(texts.text(kMenuUpdate), StatusMenuAction::updateTessel, idle),
      separator(),
      item(texts.text(kMenuQuit), StatusMenuAction::quitTessel, true),
  };
}

}  // namespace tessel::app
