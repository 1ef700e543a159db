/*
 * Holds the sidebar's rows in one constant table and answers lookups and arrow-key moves from it.
 * The table order is both the order handed out by sidebarRows and the order that moveSidebarFocus
 * steps through, so reordering it changes both.
 */
#include "views/presenters/sidebar_presentation.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "views/messages.h"

namespace tessel::views {
namespace {

using app::TesselSection;

constexpr std::array<SidebarRow, 8> kRows = {{
    {TesselSection::overview, kOverview, "rectangle.grid.1x2"},
    {TesselSection::webAI, kWebAI, "globe"},
    {TesselSection::office, kOfficeAndData, "briefcase"},
    {TesselSection::automation, kAutomation, "bolt.badge.clock"},
    {TesselSection::agent, kAIAgent, "point.3.connected.trianglepath.dotted"},
    {TesselSection::permissions, kPermissions, "lock.shield"},
    {TesselSection::settings, kSettings, "gearshape"},
    {TesselSection::about, kAbout, "info.circle"},
}};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const SidebarRow> sidebarRows() { return kRows; }

const SidebarRow& sidebarRow(TesselSection section) {
  // The table holds every section; a cast-in value outside the enumeration falls back to the first.
  auto found = std::ranges::find(kRows, section, &SidebarRow::section);
  return found == kRows.end() ? kRows.front() : *found;
}

std::optional<TesselSection> moveSidebarFocus(std::optional<TesselSection> focused,
                                              TesselSection selected, SidebarDirection direction) {
  if (direction != SidebarDirection::up && direction != SidebarDirection::down) return std::nullopt;
  // Without a focused row, the move starts from the selected section.
  const TesselSection start = focused.value_or(selected);
  auto found = std::ranges::find(kRows, start, &SidebarRow::section);
  if (found == kRows.end()) return std::nullopt;
  const auto position = found - kRows.begin();
  const auto last = std::ssize(kRows) - 1;
  // Focus stops at the ends and does not wrap: up from 0 gives -1, clamped to 0, and down from 7
  // gives 8, clamped to 7. The arithmetic must stay signed for the -1 to work.
  const auto next = std::clamp(position + (direction == SidebarDirection::up ? -1 : 1),
                               decltype(position){0}, last);
  return kRows[next].section;
}

}  // namespace tessel::views
