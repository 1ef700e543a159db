#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "launchers/login-helper/tests/helper_fixture.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/common/testing/standin_test_session.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

namespace tessel::login_helper {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::HelperRun;
using tessel::testing::LaunchdTestEnvironment;

constexpr auto kWithin = std::chrono::seconds(10);

// The built helper, from inside a fixture bundle, through the build's platform-tools open.
TEST(LoginHelperE2eTest, OpensTheAppInTheBackgroundOnceThroughTheBuildsOpen) {
  testing::becomeSubreaper();
  testing::ProcessReaper reaper;
  fs::path home = ::getenv("HOME");
  tessel::testing::StandinTestSession session(home);
  fs::path state = home / ".tessel-standins";
  tessel::testing::TemporaryFolder folder;
  fs::path root = fs::canonical(folder.path());
  // The helper sees every process of this user: the app's identifier is this test's own.
  Json info = {{"CFBundleIdentifier", testing::uniqueIdentifier("app.tessel.test")},
               {"CFBundleDisplayName", "Tessel Test"},
               {"CFBundleExecutable", "Tessel Test"}};
  fs::path bundle =
      testing::makeAppBundle(root, "Tessel Test.app", info, TESSEL_LOGIN_HELPER_PATH);
  fs::path helper = bundle / "Contents" / "Helpers" / "KestrelLoginHelper";
  fs::path app = bundle / "Contents" / "MacOS" / "Tessel Test";

  ASSERT_EQ(testing::runHelper(helper, {}, root), (HelperRun{0, "", ""}));
  std::vector<Json> launches = testing::waitForRecords(app, 1);
  ASSERT_EQ(launches.size(), 1u);
  reaper.adopt(launches[0]["pid"].get<pid_t>());
  EXPECT_EQ(launches[0]["arguments"], Json({"--background"}));
  ASSERT_TRUE(LaunchdTestEnvironment::waitUntil(
      [&] { return !standins::recordedCalls(state).empty(); }, kWithin));
  std::vector<Json> calls = standins::recordedCalls(state);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], Json({platform::buildToolPaths().open, "-gj", bundle.string(),
                                     "--args", "--background"}));
  EXPECT_EQ(calls[0]["launched_pid"], launches[0]["pid"]);

  // With the app up, a second login run starts no open at all.
  EXPECT_EQ(testing::runHelper(helper, {}, root), (HelperRun{0, "", ""}));
  // An opener the helper had started exists once the helper has ended, and logs before it ends.
  EXPECT_TRUE(LaunchdTestEnvironment::waitUntil([] { return !testing::openerRuns(); }, kWithin));
  EXPECT_EQ(standins::recordedCalls(state).size(), 1u);
  EXPECT_EQ(testing::recordsOf(app).size(), 1u);
  session.expectNoSanitizerReports();
}

}  // namespace
}  // namespace tessel::login_helper
