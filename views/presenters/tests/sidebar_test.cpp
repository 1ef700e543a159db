/*
 * Checks the sidebar's row list against the app's section list, and the focus rule
 * moveSidebarFocus(), which takes a focused row, the selected section and a direction. The moves
 * run as a table, each entry traced by its inputs, and a last test feeds in a section value the
 * list does not hold.
 */
#include "views/presenters/sidebar_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessel::views {
namespace {

using app::TesselSection;
using Direction = SidebarDirection;

TEST(SidebarRows, FollowTheSectionOrderWithAboutLast) {
  std::vector<TesselSection> order;
  for (const SidebarRow& row : sidebarRows()) order.push_back(row.section);
  EXPECT_EQ(order, std::vector<TesselSection>(app::allTesselSections.begin(),
                                              app::allTesselSections.end()));
  EXPECT_EQ(sidebarRows().back().section, TesselSection::about);
  // Looks up each section by itself, so a lookup that returned a neighbouring row fails here even
  // when the list order is right.
  for (TesselSection section : app::allTesselSections) {
    EXPECT_EQ(sidebarRow(section).section, section);
  }
}

// One call of moveSidebarFocus() and its result. An empty `expected` means the move is no move at
// all, which differs from holding at an end: up from overview gives overview, while left from
// agent gives nothing.
struct Move {
  std::optional<TesselSection> focused;
  TesselSection selected;
  Direction direction;
  std::optional<TesselSection> expected;
};

TEST(MoveSidebarFocus, StepsThroughTheListWithoutWrapping) {
  const std::vector<Move> moves = {
      // The ends hold.
      {TesselSection::overview, TesselSection::overview, Direction::up, TesselSection::overview},
      {TesselSection::about, TesselSection::about, Direction::down, TesselSection::about},
      // Down from Settings crosses the divider to About, and back up.
      {TesselSection::settings, TesselSection::settings, Direction::down, TesselSection::about},
      {TesselSection::about, TesselSection::about, Direction::up, TesselSection::settings},
      {TesselSection::webAI, TesselSection::webAI, Direction::down, TesselSection::office},
      {TesselSection::office, TesselSection::office, Direction::up, TesselSection::webAI},
      // Left and right change nothing.
      {TesselSection::agent, TesselSection::agent, Direction::left, std::nullopt},
      {TesselSection::agent, TesselSection::agent, Direction::right, std::nullopt},
      {std::nullopt, TesselSection::agent, Direction::right, std::nullopt},
      // The focused row, not the selection, is the start.
      {TesselSection::automation, TesselSection::overview, Direction::down, TesselSection::agent},
      {TesselSection::overview, TesselSection::about, Direction::down, TesselSection::webAI},
      // Without a focused row the selection is the start.
      {std::nullopt, TesselSection::permissions, Direction::up, TesselSection::agent},
      {std::nullopt, TesselSection::settings, Direction::down, TesselSection::about},
      {std::nullopt, TesselSection::overview, Direction::up, TesselSection::overview},
  };
  for (const Move& move : moves) {
    // Names the failing entry: an empty focus prints as "none" and the direction as its enum
    // number.
    SCOPED_TRACE(std::string(move.focused ? app::rawValue(*move.focused) : "none") + " / " +
                 app::rawValue(move.selected) + " / " +
                 std::to_string(static_cast<int>(move.direction)));
    EXPECT_EQ(moveSidebarFocus(move.focused, move.selected, move.direction), move.expected);
  }
}

TEST(MoveSidebarFocus, AStartOutsideTheListChangesNothing) {
  // Tried first as the focused row, where the valid selection must not step in as a fallback, then
  // as the selection with no focused row.
  const auto stray = static_cast<TesselSection>(42);
  EXPECT_EQ(moveSidebarFocus(stray, TesselSection::overview, Direction::down), std::nullopt);
  EXPECT_EQ(moveSidebarFocus(std::nullopt, stray, Direction::up), std::nullopt);
}

}  // namespace
}  // namespace tessel::views
