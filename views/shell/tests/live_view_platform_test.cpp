/*
 * Checks the live platform against Qt's own application-wide state: a URL handler, the window icon
 * and the application state signal. The tests replace or emit these themselves, so no browser is
 * opened and no real window has to be activated.
 */
#include "views/shell/live_view_platform.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QUrl>

#include "views/shell/application_icon.h"

namespace tessel::views {
namespace {

// Receives the URLs QDesktopServices hands to the handler of a scheme.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  // Qt calls this by its name, given as text to setUrlHandler, so it must remain a slot with this
  // signature.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST(LiveViewPlatform, OpensURLsThroughTheDesktopServices) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler("https", &recorder, "open");
  liveViewPlatform().openURL("https://tessel.example/docs.html?lang=ja#web-ai");
  // Removed before the assertions, since a failing ASSERT leaves the test at once and the recorder
  // is a local.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(recorder.urls.size(), 1);
  EXPECT_EQ(recorder.urls[0].toString(), "https://tessel.example/docs.html?lang=ja#web-ai");
}

TEST(LiveViewPlatform, GivesTheApplicationsIconAndTellsActivations) {
  const QIcon previous = QGuiApplication::windowIcon();
  QGuiApplication::setWindowIcon(applicationIcon());
  const QIcon icon = liveViewPlatform().applicationIcon();
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(32).toImage(), applicationIcon().pixmap(32).toImage());
  QGuiApplication::setWindowIcon(previous);

  int activations = 0;
  {
    app::Subscription subscription =
        liveViewPlatform().subscribeToActivation([&activations] { ++activations; });
    // Becoming inactive must not count: two signals, one activation.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(activations, 1);
  }
  // Dropped: no more calls.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(activations, 1);
}

}  // namespace
}  // namespace tessel::views

#include "live_view_platform_test.moc"
