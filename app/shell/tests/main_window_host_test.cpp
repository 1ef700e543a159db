/*
 * Checks the main window host and the status item with real Qt widgets on the offscreen platform.
 * Each test builds its own host from the same settings. Closing a window only schedules its
 * deletion, so deliverDeletions() has to run before a test can tell whether the window is gone; a
 * QPointer then reads as null. The status item's menu is read back from the window's menu bar.
 */
#include "app/shell/main_window_host.h"

#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>

#include "app/shell/tray_status_item.h"
#include "platform/system_log.h"

namespace tessel::app {
namespace {

// Runs deferred deletions, so a closed window is really gone.
void deliverDeletions() {
  // The null receiver takes in every object with a deletion pending; no other kind of event is
  // delivered.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

MainWindowHost::Settings settings() {
  return {.title = "Tessel Test",
          .locale = QLocale("ja"),
          .content = [](QWidget* parent) -> QWidget* {
            auto* content = new QLabel("content", parent);
            content->setObjectName("content");
            // This minimum is what the later resize to 100 x 100 runs into.
            content->setMinimumSize(500, 400);
            return content;
          }};
}

TEST(MainWindowHost, OpensOneMainWindowThatIsDeletedOnCloseAndBuiltAgainOnOpen) {
  MainWindowHost host(settings());
  // No window has been opened yet, so there is nothing to focus.
  EXPECT_FALSE(host.focusMainWindow());

  host.openMainWindow();
  QPointer<QMainWindow> first = host.mainWindow();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle(), "Tessel Test");
  EXPECT_EQ(first->size(), QSize(900, 720));
  EXPECT_EQ(first->locale().language(), QLocale::Japanese);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->centralWidget()->objectName(), "content");
  // No smaller than the content allows.
  first->resize(100, 100);
  EXPECT_GE(first->width(), 500);
  EXPECT_GE(first->height(), 400);

  host.openMainWindow();
  // A second open keeps the existing window instead of building another.
  EXPECT_EQ(host.mainWindow(), first);

  first->close();
  deliverDeletions();
  EXPECT_FALSE(first);
  EXPECT_FALSE(host.focusMainWindow());
  host.openMainWindow();
  ASSERT_TRUE(host.mainWindow());
  EXPECT_TRUE(host.focusMainWindow());
}

TEST(MainWindowHost, OrderingOutHidesTheWindowWithoutClosingItUnlessItHoldsTheStatusMenu) {
  MainWindowHost host(settings());
  host.openMainWindow();
  QPointer<QMainWindow> window = host.mainWindow();
  host.orderOutWindows();
  deliverDeletions();
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isVisible());
  // Focusing also brings a hidden window back, which is why it is visible again on the next line.
  EXPECT_TRUE(host.focusMainWindow());
  EXPECT_TRUE(window->isVisible());

  // Once the window holds the status menu, hiding it would leave no way to the app.
  host.setStatusMenu(buildStatusMenu({}), [](StatusMenuAction) {});
  host.orderOutWindows();
  EXPECT_TRUE(window->isVisible());
}

// Entry 0 is the menu's title, so the action at index n of the menu is entry n + 1 here.
std::vector<QString> menuTexts(QMainWindow* window) {
  std::vector<QString> texts;
  const QList<QAction*> bar = window->menuBar()->actions();
  // Anything but a single menu in the bar gives an empty list, which the callers' size checks then
  // report.
  if (bar.size() != 1 || !bar[0]->menu()) return {};
  texts.push_back(bar[0]->menu()->title());
  for (QAction* action : bar[0]->menu()->actions()) {
    texts.push_back(action->isSeparator() ? "-" : action->text());
  }
  return texts;
}

TEST(TrayStatusItem, WithoutATrayLogsOnceAndPutsEachNewMenuIntoTheWindow) {
  // Everything below depends on there being no tray, so the test stops here if there is one.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the tests run offscreen";
  MainWindowHost host(settings());
  platform::CapturingSystemLog log;
  std::vector<StatusMenuAction> performed;
  TrayStatusItem item(host, log, [&](StatusMenuAction action) { performed.push_back(action); });
  EXPECT_FALSE(item.usesTray());
  item.show();
  EXPECT_EQ(log.lines(), std::vector<std::string>{kNoTrayLogLine});

  // A menu set before the window opens is given to it when it does.
  item.setMenu(buildStatusMenu({}));
  host.openMainWindow();
  std::vector<QString> checking = menuTexts(host.mainWindow());
  // The title and nine actions.
  ASSERT_EQ(checking.size(), 10u);
  EXPECT_EQ(checking[0], "Tessel");
  EXPECT_EQ(checking[2], QString::fromUtf8("\u25CB Checking\u2026"));

  item.setMenu(buildStatusMenu({.serviceState = TesselServiceState::stopped}));
  std::vector<QString> stopped = menuTexts(host.mainWindow());
  ASSERT_EQ(stopped.size(), 10u);
  EXPECT_EQ(stopped[2], QString::fromUtf8("\u25CB Stopped"));
  EXPECT_EQ(stopped[6], "Start Tessel");

  // Action 5 is entry 6 of `stopped`, the "Start Tessel" item, since the title takes entry 0
  // there.
  QAction* start = host.mainWindow()->menuBar()->actions()[0]->menu()->actions()[5];
  ASSERT_TRUE(start->isEnabled());
  start->trigger();
  EXPECT_EQ(performed, std::vector<StatusMenuAction>{StatusMenuAction::toggleService});
  // Still one line: setting two menus after show() did not log the missing tray again.
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace tessel::app
