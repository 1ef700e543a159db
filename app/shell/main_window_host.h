#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include "app/actions/tessel_menu_presentation.h"
#include "app/actions/window_host.h"
#include "app/shell/window_content.h"

namespace tessel::app {

// The application's windows: at most one main window at a time, opened on demand, deleted when
// closed. Main thread only.
class MainWindowHost final : public WindowHost {
 public:
  struct Settings {
    // The window's title: the deployment record's display name.
    std::string title;
    // The app language's locale.
    QLocale locale;
    WindowContentFactory content;
  };

  // The default size of a new main window.
  static constexpr int kDefaultWidth = 900;
  static constexpr int kDefaultHeight = 720;

  explicit MainWindowHost(Settings settings);
  ~MainWindowHost() override;

  void activate() override;
  // Hides the windows, except when the main window holds the status menu (setStatusMenu).
  void orderOutWindows() override;
  void terminate() override;

  // Opens the main window, or shows and raises the one there is.
  void openMainWindow();
  // Shows and raises the main window; false when there is none.
  bool focusMainWindow();
  // The open main window, or null.
  QMainWindow* mainWindow() const { return window_; }

  // Gives the main window a "Tessel" menu of `entries` in its menu bar, now and in each window
  // opened later (used when no tray shows the status item).
  void setStatusMenu(std::vector<StatusMenuEntry> entries,
                     std::function<void(StatusMenuAction)> perform);

 private:
  void installStatusMenu();

  Settings settings_;
  QPointer<QMainWindow> window_;
  bool hasStatusMenu_ = false;
  std::vector<StatusMenuEntry> statusEntries_;
  std::function<void(StatusMenuAction)> perform_;
};

}  // namespace tessel::app
