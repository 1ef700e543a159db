// The login agent as the app registers it: MenuLoginAgentController against an own
// tessel-launchd, which runs the built helper from the bundle at load.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bundle/agent_definitions.h"
#include "config/app_paths.h"
#include "config/product_identity.h"
#include "launchers/login-helper/tests/helper_fixture.h"
#include "platform/plist_writer.h"
#include "platform/user_defaults.h"
#include "services/menu_login_agent_controller.h"
#include "standins/common/standin_state.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

namespace tessel::login_helper {
namespace {

namespace fs = std::filesystem;
using base::Json;

// How many runs of the agent's job the daemon has seen end.
int helperRunsEnded(tessel::testing::LaunchdTestEnvironment& environment,
                    const std::string& label) {
  std::ifstream log(environment.launchdState().logFile());
  int ended = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(label + " (pid ") != std::string::npos && line.ends_with(") ended")) ++ended;
  }
  return ended;
}

TEST(LoginAgentE2eTest, RegisteredAgentOpensTheAppOnceAndASecondRunOpensNothing) {
  tessel::testing::LaunchdTestEnvironment environment;
  config::DesktopProductIdentity identity = config::DesktopProductIdentity::test();
  // The helper sees every process of this user: the app's identifier is this test's own.
  Json info = {{"CFBundleIdentifier", testing::uniqueIdentifier(identity.productNamespace)},
               {"CFBundleDisplayName", identity.displayName},
               {"CFBundleExecutable", identity.displayName}};
  fs::path bundle = testing::makeAppBundle(environment.home(), identity.displayName + ".app",
                                           info, TESSEL_LOGIN_HELPER_PATH);
  // The login agent's definition exactly as the build ships it.
  bundle::BundleLayout layout;
  layout.destination = bundle;
  layout.identity = identity;
  std::string label = identity.productNamespace + ".menu-login";
  for (const bundle::AgentDefinition& definition : bundle::agentDefinitions(layout)) {
    if (definition.label != label) continue;
    fs::path file = bundle / "Contents" / "Library" / "LaunchAgents" / definition.fileName();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << platform::writePlistXml(definition.dictionary);
  }
  fs::path app = bundle / "Contents" / "MacOS" / identity.displayName;

  services::MenuLoginAgentController controller(
      config::AppPaths{environment.home(), bundle, identity},
      std::make_shared<platform::MemoryUserDefaults>(), environment.serviceManagement(bundle));
  controller.registerAgent();

  std::vector<Json> launches = testing::waitForRecords(app, 1, std::chrono::seconds(20));
  ASSERT_EQ(launches.size(), 1u)
      << environment.launchctl({"print", environment.target(label)}).output
      << Json(standins::recordedCalls(environment.standinStateFolder())).dump();
  environment.notePid(launches[0]["pid"].get<pid_t>());
  EXPECT_EQ(launches[0]["arguments"], Json({"--background"}));
  ASSERT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil(
      [&] { return environment.launchctl({"print", environment.target(label)}).output.find(
                       "last exit code = 0") != std::string::npos; },
      std::chrono::seconds(10)));

  // The helper runs again while the app is up: it starts no open.
  ASSERT_EQ(environment.launchctl({"kickstart", environment.target(label)}).status, 0);
  ASSERT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil(
      [&] { return helperRunsEnded(environment, label) == 2; }, std::chrono::seconds(10)));
  // An opener the second run had started exists once that run has ended, and logs before it
  // ends.
  ASSERT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil(
      [] { return !testing::openerRuns(); }, std::chrono::seconds(10)));
  EXPECT_EQ(testing::recordsOf(app).size(), 1u);
  std::size_t opens = 0;
  for (const Json& call : standins::recordedCalls(environment.standinStateFolder())) {
    if (call["program"] == "open") ++opens;
  }
  EXPECT_EQ(opens, 1u);
}

}  // namespace
}  // namespace tessel::login_helper
