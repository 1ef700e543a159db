#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/model/service_snapshot.h"
#include "config/tessel_localization.h"

namespace tessel::app {

// What the status item's menu shows; the menu is rebuilt whenever it changes.
struct TesselMenuPresentation {
  TesselServiceState serviceState = TesselServiceState::loading;
  bool isServiceEnabled = false;
  config::TesselLocalization localization;
  bool isChangingService = false;

  bool operator==(const TesselMenuPresentation&) const = default;
};

// The status line: the state's mark (U+25CB, U+25CF or U+25D0), a space and its name, in the
// presentation's language.
std::string statusTitle(const TesselMenuPresentation& presentation);

// What a menu entry does when chosen.
enum class StatusMenuAction { none, openTessel, toggleService, updateTessel, quitTessel };

// One entry of the status menu: a separator, or an item with its title, action and enabled flag.
// No entry has a key equivalent.
struct StatusMenuEntry {
  bool isSeparator = false;
  std::string title;
  StatusMenuAction action = StatusMenuAction::none;
  bool enabled = false;

  bool operator==(const StatusMenuEntry&) const = default;
};

void PrintTo(const StatusMenuEntry& entry, std::ostream* out);

// The nine entries of the status menu for `presentation`, in order: the product name and the
// status line (never enabled), Open, Start or Stop, Update and Quit, with separators after the
// status line, after Open and before Quit.
std::vector<StatusMenuEntry> buildStatusMenu(const TesselMenuPresentation& presentation);

}  // namespace tessel::app
