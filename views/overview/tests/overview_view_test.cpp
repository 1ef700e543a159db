/*
 * Runs the real page against a ViewWorld and reads back what its widgets show: texts, symbols,
 * visibility and geometry. The fixture's show() builds the page at a chosen width; after a later
 * model change or resize a test calls settle() before it checks anything, so that the update has
 * reached the widgets.
 */
#include "views/overview/overview_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "views/kit/spinner.h"
#include "views/kit/symbols.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

class OverviewViewTest : public ::testing::Test {
 protected:
  OverviewView& show(int width = 900) {
    // Emplacing destroys a page from an earlier call, so references taken from that one must not
    // be used afterwards.
    page.emplace(world.context());
    page->resize(width, 720);
    page->show();
    world.settle();
    return *page;
  }

  // The world is declared before the page so that it is destroyed after it: the page keeps a
  // reference to the world's context.
  ViewWorld world;
  std::optional<OverviewView> page;
};

TEST_F(OverviewViewTest, AtStartBothItemsAreCheckingWithASpinner) {
  OverviewStatusStripView& strip = *show().strip();
  // The spinner takes the symbol's place while an item is checking, hence the opposite visibility
  // checks.
  for (StatusItem* item : {strip.runtimeItem(), strip.connectionItem()}) {
    EXPECT_EQ(item->valueLabel()->text(), "Checking\u2026") << item->objectName().toStdString();
    EXPECT_TRUE(item->spinner()->isVisible());
    EXPECT_FALSE(item->symbolView()->isVisible());
  }
  EXPECT_EQ(strip.runtimeItem()->labelLabel()->text(), "Runtime");
  EXPECT_EQ(strip.connectionItem()->labelLabel()->text(), "Connection");
}

TEST_F(OverviewViewTest, FollowsTheModelsThroughTheBridge) {
  OverviewStatusStripView& strip = *show().strip();
  // An assertion, not an expectation: the statuses checked below depend on the load having
  // succeeded.
  ASSERT_TRUE(world.load());
  world.credentials.setHostConfiguration(
      config::HostConfiguration{"https://relay.tessel.example/mcp", "key"});
  world.credentials.setConnectionStatus(config::KestrelConnectionStatus::connected);
  world.credentials.setLoading(false);
  world.settle();

  // The fake reports a stopped, unregistered service: a known status reads "Service stopped".
  EXPECT_EQ(strip.runtimeItem()->valueLabel()->text(), "Stopped");
  EXPECT_EQ(strip.runtimeItem()->symbolView()->symbol(), "pause.circle.fill");
  EXPECT_EQ(strip.connectionItem()->valueLabel()->text(), "Service stopped");
  EXPECT_FALSE(strip.connectionItem()->spinner()->isVisible());

  // This one flag changes both items, although the credentials still say connected.
  world.model().setRecoveringService(true);
  world.settle();
  EXPECT_EQ(strip.runtimeItem()->valueLabel()->text(), "Starting\u2026");
  EXPECT_EQ(strip.runtimeItem()->symbolView()->colour(), "accent");
  EXPECT_TRUE(strip.runtimeItem()->spinner()->isVisible());
  EXPECT_EQ(strip.connectionItem()->valueLabel()->text(), "Connecting\u2026");
  EXPECT_EQ(page->connectionContent()->shownCard(), ConnectionCard::connection);
}

TEST_F(OverviewViewTest, ANarrowWindowStacksTheStripAndAWideOneLaysItInARow) {
  OverviewStatusStripView& strip = *show(900).strip();
  StatusItem& runtime = *strip.runtimeItem();
  StatusItem& connection = *strip.connectionItem();
  EXPECT_EQ(strip.items()->arrangement(), Arrangement::row);
  EXPECT_EQ(runtime.geometry().center().y(), connection.geometry().center().y());
  QWidget& between = *strip.items()->elements()[1];
  // QRect::right() is the last pixel inside, so 1 is added to reach the first one past it. An item
  // at x 14 with width 100 has right() 113, which puts the divider at 130 with the row spacing of
  // 16.
  EXPECT_EQ(between.x(), runtime.geometry().right() + 1 + 16);
  EXPECT_EQ(connection.x(), between.geometry().right() + 1 + 16);

  page->resize(200, 720);
  world.settle();
  EXPECT_EQ(strip.items()->arrangement(), Arrangement::column);
  EXPECT_EQ(runtime.x(), connection.x());
  // Stacked, the items and the divider between them stand 10 apart.
  QWidget& divider = *strip.items()->elements()[1];
  EXPECT_EQ(divider.y(), runtime.geometry().bottom() + 1 + 10);
  EXPECT_EQ(connection.y(), divider.geometry().bottom() + 1 + 10);
  // The divider's height is fixed at 24, so being wider than that shows it was stretched across
  // the column and draws its horizontal line.
  EXPECT_GT(divider.width(), divider.height());
  EXPECT_EQ(connection.valueLabel()->text(), "Checking\u2026");

  // Widening the same page again checks that the stacked arrangement is not kept once a row fits.
  page->resize(900, 720);
  world.settle();
  EXPECT_EQ(strip.items()->arrangement(), Arrangement::row);
}

TEST_F(OverviewViewTest, TheHeaderAndTheConnectionContentFollowTheStrip) {
  OverviewView& overview = show();
  QWidget* header = overview.column()->itemAt(0)->widget();
  // The header is dereferenced further down, so a null one has to end the test here.
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(overview.column()->itemAt(1)->widget(), overview.strip());
  EXPECT_EQ(overview.column()->itemAt(2)->widget(), overview.connectionContent());
  // The 16 here is the gap between the page's sections, separate from the strip's row spacing of
  // the same size.
  EXPECT_EQ(overview.strip()->y(), header->geometry().bottom() + 1 + 16);
  EXPECT_EQ(overview.connectionContent()->y(), overview.strip()->geometry().bottom() + 1 + 16);
}

}  // namespace
}  // namespace tessel::views
