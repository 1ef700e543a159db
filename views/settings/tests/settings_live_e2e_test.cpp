// The Settings page in the app's own window over the live model in this process, offscreen: a
// test bundle in its own HOME with its own tessel-launchd and the stand-in Core set up in quick
// mode, switched off and on again with the page's service button.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QTest>

#include "app/actions/tessel_runtime_preparation.h"
#include "app/live/tests/live_world.h"
#include "app/shell/app_context.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/tessel_shell.h"
#include "app/shell/tests/installed_home.h"
#include "app/shell/tests/run_loop.h"
#include "platform/privacy_platform.h"
#include "views/overview/overview_view.h"
#include "views/settings/settings_view.h"
#include "views/shell/app_view_context.h"
#include "views/shell/tessel_shell_view.h"
#include "views/testing/recording_view_platform.h"

namespace tessel::views {
namespace {

using namespace std::chrono_literals;
using app::TesselSection;
using app::testing::runLoopUntil;

class SettingsLiveTest : public ::testing::Test, protected app::testing::LiveWorld {
 protected:
  SettingsLiveTest() {
    // The home as the hosted account flow leaves it: set up in quick mode, services running.
    app::testing::installQuickTunnel(paths_, controller_, log_);
    noteAgentProcesses();
    // The start-up preparation seeds the coding agents; the program's own test covers it.
    variables_[app::skipRuntimeProductSurfaceUpgradeVariable] = "1";
    app::LiveSystemSettings live = settings();
    live.environment.privacy =
        std::make_shared<platform::FilePrivacyPlatform>(live.home, identity_.productNamespace);
    context_ = app::makeTesselAppContext(live, {}, qtExecutor_);
    views_ = std::make_unique<AppViewContext>(*context_, desktop_.platform,
                                              *live.environment.mainBundle, *log_, qtExecutor_);
    shell_ = std::make_unique<app::TesselShell>(app::TesselShell::Parts{
        .context = *context_,
        .title = app::windowTitle(*live.environment.mainBundle),
        .content = views_->windowContent(),
        .log = *log_,
        .executor = qtExecutor_,
    });
  }

  ~SettingsLiveTest() override {
    shell_->terminate();
    qtExecutor_.drain(60s);
    shell_.reset();
    qtExecutor_.drain(60s);
    views_.reset();
    context_.reset();
    noteAgentProcesses();
  }

  TesselShellView* shellView() {
    QMainWindow* window = shell_->windows().mainWindow();
    if (!window) return nullptr;
    for (QWidget* child : window->findChildren<QWidget*>()) {
      if (auto* view = dynamic_cast<TesselShellView*>(child)) return view;
    }
    return nullptr;
  }

  // The page of `section`, shown in the window's detail column.
  template <class Page>
  Page* show(TesselSection section) {
    context_->appActions->setSelectedSection(section);
    TesselShellView* view = shellView();
    if (!view || !runLoopUntil([&] { return view->pageSection() == section; }, 5s)) return nullptr;
    return dynamic_cast<Page*>(view->page());
  }

  // The Runtime and Connection values of the Overview's strip, which a new page shows at once.
  std::pair<QString, QString> overviewStatus() {
    auto* overview = show<OverviewView>(TesselSection::overview);
    if (!overview) return {};
    return {overview->strip()->runtimeItem()->valueLabel()->text(),
            overview->strip()->connectionItem()->valueLabel()->text()};
  }

  // What the model and the log say, for a failure's message.
  std::string diagnosis() {
    const app::TesselSystemViewModel& model = *context_->systemModel;
    std::string text = "state " + std::string(app::rawValue(model.serviceState())) + "; error " +
                       model.errorMessage().value_or("none") + "; log:";
    for (const std::string& line : log_->lines()) text += "\n  " + line;
    return text;
  }

  app::QtMainExecutor qtExecutor_;
  testing::RecordingViewPlatform desktop_;
  std::unique_ptr<app::TesselAppContext> context_;
  std::unique_ptr<AppViewContext> views_;
  std::unique_ptr<app::TesselShell> shell_;
};

TEST_F(SettingsLiveTest, StopAndStartFromTheSettingsPage) {
  shell_->launch();
  ASSERT_TRUE(shellView());
  auto* settings = show<SettingsView>(TesselSection::settings);
  ASSERT_TRUE(settings);
  ASSERT_TRUE(runLoopUntil(
      [&] {
        return settings->serviceStatus()->text() == "Running" &&
               settings->serviceButton()->text() == "Stop" &&
               settings->serviceButton()->isEnabled();
      },
      60s))
      << diagnosis();
  const std::optional<pid_t> core = corePid();
  ASSERT_TRUE(core);
  environment_.notePid(*core);

  QTest::mouseClick(settings->serviceButton(), Qt::LeftButton);
  ASSERT_TRUE(runLoopUntil(
      [&] {
        return settings->serviceStatus()->text() == "Stopped" &&
               settings->serviceButton()->text() == "Start" &&
               settings->serviceButton()->isEnabled();
      },
      60s))
      << diagnosis();
  EXPECT_FALSE(settings->toggle(TesselSettingsItem::allowBackgroundRunning)->isChecked());
  EXPECT_TRUE(environment_.waitUntil([&] { return environment_.isGone(*core); }, 10s));
  EXPECT_FALSE(corePid());
  // A quick tunnel's kestrel.env names no public origin, so no stored host configuration and no
  // connection status is known: the Connection item reads "Unavailable", not "Service stopped".
  EXPECT_EQ(context_->credentials.connectionStatus(), std::nullopt);
  EXPECT_EQ(overviewStatus(), std::make_pair(QString("Stopped"), QString("Unavailable")))
      << diagnosis();

  settings = show<SettingsView>(TesselSection::settings);
  ASSERT_TRUE(settings);
  QTest::mouseClick(settings->serviceButton(), Qt::LeftButton);
  ASSERT_TRUE(runLoopUntil(
      [&] {
        return settings->serviceStatus()->text() == "Running" &&
               settings->serviceButton()->text() == "Stop";
      },
      60s))
      << diagnosis();
  EXPECT_TRUE(settings->toggle(TesselSettingsItem::allowBackgroundRunning)->isChecked());
  noteAgentProcesses();
  const std::optional<pid_t> restarted = corePid();
  ASSERT_TRUE(restarted);
  EXPECT_NE(*restarted, *core);
  EXPECT_EQ(overviewStatus().first, "Running");
}

}  // namespace
}  // namespace tessel::views
