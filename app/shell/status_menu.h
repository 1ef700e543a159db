#pragma once

#include <functional>
#include <vector>

#include <QMenu>

#include "app/actions/tessel_menu_presentation.h"

namespace tessel::app {

// The product name, the title of the status menu wherever it is shown.
inline constexpr const char* kStatusMenuTitle = "Tessel";

// A new menu titled kStatusMenuTitle holding `entries` in order: separators, and items with their
// title, enabled flag and no shortcut; choosing an item calls `perform` with its action.
QMenu* makeStatusMenu(const std::vector<StatusMenuEntry>& entries,
                      std::function<void(StatusMenuAction)> perform, QWidget* parent = nullptr);

}  // namespace tessel::app
