// The window over the live model in this process, offscreen: a "Tessel Test.app" in its own HOME
// with its own tessel-launchd, configured in named mode through the real hosted-connection
// integration (the stand-in Core and Tunnel, the public-edge stand-in serving the made-up domain
// over TLS with a test CA). The Overview must come to show the running Core, the connected public
// endpoint and the masked key. Every process is stopped by pid at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

#include "app/actions/tessel_runtime_preparation.h"
#include "app/live/tests/live_world.h"
#include "app/shell/app_context.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/tessel_shell.h"
#include "app/shell/tests/run_loop.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "install/hosted_connection_integration.h"
#include "platform/privacy_platform.h"
#include "standins/public-edge/testing/public_edge_process.h"
#include "views/shell/app_view_context.h"
#include "views/shell/application_icon.h"
#include "views/shell/live_view_platform.h"
#include "views/shell/tessel_shell_view.h"
#include "views/shell/tests/screenshot_checks.h"

namespace tessel::views {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::runLoopUntil;
using standins::edge::testing::kApiHost;
using standins::edge::testing::kMcpHost;

// The account's server and public endpoint on the edge's made-up hosts, and the Tunnel's token.
const std::string kServerAPI = std::string("https://") + kApiHost;
const std::string kEndpoint = std::string("https://") + kMcpHost + "/mcp";
const std::string kToken = "eyJhIjoid2luZG93LWFjY291bnQiLCJ0Ijoid2luZG93LXR1bm5lbCJ9";

// The texts the visible labels and value fields of `root` show.
std::vector<QString> shownTexts(const QWidget& root) {
  std::vector<QString> texts;
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&root)) continue;
    if (auto* label = qobject_cast<const QLabel*>(widget)) texts.push_back(label->text());
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) texts.push_back(field->text());
  }
  return texts;
}

bool shows(const QWidget& root, const QString& text) {
  const std::vector<QString> texts = shownTexts(root);
  return std::ranges::find(texts, text) != texts.end();
}

class ShellWindowLiveTest : public ::testing::Test, protected app::testing::LiveWorld {
 protected:
  ShellWindowLiveTest()
      : certificates_(tessel::testing::makeTestCertificateFiles(tls_.path(), {kMcpHost})),
        edge_(environment_.home(), certificates_, tls_.path() / "edge.log") {
    environment_.notePid(edge_.pid());
    // Nothing installed yet: the hosted connection sets the home up.
    fs::remove_all(paths_.applicationSupportDirectory());
    // The start-up preparation seeds the coding agents only into a running Core the program's
    // own test covers; here it would only slow the start.
    variables_[app::skipRuntimeProductSurfaceUpgradeVariable] = "1";
    QApplication::setWindowIcon(applicationIcon());
  }

  ~ShellWindowLiveTest() override {
    if (shell_) shell_->terminate();
    qtExecutor_.drain(60s);
    shell_.reset();
    views_.reset();
    qtExecutor_.drain(60s);
    context_.reset();
    if (integration_) integration_->controller->stop();
    noteProcesses();
    const pid_t edge = edge_.pid();
    edge_.stop();
    EXPECT_FALSE(standins::testing::processAlive(edge));
  }

  net::URLSessionOptions publicClientOptions() const {
    return net::URLSessionOptions{certificates_.caFile, {edge_.connectTo(kMcpHost)}};
  }

  // The agents' processes and every Tunnel ever started, for the environment's teardown.
  void noteProcesses() {
    noteAgentProcesses();
    for (const base::Json& call : kestrelCalls("tunnel")) {
      environment_.notePid(call.at("pid").get<pid_t>());
    }
  }

  // The app as main() builds it, over this home, with a public client that reaches the edge.
  void startApp() {
    app::LiveSystemSettings live = settings();
    live.environment.privacy =
        std::make_shared<platform::FilePrivacyPlatform>(live.home, identity_.productNamespace);
    context_ = app::makeTesselAppContext(live, {}, qtExecutor_);
    context_->hostedConnection = std::make_unique<install::HostedConnectionIntegration>(
        paths_, livePlatform(), publicClientOptions());
    views_ = std::make_unique<AppViewContext>(*context_, liveViewPlatform(),
                                              *live.environment.mainBundle, *log_, qtExecutor_);
    shell_ = std::make_unique<app::TesselShell>(app::TesselShell::Parts{
        .context = *context_,
        .title = app::windowTitle(*live.environment.mainBundle),
        .content = views_->windowContent(),
        .log = *log_,
        .executor = qtExecutor_,
    });
    shell_->launch();
  }

  QMainWindow* window() { return shell_->windows().mainWindow(); }
  TesselShellView* shellView() {
    return window() ? dynamic_cast<TesselShellView*>(window()->centralWidget()) : nullptr;
  }

  std::string diagnosis() {
    std::string text = "error " + context_->systemModel->errorMessage().value_or("none") +
                       "; shown:";
    if (shellView()) {
      for (const QString& shown : shownTexts(*shellView()->page())) {
        text += " [" + shown.toStdString() + "]";
      }
    }
    text += "\nlog:";
    for (const std::string& line : log_->lines()) text += "\n  " + line;
    return text;
  }

  tessel::testing::TemporaryFolder tls_;
  tessel::testing::TestCertificateFiles certificates_;
  standins::edge::testing::PublicEdgeProcess edge_;
  std::unique_ptr<install::HostedConnectionIntegration> integration_;
  app::QtMainExecutor qtExecutor_;
  std::unique_ptr<app::TesselAppContext> context_;
  std::unique_ptr<AppViewContext> views_;
  std::unique_ptr<app::TesselShell> shell_;
};

TEST_F(ShellWindowLiveTest, TheOverviewShowsTheRunningCoreAndTheConnectedEndpoint) {
  standins::writeKnobs(environment_.standinStateFolder(),
                       {{"kestrel", {{"tunnel", {{"expected_token", kToken}}}}}});
  integration_ = std::make_unique<install::HostedConnectionIntegration>(paths_, livePlatform(),
                                                                        publicClientOptions());
  const std::string key = integration_->configure(kServerAPI, kEndpoint, kToken);
  noteProcesses();
  ASSERT_EQ(key.size(), 64u);

  startApp();
  ASSERT_TRUE(shellView());
  EXPECT_EQ(shellView()->pageSection(), app::TesselSection::overview);
  const QWidget& page = *shellView()->page();
  const QString masked(18, QChar(0x2022));
  EXPECT_TRUE(runLoopUntil(
      [&] {
        return shows(page, "Running") && shows(page, "Connected") &&
               shows(page, QString::fromStdString(kEndpoint)) && shows(page, masked);
      },
      90s))
      << diagnosis();
  EXPECT_EQ(context_->credentials.hostConfiguration()->accessKey, key);
  EXPECT_FALSE(shows(page, QString::fromStdString(key)));

  const fs::path folder = fs::path(TESSEL_SCREENSHOT_DIR) / "en";
  const QImage image = testing::saveScreenshot(*window(), folder / "live_overview.png");
  EXPECT_EQ(image.size(), window()->size() * window()->devicePixelRatioF());
  EXPECT_TRUE(testing::missingGlyphs(*window()).empty());
  context_->appActions->setSelectedSection(app::TesselSection::webAI);
  ASSERT_TRUE(runLoopUntil([&] { return shows(*shellView()->page(), masked); }, 10s))
      << diagnosis();
  testing::saveScreenshot(*window(), folder / "live_web_ai.png");
  noteProcesses();
}

}  // namespace
}  // namespace tessel::views
