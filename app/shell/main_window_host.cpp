/*
 * Manages a single main window through a QPointer, which turns null when Qt deletes the window on
 * close, so the methods test it before use. Closing therefore needs no bookkeeping, and the next
 * open builds a new window with the stored status menu.
 */
#include "app/shell/main_window_host.h"

#include <QApplication>
#include <QMenuBar>
#include <QWidget>

#include "app/shell/status_menu.h"

namespace tessel::app {

MainWindowHost::MainWindowHost(Settings settings) : settings_(std::move(settings)) {}

// The window has no parent to delete it. If it is already closed the pointer is null and the
// delete does nothing.
MainWindowHost::~MainWindowHost() { delete window_.data(); }

void MainWindowHost::activate() {
  if (window_ && window_->isVisible()) window_->activateWindow();
}

void MainWindowHost::orderOutWindows() {
  // Without a tray the window's menu is the only way to the app.
  if (hasStatusMenu_) return;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isWindow() && widget->isVisible()) widget->hide();
  }
}

void MainWindowHost::terminate() { QCoreApplication::quit(); }

void MainWindowHost::openMainWindow() {
  if (focusMainWindow()) return;
  auto* window = new QMainWindow;
  window->setObjectName("main");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QString::fromStdString(settings_.title));
  window->setLocale(settings_.locale);
  // The layout keeps the window no smaller than the content's minimum size.
  window->setCentralWidget(settings_.content(window));
  window->resize(kDefaultWidth, kDefaultHeight);
  // Set before installStatusMenu(), which returns at once without a window.
  window_ = window;
  installStatusMenu();
  window->show();
  window->raise();
  window->activateWindow();
}

bool MainWindowHost::focusMainWindow() {
  if (!window_) return false;
  window_->show();
  window_->raise();
  window_->activateWindow();
  return true;
}

void MainWindowHost::setStatusMenu(std::vector<StatusMenuEntry> entries,
                                   std::function<void(StatusMenuAction)> perform) {
  hasStatusMenu_ = true;
  statusEntries_ = std::move(entries);
  perform_ = std::move(perform);
  installStatusMenu();
}

void MainWindowHost::installStatusMenu() {
  if (!window_ || !hasStatusMenu_) return;
  QMenuBar* bar = window_->menuBar();
  // Each rebuild replaces the menu as a whole.
  for (QAction* old : bar->actions()) {
    bar->removeAction(old);
    // Deferred, so that a rebuild started from one of the old menu's own actions does not destroy
    // that menu while it is still signalling.
    if (QMenu* oldMenu = old->menu()) oldMenu->deleteLater();
  }
  bar->addMenu(makeStatusMenu(statusEntries_, perform_, bar));
}

}  // namespace tessel::app
