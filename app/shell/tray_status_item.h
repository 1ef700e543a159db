#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/actions/status_item.h"
#include "app/shell/main_window_host.h"
#include "platform/system_log.h"

namespace tessel::app {

// The status item as a tray icon with the hand icon and the tooltip "Tessel". Where no tray
// host runs (offscreen, a bare X server) it logs one line once shown and puts the same menu into
// the main window as its "Tessel" menu instead. Main thread only.
class TrayStatusItem final : public StatusItem {
 public:
  // `windows` and `log` outlive the item. Chosen entries call `perform`.
  TrayStatusItem(MainWindowHost& windows, platform::SystemLog& log,
                 std::function<void(StatusMenuAction)> perform);
  ~TrayStatusItem() override;

  void show() override;
  void setMenu(const std::vector<StatusMenuEntry>& entries) override;

  // The tray's current menu; null before setMenu or without a tray.
  QMenu* menu() const { return menu_; }
  // A tray host shows the item.
  bool usesTray() const { return tray_ != nullptr; }

 private:
  MainWindowHost& windows_;
  platform::SystemLog& log_;
  std::function<void(StatusMenuAction)> perform_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<QMenu> menu_;
};

// The line logged when no tray host can show the status item.
inline constexpr const char* kNoTrayLogLine =
    "Tessel: no system tray here; the status menu is in the main window's menu bar";

}  // namespace tessel::app
