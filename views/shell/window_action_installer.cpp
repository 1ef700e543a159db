/*
 * Tracks which window hosts a view by filtering events on the view and its ancestors: each
 * ParentChange runs install again, which rebuilds the watch list and hands over a new focus
 * action.
 */
#include "views/shell/window_action_installer.h"

#include <QEvent>

namespace tessel::views {

std::function<bool()> windowFocusAction(QWidget* window) {
  return [window = QPointer<QWidget>(window)] {
    if (!window) return false;
    // Clears only the minimised bit, so a maximised state survives; show alone would leave the
    // window minimised.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
  };
}

WindowActionInstaller::WindowActionInstaller(QWidget& view, app::TesselAppActions& actions)
    : QObject(&view), view_(view), actions_(actions) {
  install();
}

QWidget* WindowActionInstaller::hostWindow() const {
  // A widget without a parent is its own window(), which does not count as a host here.
  return view_.parentWidget() ? view_.window() : nullptr;
}

void WindowActionInstaller::install() {
  for (const QPointer<QWidget>& widget : watched_) {
    if (widget) widget->removeEventFilter(this);
  }
  watched_.clear();
  for (QWidget* widget = &view_; widget; widget = widget->parentWidget()) {
    widget->installEventFilter(this);
    watched_.emplace_back(widget);
  }
  actions_.setFocusWindow(windowFocusAction(hostWindow()));
}

bool WindowActionInstaller::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends this once the new parent is set, so install walks the new chain.
  if (event->type() == QEvent::ParentChange) install();
  return QObject::eventFilter(watched, event);
}

}  // namespace tessel::views
