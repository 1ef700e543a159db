#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/model/tessel_section.h"

namespace tessel::views {

// The sidebar's width: it starts at the ideal width and stays within the bounds.
inline constexpr int kSidebarMinimumWidth = 190;
inline constexpr int kSidebarIdealWidth = 208;
inline constexpr int kSidebarMaximumWidth = 240;
// The window never shrinks below this.
inline constexpr int kWindowMinimumWidth = 760;
inline constexpr int kWindowMinimumHeight = 580;
// The brand's icon is a square of this side.
inline constexpr int kBrandIconSize = 32;
// The window's tint, its accent colour (a named colour).
inline constexpr std::string_view kWindowTint = "indigo";
// The selected row's fill: the tint at this opacity, in a rounded rectangle.
inline constexpr double kSelectedRowOpacity = 0.14;
inline constexpr int kSidebarRowCornerRadius = 6;

// One section's row: its title (a message key) and its symbol name.
struct SidebarRow {
  app::TesselSection section;
  std::string_view title;
  std::string_view symbol;

  bool operator==(const SidebarRow&) const = default;
};

// The eight rows in sidebar order; the last one, About, sits below the divider.
std::span<const SidebarRow> sidebarRows();
// The row of `section`.
const SidebarRow& sidebarRow(app::TesselSection section);

// An arrow key pressed on a sidebar row.
enum class SidebarDirection { up, down, left, right };

// The section the arrow key moves focus and selection to, starting from the focused row or, when
// no row has focus, from the selection. Up and down step through all eight sections without
// wrapping; left and right, and a start outside the list, give none (nothing changes).
std::optional<app::TesselSection> moveSidebarFocus(std::optional<app::TesselSection> focused,
                                                   app::TesselSection selected,
                                                   SidebarDirection direction);

}  // namespace tessel::views
