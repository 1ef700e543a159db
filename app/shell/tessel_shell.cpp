/*
 * Wires one app context to the main window, the status item, the delegate and the credential
 * reads. Menu choices go from the status item to the delegate, which also gets launch, reopen,
 * activation and termination. The context's actions hold callbacks into the window host until the
 * shell is destroyed.
 */
#include "app/shell/tessel_shell.h"

#include <exception>

#include <QGuiApplication>
#include <QLocale>

#include "app/shell/status_menu.h"
#include "config/deployment_metadata.h"

namespace tessel::app {
namespace {

QLocale appLocale(const config::TesselLocalization& localization) {
  return QLocale(QString::fromUtf8(config::rawValue(localization.language)));
}

}  // namespace

std::string windowTitle(const platform::MainBundle& bundle) {
  try {
    return config::TesselDeploymentMetadata::parse(bundle.infoDictionary()).displayName;
  } catch (const std::exception&) {
    // A bundle built by this project always carries the record; without it the name still shows.
    return kStatusMenuTitle;
  }
}

// Members are built in the header's order: the delegate is handed the windows, the status item and
// the timers, so they must come before it. The status item's callback reads delegate_ only when
// called, so no action may be performed until construction has got past the delegate.
TesselShell::TesselShell(Parts parts)
    : context_(parts.context),
      windows_({parts.title, appLocale(parts.context.localization), std::move(parts.content)}),
      statusItem_(windows_, parts.log,
                  [this](StatusMenuAction action) { delegate_->perform(action); }),
      timers_(parts.executor),
      delegate_(std::make_unique<TesselAppDelegate>(TesselAppDelegate::Parts{
          .model = *context_.systemModel,
          .actions = *context_.appActions,
          .localization = context_.localization,
          .launchedInBackground = parts.launchedInBackground,
          .statusItem = statusItem_,
          .windows = windows_,
          .timers = timers_,
          .executor = parts.executor,
      })),
      credentials_(*context_.systemModel, context_.credentials,
                   [integration = context_.hostedConnection.get()] {
                     return integration->currentHostConfiguration();
                   },
                   parts.executor) {
  context_.appActions->setCreateWindow([this] { windows_.openMainWindow(); });
  context_.appActions->setFocusWindow([this] { return windows_.focusMainWindow(); });
  // activation_ is the receiver and the last member, so it is destroyed first and the connection
  // ends before the delegate goes.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &activation_,
                   [this](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) delegate_->applicationDidBecomeActive();
                   });
}

TesselShell::~TesselShell() {
  // The context outlives the shell, so callbacks that capture `this` must not stay behind in it.
  context_.appActions->setCreateWindow({});
  context_.appActions->setFocusWindow({});
}

void TesselShell::launch() {
  windows_.openMainWindow();
  delegate_->applicationDidFinishLaunching();
}

void TesselShell::reopen() {
  // A closed window leaves mainWindow() null, which counts as not visible, like a hidden one.
  const bool visible = windows_.mainWindow() && windows_.mainWindow()->isVisible();
  delegate_->applicationShouldHandleReopen(visible);
}

void TesselShell::terminate() { delegate_->applicationWillTerminate(); }

}  // namespace tessel::app
