/*
 * Drives the shell view through its window host and the app actions and checks that selection,
 * focus, highlight and page agree. ShellTest joins a ViewWorld to a host whose content factory
 * makes a TesselShellView; openWindow goes through the createWindow action, so a test calls it
 * before using shell(). Tests then send keys, clicks or actions and read the outcome through
 * helpers such as rowFocused, highlighted and showsPageOf, which look up the current window
 * afresh. Later tests close, minimise, hide and reparent windows to check that focusWindow follows
 * the view.
 */
#include "views/shell/tessel_shell_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMainWindow>
#include <QSplitter>
#include <QTest>

#include "app/shell/main_window_host.h"
#include "base/json.h"
#include "config/deployment_metadata.h"
#include "views/about/about_view.h"
#include "views/agent/agent_view.h"
#include "views/capabilities/automation_view.h"
#include "views/capabilities/office_and_data_view.h"
#include "views/overview/overview_view.h"
#include "views/permissions/permissions_view.h"
#include "views/settings/settings_view.h"
#include "views/testing/view_world.h"
#include "views/webai/web_ai_view.h"

namespace tessel::views {
namespace {

using app::TesselSection;
using testing::ViewWorld;
using testing::ViewWorldOptions;

// Whether `page` is the page of `section`.
bool isPageOf(QWidget* page, TesselSection section) {
  switch (section) {
    case TesselSection::overview: return dynamic_cast<OverviewView*>(page);
    case TesselSection::webAI: return dynamic_cast<WebAIView*>(page);
    case TesselSection::office: return dynamic_cast<OfficeAndDataView*>(page);
    case TesselSection::automation: return dynamic_cast<AutomationView*>(page);
    case TesselSection::agent: return dynamic_cast<AgentView*>(page);
    case TesselSection::permissions: return dynamic_cast<PermissionsView*>(page);
    case TesselSection::settings: return dynamic_cast<SettingsView*>(page);
    case TesselSection::about: return dynamic_cast<AboutView*>(page);
  }
  return false;
}

// Runs deferred deletions, so a closed window is really gone.
void deliverDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The shell in the app's window host, wired to the app actions as the app wires it: the host
// opens the window, the shell installs the focus action.
class ShellTest : public ::testing::Test {
 protected:
  explicit ShellTest(ViewWorldOptions options = {}) : world_(options) {
    // Captures the fixture, so the destructor clears it again while host_ still exists.
    world_.actions().setCreateWindow([this] { host_.openMainWindow(); });
  }
  ~ShellTest() override { world_.actions().setCreateWindow({}); }

  QMainWindow* window() { return host_.mainWindow(); }
  TesselShellView* shell() {
    return window() ? dynamic_cast<TesselShellView*>(window()->centralWidget()) : nullptr;
  }
  // The detail column shows the page of `section`, and only that page.
  bool showsPageOf(TesselSection section) {
    // The page's class is checked beside the reported section, so a changed section with the old
    // page still in place fails.
    return shell()->pageSection() == section && isPageOf(shell()->page(), section) &&
           shell()->page()->isVisible();
  }
  bool rowFocused(TesselSection section) {
    // Checks the shell's own report and the window's focus widget, so the two cannot drift apart
    // unnoticed.
    return shell()->focusedSection() == section &&
           window()->focusWidget() == shell()->row(section);
  }
  // Returns the highlighted rows in section order, so comparing with a one-element vector also
  // proves that no other row is highlighted.
  std::vector<TesselSection> highlighted() {
    std::vector<TesselSection> sections;
    for (TesselSection section : app::allTesselSections) {
      if (shell()->row(section)->isHighlighted()) sections.push_back(section);
    }
    return sections;
  }
  // Shows the window at its default size, laid out.
  void openWindow() {
    world_.actions().createWindow();
    ASSERT_TRUE(shell());
    // Waits for activation because a widget has keyboard focus only in an active window, and a
    // later check uses hasFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  }

  // Declared before host_ and so destroyed after it, because the content factory hands
  // world_.context() to the views.
  ViewWorld world_;
  app::MainWindowHost host_{{.title = "Tessel Test",
                             .locale = QLocale("en"),
                             .content = [this](QWidget* parent) -> QWidget* {
                               return new TesselShellView(world_.context(), parent);
                             }}};
};

TEST_F(ShellTest, TheSidebarListsTheSectionsInOrderWithTitlesAndSymbolsAboutBelowTheDivider) {
  openWindow();
  struct Expected {
    TesselSection section;
    const char* title;
    const char* symbol;
  };
  const std::vector<Expected> expected = {
      {TesselSection::overview, "Overview", "rectangle.grid.1x2"},
      {TesselSection::webAI, "Web AI", "globe"},
      {TesselSection::office, "Office & Data", "briefcase"},
      {TesselSection::automation, "Automation", "bolt.badge.clock"},
      {TesselSection::agent, "AI Agent", "point.3.connected.trianglepath.dotted"},
      {TesselSection::permissions, "Permissions", "lock.shield"},
      {TesselSection::settings, "Settings", "gearshape"},
      {TesselSection::about, "About", "info.circle"},
  };
  // Starts below zero so that a first row at y 0 passes the strict comparison; each later row must
  // then lie lower than the one before.
  int previousTop = -1;
  for (const Expected& row : expected) {
    SCOPED_TRACE(row.title);
    SidebarRowButton* button = shell()->row(row.section);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), row.title);
    EXPECT_EQ(button->accessibleName(), row.title);
    EXPECT_EQ(button->property("symbol").toString(), row.symbol);
    const int top = button->mapTo(shell()->sidebar(), QPoint(0, 0)).y();
    EXPECT_GT(top, previousTop);
    previousTop = top;
  }
  // The stretch and the divider stand between Settings and About, which sits at the foot.
  auto* divider = shell()->sidebar()->findChild<QWidget*>("divider");
  ASSERT_TRUE(divider);
  const int dividerTop = divider->mapTo(shell()->sidebar(), QPoint(0, 0)).y();
  SidebarRowButton* settings = shell()->row(TesselSection::settings);
  SidebarRowButton* about = shell()->row(TesselSection::about);
  // The divider must be more than 100 pixels below the bottom of Settings: if that bottom is at
  // 300, a divider at 400 fails and one at 401 passes. This shows that the stretch takes up spare
  // height.
  EXPECT_GT(dividerTop, settings->mapTo(shell()->sidebar(), QPoint(0, settings->height())).y() + 100);
  EXPECT_LT(dividerTop, about->mapTo(shell()->sidebar(), QPoint(0, 0)).y());
  // Exactly 8 pixels remain under About, so in a sidebar 700 high its bottom edge is at 692.
  EXPECT_EQ(about->mapTo(shell()->sidebar(), QPoint(0, about->height())).y() + 8,
            shell()->sidebar()->height());
}

TEST_F(ShellTest, TheBrandShowsTheAppIconAndTheRecordsDisplayNameVerbatim) {
  openWindow();
  const std::string name =
      config::TesselDeploymentMetadata::parse(world_.bundle().infoDictionary()).displayName;
  EXPECT_EQ(shell()->brandName()->text().toStdString(), name);
  EXPECT_EQ(shell()->brandIcon()->size(), QSize(32, 32));
  EXPECT_GE(world_.platform.iconRequests, 1);
  EXPECT_FALSE(shell()->brandIcon()->pixmap().isNull());
}

class ShellWithoutRecordTest : public ShellTest {
 protected:
  // The record is an empty object, so there is no display name for the shell to read.
  ShellWithoutRecordTest() : ShellTest({.infoDictionary = base::Json::object()}) {}
};

TEST_F(ShellWithoutRecordTest, AnUnreadableRecordLeavesTheBrandWithoutANameAndIsLogged) {
  openWindow();
  EXPECT_TRUE(shell()->brandName()->text().isEmpty());
  EXPECT_FALSE(world_.log.lines().empty());
  EXPECT_TRUE(showsPageOf(TesselSection::overview));
}

TEST_F(ShellTest, ArrowKeysMoveFocusSelectionAndPageWithoutWrapping) {
  openWindow();
  EXPECT_EQ(highlighted(), std::vector{TesselSection::overview});
  EXPECT_TRUE(rowFocused(TesselSection::overview));
  EXPECT_TRUE(showsPageOf(TesselSection::overview));

  struct Step {
    int key;
    TesselSection expected;
  };
  // Starts from Overview: Up has nowhere to go, Left and Right leave Web AI selected, and a
  // further Down on About stays there, so neither end wraps.
  const std::vector<Step> steps = {
      {Qt::Key_Up, TesselSection::overview},      {Qt::Key_Down, TesselSection::webAI},
      {Qt::Key_Left, TesselSection::webAI},       {Qt::Key_Right, TesselSection::webAI},
      {Qt::Key_Down, TesselSection::office},      {Qt::Key_Down, TesselSection::automation},
      {Qt::Key_Down, TesselSection::agent},       {Qt::Key_Down, TesselSection::permissions},
      {Qt::Key_Down, TesselSection::settings},    {Qt::Key_Down, TesselSection::about},
      {Qt::Key_Down, TesselSection::about},       {Qt::Key_Up, TesselSection::settings},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(app::rawValue(step.expected)) + " after key " +
                 std::to_string(step.key));
    // Kept to compare addresses after the key: Down from Overview to Web AI must give another page
    // object, while Up on Overview must keep this one.
    QWidget* before = shell()->page();
    // The optional holds a value as long as the focus checks before this step passed.
    const TesselSection from = *shell()->focusedSection();
    QTest::keyClick(shell()->row(from), static_cast<Qt::Key>(step.key));
    EXPECT_EQ(world_.actions().selectedSection(), step.expected);
    EXPECT_TRUE(rowFocused(step.expected));
    EXPECT_EQ(highlighted(), std::vector{step.expected});
    EXPECT_TRUE(showsPageOf(step.expected));
    // A new section gets a page built anew; a key that changes nothing keeps the page.
    EXPECT_EQ(shell()->page() == before, from == step.expected);
  }
}

TEST_F(ShellTest, APressSelectsAndFocusesTheRowAndTheHighlightFollowsTheSelectionNotTheFocus) {
  openWindow();
  QTest::mouseClick(shell()->row(TesselSection::permissions), Qt::LeftButton);
  EXPECT_EQ(world_.actions().selectedSection(), TesselSection::permissions);
  EXPECT_TRUE(rowFocused(TesselSection::permissions));
  EXPECT_EQ(highlighted(), std::vector{TesselSection::permissions});
  EXPECT_TRUE(showsPageOf(TesselSection::permissions));

  // Pressing the selected row again keeps it selected and highlighted.
  QTest::mouseClick(shell()->row(TesselSection::permissions), Qt::LeftButton);
  EXPECT_EQ(highlighted(), std::vector{TesselSection::permissions});
  // A second click on a checkable button could switch it off, so the checked state is tested as
  // well as the highlight.
  EXPECT_TRUE(shell()->row(TesselSection::permissions)->isChecked());

  // Focus moved elsewhere by Tab leaves no row focused and the highlight on the selection.
  QTest::keyClick(shell()->row(TesselSection::permissions), Qt::Key_Tab);
  // Settings is the next row in the tab order. Unlike the arrow keys, Tab moves the focus without
  // changing the selection.
  EXPECT_TRUE(shell()->row(TesselSection::settings)->hasFocus());
  EXPECT_EQ(shell()->focusedSection(), TesselSection::settings);
  EXPECT_EQ(highlighted(), std::vector{TesselSection::permissions});
  shell()->page()->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(shell()->focusedSection(), std::nullopt);
  EXPECT_EQ(highlighted(), std::vector{TesselSection::permissions});
}

TEST_F(ShellTest, SelectingAboutThroughTheAppActionsHighlightsAndFocusesAbout) {
  openWindow();
  // A QPointer turns null if the window is destroyed, so the comparison below fails if another
  // window has taken its place.
  QPointer<QMainWindow> first = window();
  // The menu's Update: About is selected, the open window comes forward, the update starts.
  world_.actions().openUpdate();
  EXPECT_EQ(window(), first);
  EXPECT_EQ(highlighted(), std::vector{TesselSection::about});
  EXPECT_TRUE(rowFocused(TesselSection::about));
  EXPECT_TRUE(showsPageOf(TesselSection::about));
}

TEST_F(ShellTest, AClosedWindowReportsFalseAndANewWindowShowsTheLastSectionFocused) {
  openWindow();
  QTest::mouseClick(shell()->row(TesselSection::settings), Qt::LeftButton);
  EXPECT_TRUE(world_.actions().focusWindow());

  QPointer<QMainWindow> first = window();
  first->close();
  // The closed window is deleted by a deferred event; until that is delivered, first would still
  // point at it and the next assertion would end the test.
  deliverDeletions();
  ASSERT_FALSE(first);
  EXPECT_FALSE(world_.actions().focusWindow());

  world_.actions().createWindow();
  ASSERT_TRUE(shell());
  // The selection is kept by the app actions, not by the window, so the new shell starts on
  // Settings instead of Overview.
  EXPECT_TRUE(showsPageOf(TesselSection::settings));
  EXPECT_EQ(highlighted(), std::vector{TesselSection::settings});
  EXPECT_TRUE(rowFocused(TesselSection::settings));
  EXPECT_TRUE(world_.actions().focusWindow());
}

TEST_F(ShellTest, AMinimisedWindowIsRestoredAndTheActionReportsTrue) {
  openWindow();
  window()->showMinimized();
  ASSERT_TRUE(window()->isMinimized());
  EXPECT_TRUE(world_.actions().focusWindow());
  EXPECT_FALSE(window()->isMinimized());
  EXPECT_TRUE(window()->isVisible());

  // A hidden window is shown again.
  window()->hide();
  EXPECT_TRUE(world_.actions().focusWindow());
  EXPECT_TRUE(window()->isVisible());
}

TEST_F(ShellTest, TheActionFollowsTheShellOutOfAndBetweenWindows) {
  openWindow();
  QPointer<QMainWindow> first = window();
  // takeCentralWidget passes ownership to the caller, so the unique_ptr now holds the view. A
  // parent would delete the view too, which is why it must have none again before the test ends.
  std::unique_ptr<QWidget> shellView(first->takeCentralWidget());
  EXPECT_FALSE(world_.actions().focusWindow());

  // Into another window, inside a container: the action brings that window forward.
  QMainWindow second;
  auto* container = new QWidget;
  // The container has no parent yet and is itself the top-level widget. setCentralWidget then
  // changes the container's parent, not the view's, so the installer notices only because it
  // watches ancestors.
  shellView->setParent(container);
  second.setCentralWidget(container);
  EXPECT_TRUE(world_.actions().focusWindow());
  EXPECT_TRUE(second.isVisible());

  // Its ancestor moves to a third window.
  QMainWindow third;
  third.setCentralWidget(second.takeCentralWidget());
  // Makes sure the window is hidden, so that its being visible afterwards comes from the action.
  third.hide();
  EXPECT_TRUE(world_.actions().focusWindow());
  EXPECT_TRUE(third.isVisible());

  // The window it was in goes away while it is out: the action stays false.
  shellView->setParent(nullptr);
  EXPECT_FALSE(world_.actions().focusWindow());
  first->close();
  deliverDeletions();
  EXPECT_FALSE(world_.actions().focusWindow());
}

TEST_F(ShellTest, TheWindowKeepsItsMinimumAndTheSidebarItsBounds) {
  openWindow();
  QSplitter* split = shell()->findChild<QSplitter*>();
  ASSERT_TRUE(split);
  EXPECT_EQ(shell()->sidebar()->width(), 208);

  window()->resize(300, 200);
  EXPECT_GE(window()->width(), 760);
  EXPECT_GE(window()->height(), 580);
  EXPECT_GE(shell()->width(), 760);
  EXPECT_GE(shell()->height(), 580);

  window()->resize(900, 720);
  // Asks for 20 pixels and expects the lower bound of 190; the next call asks for 600 and expects
  // the upper bound of 240.
  split->setSizes({20, 2000});
  EXPECT_EQ(shell()->sidebar()->width(), 190);
  split->setSizes({600, 100});
  EXPECT_EQ(shell()->sidebar()->width(), 240);
  // A wide window gives the sidebar nothing extra.
  window()->resize(1600, 720);
  // Delivers pending resize and layout events before the width is read.
  QCoreApplication::processEvents();
  EXPECT_LE(shell()->sidebar()->width(), 240);
}

}  // namespace
}  // namespace tessel::views
