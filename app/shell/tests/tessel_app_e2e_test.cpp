// The app's real program (Contents/MacOS of a test bundle), offscreen, over a home the installer
// set up in quick mode and left running: one instance per home, SIGTERM ending it cleanly.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/testing/file_checks.h"
#include "bundle/bundle_assembler.h"
#include "config/service/managed_environment.h"
#include "app/shell/tests/installed_home.h"
#include "services/service_controller.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/testing/live_service_world.h"
#include "standins/testing/test_bundle.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standins::testing::eventually;
using standins::testing::StandinProcess;

// The loopback port on which coreHealthy() expects the core of the installed test home to answer.
constexpr int kTestIdentityPort = 42372;

// Each test gets a bundle assembled around the real app program and a controller for the
// background services. Those services are processes of their own that outlive the app, so the
// fixture reports their pids to the environment whenever they may have changed.
class TesselAppE2ETest : public ::testing::Test, protected standins::testing::LiveServiceWorld {
 protected:
  TesselAppE2ETest() {
    bundle::BundleLayout layout = standins::testing::testBundleLayout(bundle_, 'c');
    // Replaces the layout's main executable before assembly, so the bundle carries the program
    // under test.
    layout.mainExecutable = TESSEL_APP_EXECUTABLE;
    bundle::assembleBundle(layout);
  }

  // Whatever the agents still run is stopped by pid in the environment's teardown.
  ~TesselAppE2ETest() override { noteAgentProcesses(); }

  // Notes the pids before asserting, so that an install that ends unhealthy still has its
  // processes stopped. A failed ASSERT leaves only this function, not the calling test.
  void installQuick() {
    install::InstallResult result = testing::installQuickTunnel(paths_, controller_, log_);
    noteAgentProcesses();
    ASSERT_TRUE(result.healthy);
  }

  // Asks for the current pids afresh on each call, because a restarted agent runs under a new one.
  // A label without a pid is skipped.
  void noteAgentProcesses() {
    for (const std::string& label : {controller_->coreLabel(), controller_->tunnelLabel()}) {
      if (auto pid = environment_.printedPid(label)) environment_.notePid(*pid);
    }
  }

  // HOME points the program at the test home, and the offscreen platform lets Qt run without a
  // display. Each launch gets its own log name so that its output can be searched separately.
  std::unique_ptr<StandinProcess> launchApp(const std::vector<std::string>& arguments,
                                            const std::string& logName) {
    return std::make_unique<StandinProcess>(
        paths_.mainExecutable(), arguments,
        std::map<std::string, std::string>{{"HOME", environment_.home().string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"QT_QPA_PLATFORM", "offscreen"}},
        environment_.home() / logName);
  }

  // A refused or timed-out connection yields an empty Result, which counts as unhealthy, so this
  // can be polled while the core is restarting.
  bool coreHealthy() {
    httplib::Client client("127.0.0.1", kTestIdentityPort);
    client.set_connection_timeout(1);
    httplib::Result result = client.Get("/healthz");
    return result && result->status == 200;
  }

  // Reads the file again on every call, so a polling test sees what the app has written since.
  std::map<std::string, std::string> configurationValues() const {
    return config::ManagedEnvironment::parseValues(
        tessel::testing::readFile(paths_.configurationFile()));
  }

  // Initialised after the base classes, whose paths and platform it uses.
  std::shared_ptr<services::ServiceController> controller_ =
      services::makeServiceController(paths_, livePlatform());
};

TEST_F(TesselAppE2ETest, PreparesTheRuntimeKeepsOneInstanceAndEndsOnSigterm) {
  installQuick();
  ASSERT_TRUE(coreHealthy());

  std::unique_ptr<StandinProcess> app = launchApp({}, "app.log");
  // The start-up preparation seeds the coding-agent settings and ends its freeze.
  EXPECT_TRUE(eventually([&] { return configurationValues().count("KESTREL_ACP_ENABLED") == 1; },
                         60s))
      << app->log();
  EXPECT_TRUE(eventually([&] { return !fs::exists(paths_.updateServiceStateFile()); }, 30s));
  // Read once without polling: the waits above mark the end of the preparation, so these values
  // must already be there.
  EXPECT_EQ(configurationValues().count("KESTREL_ACP_PROFILES_JSON"), 1u);
  EXPECT_EQ(configurationValues().count("KESTREL_ACP_DEFAULT_PROFILE"), 1u);
  // The preparation may have restarted the agents, so their pids are noted again before a fatal
  // check below can end the test.
  noteAgentProcesses();
  EXPECT_TRUE(eventually([&] { return coreHealthy(); }, 30s));

  // Tries a plain and a background launch while the first app still runs; both must give way and
  // exit with 0.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--background"}}) {
    std::unique_ptr<StandinProcess> second =
        launchApp(arguments, arguments.empty() ? "second.log" : "second-background.log");
    std::optional<int> status = second->waitForExit(20s);
    // Fatal, because the status is dereferenced next and is unset when the process did not end in
    // time.
    ASSERT_TRUE(status) << second->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second->log();
    // A background launch goes quietly.
    EXPECT_EQ(second->log().find("already running") == std::string::npos, !arguments.empty())
        << second->log();
    EXPECT_TRUE(app->running());
  }

  app->signal(SIGTERM);
  std::optional<int> status = app->waitForExit(30s);
  ASSERT_TRUE(status) << app->log();
  // WIFEXITED is false for a process killed by a signal, so this passes only if the app caught
  // SIGTERM and returned 0 itself.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->log();
  // The background services keep running after the app.
  EXPECT_TRUE(coreHealthy());
}

}  // namespace
}  // namespace tessel::app
