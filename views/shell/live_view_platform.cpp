/*
 * Fills a ViewPlatform with functions backed by Qt. The icon is read at the moment of the call,
 * and an activation callback runs for as long as its subscription is held.
 */
#include "views/shell/live_view_platform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QUrl>

#include "views/permissions/desktop_folder_chooser.h"

namespace tessel::views {
namespace {

app::Subscription subscribeToActivation(std::function<void()> callback) {
  // With no context object, the connection would last as long as qApp, so the subscription carries
  // the handle that ends it.
  const QMetaObject::Connection connection = QObject::connect(
      qApp, &QGuiApplication::applicationStateChanged,
      [callback = std::move(callback)](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) callback();
      });
  return app::Subscription([connection] { QObject::disconnect(connection); });
}

}  // namespace

ViewPlatform liveViewPlatform() {
  return {
      .openURL =
          [](const std::string& url) {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
          },
      .applicationIcon = [] { return QGuiApplication::windowIcon(); },
      .chooseFolders = chooseFoldersInDialog,
      .subscribeToActivation = subscribeToActivation,
  };
}

}  // namespace tessel::views
