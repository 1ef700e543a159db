#include "views/presenters/capability_layout.h"

#include <gtest/gtest.h>

#include <ostream>

#include "views/presenters/content_width.h"

namespace tessel::views {
namespace {

using enum Arrangement;

struct LayoutCase {
  const char* name;
  int contentWidth;
  CapabilityPageLayout expected;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class CapabilityPageLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CapabilityPageLayoutTest, ArrangesAndSizesTheCards) {
  EXPECT_EQ(capabilityPageLayout(GetParam().contentWidth), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ContentWidths, CapabilityPageLayoutTest,
    ::testing::Values(
        // Everything stacks, each card at the full content width.
        LayoutCase{"Below536", 535, {column, 535, column, 535, column, "arrow.down"}},
        // Two columns of exactly 260; the documents and the workflow still stack.
        LayoutCase{"At536", 536, {row, 260, column, 536, column, "arrow.down"}},
        // (571 − 16) / 2 = 277.5 is floored.
        LayoutCase{"Below572", 571, {row, 277, column, 571, column, "arrow.down"}},
        // Three columns of exactly 180 and a horizontal workflow with right arrows.
        LayoutCase{"At572", 572, {row, 278, row, 180, row, "arrow.right"}},
        // A wide window lays out as at 820: 402 per two, floor(262.67) per three.
        LayoutCase{"WideWindow", contentWidth(1400), {row, 402, row, 262, row, "arrow.right"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserSampleArrangementTest, BesideOnlyWhenContentGapAndSampleFitInsideTheCard) {
  EXPECT_EQ(browserSampleArrangement(280 + 24 + 260), row);
  EXPECT_EQ(browserSampleArrangement(280 + 24 + 260 - 1), column);
  EXPECT_EQ(browserSampleArrangement(788), row);
  EXPECT_EQ(browserSampleArrangement(0), column);
}

}  // namespace
}  // namespace tessel::views
