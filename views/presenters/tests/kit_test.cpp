#include <gtest/gtest.h>

#include <vector>

#include "views/presenters/arrangement.h"
#include "views/presenters/content_width.h"
#include "views/presenters/page_layout.h"

namespace tessel::views {
namespace {

struct WidthCase {
  int measured;
  int content;
  int half;
  int third;
};

TEST(ContentWidth, FollowsTheMeasuredWidthUpToTheCap) {
  const std::vector<WidthCase> cases = {
      // The capability pages' breakpoints, just below and at each.
      {583, 535, 259, 167},
      {584, 536, 260, 168},
      {619, 571, 277, 179},
      {620, 572, 278, 180},
      // Exactly the cap, and a wide window held at it: (820 − 32) / 3 = 262.67 floors to 262.
      {868, 820, 402, 262},
      {2400, 820, 402, 262},
      // Narrower than the padding: nothing is left, never a negative width.
      {40, 0, 0, 0},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.measured);
    EXPECT_EQ(contentWidth(c.measured), c.content);
    EXPECT_EQ(halfColumnWidth(c.content), c.half);
    EXPECT_EQ(thirdColumnWidth(c.content), c.third);
  }
}

TEST(ContentWidth, FloorsLeaveTheLeftoverAtTheTrailingEdge) {
  // 535 − 16 = 519 splits into two columns of 259 and one leftover pixel.
  const int content = 535;
  EXPECT_EQ(2 * halfColumnWidth(content) + kColumnSpacing, content - 1);
  // 571 − 32 = 539 splits into three columns of 179 and two leftover pixels.
  EXPECT_EQ(3 * thirdColumnWidth(571) + 2 * kColumnSpacing, 571 - 2);
}

TEST(PageLayoutTable, EveryPageHasItsValues) {
  using app::TesselSection;
  struct Row {
    TesselSection section;
    PageLayout layout;
  };
  const std::vector<Row> rows = {
      {TesselSection::overview, {16, 820, 24, false}},
      {TesselSection::webAI, {16, 820, 24, false}},
      {TesselSection::office, {20, 820, 24, true}},
      {TesselSection::automation, {20, 820, 24, true}},
      {TesselSection::agent, {16, 820, 24, false}},
      {TesselSection::permissions, {16, 820, 24, false}},
      {TesselSection::settings, {24, 720, 32, false}},
      {TesselSection::about, {24, 720, 24, false}},
  };
  ASSERT_EQ(rows.size(), app::allTesselSections.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(app::rawValue(row.section));
    EXPECT_EQ(pageLayout(row.section), row.layout);
  }
}

TEST(ChooseArrangement, ARowWhenWidthsAndSpacingFit) {
  const std::vector<int> widths = {100, 150, 80};
  // 330 of widths and two gaps of 12.
  EXPECT_EQ(chooseArrangement(widths, 12, 354), Arrangement::row);
  EXPECT_EQ(chooseArrangement(widths, 12, 353), Arrangement::column);
  EXPECT_EQ(chooseArrangement(std::vector<int>{400}, 12, 400), Arrangement::row);
  EXPECT_EQ(chooseArrangement(std::vector<int>{400}, 12, 399), Arrangement::column);
  EXPECT_EQ(chooseArrangement(std::vector<int>{}, 12, 0), Arrangement::row);
}

}  // namespace
}  // namespace tessel::views
