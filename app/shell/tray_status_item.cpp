/*
 * Offers the status menu through a tray icon or, without a tray, through the main window. The
 * constructor decides this once by creating tray_ or leaving it null, and show() and setMenu()
 * follow that choice.
 */
#include "app/shell/tray_status_item.h"

#include "app/shell/hand_icon.h"
#include "app/shell/status_menu.h"

namespace tessel::app {

TrayStatusItem::TrayStatusItem(MainWindowHost& windows, platform::SystemLog& log,
                               std::function<void(StatusMenuAction)> perform)
    : windows_(windows), log_(log), perform_(std::move(perform)) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>(handIcon());
    tray_->setToolTip(kStatusMenuTitle);
  }
}

// QSystemTrayIcon does not own its context menu, so it is deleted here; a null pointer is
// harmless.
TrayStatusItem::~TrayStatusItem() { delete menu_.data(); }

void TrayStatusItem::show() {
  if (tray_) {
    tray_->show();
  } else {
    log_.log(kNoTrayLogLine);
  }
}

void TrayStatusItem::setMenu(const std::vector<StatusMenuEntry>& entries) {
  if (!tray_) {
    windows_.setStatusMenu(entries, perform_);
    return;
  }
  QMenu* previous = menu_;
  menu_ = makeStatusMenu(entries, perform_);
  tray_->setContextMenu(menu_);
  // Deleted later: the menu being replaced may be the one whose item is being handled.
  if (previous) previous->deleteLater();
}

}  // namespace tessel::app
