// Tessel, the desktop app: one instance per product identity and home, a status item and a main
// window (the sidebar and the pages) over the live system model, running until it is asked to
// quit or sent SIGTERM.
#include <QApplication>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/actions/app_language.h"
#include "app/actions/tessel_app_delegate.h"
#include "app/live/live_system.h"
#include "app/shell/app_context.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/single_instance.h"
#include "app/shell/tessel_shell.h"
#include "app/shell/termination_signals.h"
#include "config/live_runtime_context.h"
#include "config/runtime_context.h"
#include "platform/home_folder.h"
#include "views/shell/app_view_context.h"
#include "views/shell/application_icon.h"
#include "views/shell/live_view_platform.h"

namespace {

using namespace tessel;

// How long the end of the run waits for background work still running.
constexpr std::chrono::seconds kDrainTimeout{10};

constexpr const char* kAlreadyRunningLogLine = "Tessel: already running; asked it to open its window";

int runApp(QApplication& application, const config::RuntimeContext& runtime,
           const platform::Environment& environment) {
  app::LiveSystemSettings settings = app::LiveSystemSettings::fromProcess(environment, runtime);
  const bool background = app::launchedInBackground(runtime.arguments);
  const std::filesystem::path socket =
      app::instanceSocketPath(settings.paths().applicationSupportDirectory());
  if (app::askRunningInstanceToReopen(socket)) {
    if (!background) runtime.log->log(kAlreadyRunningLogLine);
    return 0;
  }

  app::QtMainExecutor executor;
  int status = 0;
  {
    std::unique_ptr<app::TesselAppContext> context = app::makeTesselAppContext(
        settings, app::appLocalization(*runtime.languages), executor);
    views::AppViewContext viewContext(*context, views::liveViewPlatform(), *runtime.bundle,
                                      *runtime.log, executor);
    app::TesselShell shell({
        .context = *context,
        .title = app::windowTitle(*runtime.bundle),
        .content = viewContext.windowContent(),
        .launchedInBackground = background,
        .log = *runtime.log,
        .executor = executor,
    });
    app::InstanceServer instance(socket, [&shell] { shell.reopen(); });
    app::TerminationSignals termination([] { QCoreApplication::quit(); });
    shell.launch();
    status = application.exec();
    shell.terminate();
    // The tasks still running refer to the shell and the context.
    executor.drain(kDrainTimeout);
  }
  executor.drain(kDrainTimeout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  platform::Environment environment = config::makeLiveEnvironment(arguments);
  std::shared_ptr<const config::RuntimeContext> runtime =
      config::makeRuntimeContext(environment, arguments, platform::homeFolder());
  config::installRuntimeContext(runtime);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(views::applicationIcon());
  int status = runApp(application, *runtime, environment);
  config::installRuntimeContext(nullptr);
  return status;
}
