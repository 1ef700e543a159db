// The launch step of ./tessel run (tools/run_app.sh) on a run home of its own without a display:
// the first local set-up, Xvfb, the built bundle's app and its Core, and nothing left after
// Ctrl-C.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/app_paths.h"
#include "config/product_identity.h"
#include "config/service/core_port.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standins::testing::eventually;

// A failed connection gives a result that tests false, so a Core that is not there reads as
// unhealthy.
bool coreHealthy() {
  httplib::Client client("127.0.0.1", config::kProductionCorePort);
  client.set_connection_timeout(1);
  httplib::Result result = client.Get("/healthz");
  return result && result->status == 200;
}

// The processes running `executable` whose parent is `parent`.
std::vector<pid_t> childrenRunning(pid_t parent, const fs::path& executable) {
  std::vector<pid_t> found;
  for (pid_t child : standins::testing::childProcesses(parent)) {
    // A child can end between the listing and this read. The error code keeps that from throwing,
    // and the empty path returned then matches nothing.
    std::error_code error;
    // The link in /proc holds a resolved path, so the expected one is resolved too before they are
    // compared.
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) ==
        fs::weakly_canonical(executable)) {
      found.push_back(child);
    }
  }
  return found;
}

TEST(RunApp, SetsTheHomeUpRunsTheAppUnderXvfbAndLeavesNothingAfterCtrlC) {
  tessel::testing::LaunchdTestEnvironment environment;
  const fs::path home = environment.home();
  const fs::path bundle = fs::path(TESSEL_BUILD_DIR) / "bundle" / "Tessel.app";
  const config::AppPaths paths{home, bundle, config::DesktopProductIdentity::production()};
  // The port is fixed, so a Core already on it would let the health check below pass without the
  // script starting one.
  ASSERT_FALSE(coreHealthy()) << "another Core holds the production port";

  standins::testing::StandinProcess run(
      TESSEL_RUN_APP_SCRIPT, {TESSEL_BUILD_DIR, home.string()},
      {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}, home / "run.log");

  ASSERT_TRUE(eventually([&] { return run.log().find("Xvfb on :") != std::string::npos; }, 60s))
      << run.log();
  // Checked without waiting: the set-up has to be complete by the time the Xvfb line is in the
  // log.
  EXPECT_TRUE(fs::exists(paths.configurationFile())) << run.log();
  // The app must be a direct child of the script's process; one started deeper down would not be
  // found.
  EXPECT_TRUE(eventually([&] { return !childrenRunning(run.pid(), paths.mainExecutable()).empty(); },
                         30s))
      << run.log();
  EXPECT_TRUE(eventually(coreHealthy, 30s)) << run.log();
  // Shows that the lookup does see this home's processes while they run, so the empty result at
  // the end means something.
  ASSERT_FALSE(environment.processesOfThisHome().empty());

  run.signal(SIGINT);
  std::optional<int> status = run.waitForExit(60s);
  ASSERT_TRUE(status) << run.log();
  // Asks only that the script exited by itself and was not killed by a signal; the exit code is
  // not checked.
  EXPECT_TRUE(WIFEXITED(*status)) << run.log();
  EXPECT_NE(run.log().find("tessel run: stopped"), std::string::npos) << run.log();
  // Processes may need a moment to disappear after the script has ended.
  EXPECT_TRUE(eventually([&] { return environment.processesOfThisHome().empty(); }, 10s))
      << run.log();
  EXPECT_FALSE(coreHealthy());
}

}  // namespace
}  // namespace tessel::app
