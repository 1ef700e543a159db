#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/actions/tessel_app_actions.h"

namespace tessel::views {

// The operation that brings `window` to the front: false when the window is gone or there is
// none; else it restores a minimised window, shows, raises and activates it, and reports true.
// It holds the window without keeping it alive.
std::function<bool()> windowFocusAction(QWidget* window);

// Hands the app actions the focus action of the window that hosts `view`: once when made, and
// again each time the view enters, leaves or changes window (its own or an ancestor's parent
// changes). A view that is not inside a window (no parent) has no window: the action reports
// false. Main thread only; owned by the view.
class WindowActionInstaller : public QObject {
 public:
  WindowActionInstaller(QWidget& view, app::TesselAppActions& actions);

  // The window hosting the view, or null.
  QWidget* hostWindow() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Installs the action for the current window and watches the view's ancestors for moves.
  void install();

  QWidget& view_;
  app::TesselAppActions& actions_;
  std::vector<QPointer<QWidget>> watched_;
};

}  // namespace tessel::views
