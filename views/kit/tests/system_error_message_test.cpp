/*
 * Puts a SystemErrorMessage into a page column beside cards and checks when it shows, what it says
 * and how much room it takes. Each test brings the model of a ViewWorld into an error, lets the
 * world settle, and only then reads visibility, text and geometry. The error's section decides the
 * outcome: the widget is built for one section and stays hidden while the model's error belongs to
 * another. Two tests share SettingsColumn; the third builds a narrow About page of its own so that
 * a long message has to wrap.
 */
#include "views/kit/system_error_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>

#include "app/messages.h"
#include "views/kit/card.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/text.h"
#include "views/presenters/page_layout.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using app::TesselSection;
using testing::ViewWorld;

// A settings page's column: a card, the error line, another card.
struct SettingsColumn {
  // Widgets are added in the order the tests expect from top to bottom. The scaffold is shown
  // because isVisible() is false for a child of a window that is not, which would make the visible
  // and hidden cases look alike. Settling last means a test starts from a finished column.
  explicit SettingsColumn(ViewWorld& world, int width = 700)
      : scaffold(pageLayout(TesselSection::settings)) {
    above = new Card("Above");
    error = new SystemErrorMessage(world.context(), TesselSection::settings);
    below = new Card("Below");
    scaffold.addWidget(above);
    scaffold.addWidget(error);
    scaffold.addWidget(below);
    scaffold.resize(width, 600);
    scaffold.show();
    world.settle();
  }

  // The scaffold is held by value and the widgets as plain pointers for the tests to look at; this
  // struct never deletes them. Tests declare the column after the world, so it is destroyed first,
  // while the context its error line was built with still exists.
  PageScaffold scaffold;
  Card* above;
  SystemErrorMessage* error;
  Card* below;
};

// The failed upgrade belongs to the About section while the column's widget was built for
// Settings. The two ASSERTs prove that an error really is present and whose it is; without them a
// hidden widget would prove nothing.
TEST(SystemErrorMessage, AnotherSectionsErrorShowsNothingAndTakesNoRoom) {
  ViewWorld world;
  SettingsColumn column(world);
  world.model().runtimeProductSurfaceUpgradeFailed();
  world.settle();
  ASSERT_EQ(world.model().errorSection(), TesselSection::about);
  ASSERT_TRUE(world.model().errorMessage().has_value());

  EXPECT_FALSE(column.error->isVisible());
  // One spacing between the two cards: the hidden line adds neither height nor a second gap.
  EXPECT_EQ(column.below->y() - column.above->geometry().bottom() - 1, 24);
}

TEST(SystemErrorMessage, ShowsTheTextOnceTheErrorIsTheSections) {
  ViewWorld world;
  // The failing answer has to be in place before load() runs, since that is what triggers it.
  // load() must still return true: a login item that cannot be configured is reported as an error
  // of the Settings section and does not fail the load.
  world.fake.answers.configureLaunchAtLogin = [] { throw std::runtime_error("no login item"); };
  SettingsColumn column(world);
  EXPECT_FALSE(column.error->isVisible());

  ASSERT_TRUE(world.load());
  world.settle();
  ASSERT_EQ(world.model().errorSection(), TesselSection::settings);
  EXPECT_TRUE(column.error->isVisible());
  // The line shows the app's own translated message, not the "no login item" text of the
  // exception.
  EXPECT_EQ(column.error->textLabel()->text(), text(world.context(), app::kLaunchAtLoginNotConfigured));
  EXPECT_EQ(column.error->textLabel()->property("colour").toString(), "red");
  // Both comparisons are strict, so the shown line lies wholly between the cards and overlaps
  // neither of them.
  EXPECT_GT(column.error->y(), column.above->geometry().bottom());
  EXPECT_GT(column.below->y(), column.error->geometry().bottom());
}

// An update that fails at once. The co_return after the throw is never reached, but it makes this
// function a coroutine; without it the exception would leave the call itself instead of being
// carried by the returned task.
base::Task<bool> failingUpdate(app::TesselUpdateProgressHandler, std::stop_token) {
  throw std::runtime_error("the release server is gone");
  co_return false;
}

TEST(SystemErrorMessage, AMessageOfSeveralSentencesWrapsInFullUnderTheCard) {
  ViewWorld world;
  world.fake.answers.performUpdate = failingUpdate;
  PageScaffold scaffold(pageLayout(TesselSection::about));
  auto* card = new Card("Update");
  auto* error = new SystemErrorMessage(world.context(), TesselSection::about);
  scaffold.addWidget(card);
  scaffold.addWidget(error);
  // At a width of 260 a message of several sentences cannot fit on one line, so the wrapping
  // checked below has to happen.
  scaffold.resize(260, 600);
  scaffold.show();

  world.model().startUpdate();
  // The update runs as a task of its own, so its error is there only after the task has ended.
  // Waiting for that, then settling, lets the widget take up the message before it is read.
  ASSERT_TRUE(world.runUntil([&] { return !world.model().hasUpdateTask(); }));
  world.settle();

  const std::string& message = *world.model().errorMessage();
  // Confirms that the message has more than one sentence; with a short one the height checks below
  // would say nothing about wrapping.
  ASSERT_NE(message.find(". "), std::string::npos) << message;
  QLabel* label = error->textLabel();
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(label->text(), verbatim(message));
  EXPECT_TRUE(label->wordWrap());
  // Several lines, each of them with room: the label is as tall as its text needs at its width.
  EXPECT_GT(label->height(), 2 * label->fontMetrics().height());
  // heightForWidth() gives the height the wrapped text needs at the label's actual width; a
  // smaller label would cut off its last lines. The check before it rules out one or two lines:
  // with a font height of 16 the label must be taller than 32.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  // The message must end at least 24 before the column's right edge: in a column 260 wide its
  // right edge may be at most 236. A label that grew to fit its text on one line would break this.
  EXPECT_LE(error->geometry().right(), scaffold.columnWidget()->width() - 24);
  EXPECT_GT(error->y(), card->geometry().bottom());
}

}  // namespace
}  // namespace tessel::views
