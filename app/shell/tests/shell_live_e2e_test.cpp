// The Qt shell over the live model in this process, offscreen: a test bundle in its own HOME with
// its own tessel-launchd and the stand-in Core, driven through the window's "Tessel" menu.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>

#include "app/actions/tessel_runtime_preparation.h"
#include "app/live/tests/live_world.h"
#include "config/service/core_port.h"
#include "app/shell/app_context.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/single_instance.h"
#include "app/shell/tessel_shell.h"
#include "app/shell/tests/installed_home.h"
#include "app/shell/tests/run_loop.h"
#include "app/shell/window_content.h"
#include "platform/privacy_platform.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::runLoopUntil;

class ShellLiveTest : public ::testing::Test, protected testing::LiveWorld {
 protected:
  ShellLiveTest() {
    installQuickThenStop();
    // The start-up preparation seeds the coding agents only into a running Core; the program's
    // own test covers it.
    variables_[skipRuntimeProductSurfaceUpgradeVariable] = "1";
    LiveSystemSettings live = settings();
    live.environment.privacy =
        std::make_shared<platform::FilePrivacyPlatform>(live.home, identity_.productNamespace);
    context_ = makeTesselAppContext(live, {}, qtExecutor_);
    shell_ = std::make_unique<TesselShell>(TesselShell::Parts{
        .context = *context_,
        .title = windowTitle(*live.environment.mainBundle),
        .content = placeholderContent("Tessel Test"),
        .log = *log_,
        .executor = qtExecutor_,
    });
  }

  ~ShellLiveTest() override {
    shell_->terminate();
    qtExecutor_.drain(60s);
    shell_.reset();
    qtExecutor_.drain(60s);
    context_.reset();
    noteAgentProcesses();
  }

  // A home the installer set up with a quick tunnel (the menu's "Running" needs a running
  // Tunnel), with the services stopped afterwards.
  void installQuickThenStop() {
    testing::installQuickTunnel(paths_, controller_, log_);
    controller_->stop();
  }

  // The window's "Tessel" menu (offscreen has no tray).
  QMenu* statusMenu() {
    QMainWindow* window = shell_->windows().mainWindow();
    if (!window || window->menuBar()->actions().size() != 1) return nullptr;
    return window->menuBar()->actions()[0]->menu();
  }

  QString statusLine() {
    QMenu* menu = statusMenu();
    return menu ? menu->actions()[1]->text() : QString();
  }

  QAction* item(const QString& title) {
    if (QMenu* menu = statusMenu()) {
      for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
      }
    }
    return nullptr;
  }

  // Each rebuild replaces the menu, so items are looked up afresh.
  bool enabled(const QString& title) {
    QAction* action = item(title);
    return action && action->isEnabled();
  }

  // What the model and the log say, for a failure's message.
  std::string diagnosis() {
    std::string text = "status " + statusLine().toStdString() + "; error " +
                       context_->systemModel->errorMessage().value_or("none") + "; log:";
    for (const std::string& line : log_->lines()) text += "\n  " + line;
    return text;
  }

  bool coreHealthy() {
    httplib::Client client("127.0.0.1", config::kTestCorePort);
    client.set_connection_timeout(1);
    httplib::Result result = client.Get("/healthz");
    return result && result->status == 200;
  }

  void saveScreenshot(QWidget* widget, const std::string& name) {
    fs::create_directories(TESSEL_SCREENSHOT_DIR);
    const std::string file = std::string(TESSEL_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(file))) << file;
  }

  QtMainExecutor qtExecutor_;
  std::unique_ptr<TesselAppContext> context_;
  std::unique_ptr<TesselShell> shell_;
};

TEST_F(ShellLiveTest, TheMenuStartsAndStopsTheCore) {
  const QString stopped = QString::fromUtf8("\u25CB Stopped");
  const QString running = QString::fromUtf8("\u25CF Running");
  shell_->launch();
  ASSERT_TRUE(shell_->windows().mainWindow());
  EXPECT_EQ(shell_->windows().mainWindow()->windowTitle(), "Tessel Test");
  EXPECT_EQ(statusLine(), QString::fromUtf8("\u25CB Checking\u2026"));

  ASSERT_TRUE(runLoopUntil([&] { return statusLine() == stopped; }, 60s))
      << diagnosis();
  ASSERT_TRUE(runLoopUntil([&] { return enabled("Start Tessel"); }, 60s));
  EXPECT_FALSE(coreHealthy());

  item("Start Tessel")->trigger();
  ASSERT_TRUE(runLoopUntil([&] { return statusLine() == running && item("Stop Tessel"); }, 60s))
      << diagnosis();
  noteAgentProcesses();
  EXPECT_TRUE(coreHealthy());

  saveScreenshot(shell_->windows().mainWindow(), "shell-window.png");
  QMenu* menu = statusMenu();
  menu->popup(shell_->windows().mainWindow()->mapToGlobal(QPoint(0, 0)));
  saveScreenshot(menu, "shell-menu.png");
  menu->hide();

  ASSERT_TRUE(runLoopUntil([&] { return enabled("Stop Tessel"); }, 60s));
  item("Stop Tessel")->trigger();
  ASSERT_TRUE(runLoopUntil([&] { return statusLine() == stopped && item("Start Tessel"); }, 60s))
      << diagnosis();
  EXPECT_TRUE(runLoopUntil([&] { return !coreHealthy(); }, 10s));

  // A second launch asks this one to reopen: the closed window comes back.
  const fs::path socket = instanceSocketPath(paths_.applicationSupportDirectory());
  InstanceServer instance(socket, [this] { shell_->reopen(); });
  shell_->windows().mainWindow()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(shell_->windows().mainWindow());
  EXPECT_TRUE(askRunningInstanceToReopen(socket));
  EXPECT_TRUE(runLoopUntil(
      [&] { return shell_->windows().mainWindow() && shell_->windows().mainWindow()->isVisible(); },
      10s));
}

}  // namespace
}  // namespace tessel::app
