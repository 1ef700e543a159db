// The background accessibility entry against the stand-in Core on the test identity's port.
#include <gtest/gtest.h>

#include <string>

#include "app/live/tests/live_world.h"
#include "base/testing/file_checks.h"
#include "config/service/core_port.h"
#include "config/service/environment_keys.h"
#include "standins/testing/test_core_configuration.h"

namespace tessel::app {
namespace {

using State = TesselPermissionState;

class BackgroundAccessibilityEntryTest : public ::testing::Test, protected testing::LiveWorld {
 protected:
  void SetUp() override {
    standins::testing::writeCoreConfiguration(paths_, config::kTestCorePort, kKey);
    ASSERT_TRUE(controller_->start().coreReady);
    noteAgentProcesses();
  }
  void TearDown() override { controller_->stop(); }

  State probe(bool prompt = false) { return run(entries().backgroundAccessibility(prompt)); }

  void configure(const std::string& host, int port) {
    tessel::testing::writeFile(paths_.configurationFile(),
                               std::string(config::kKestrelHostKey) + "=" + host + "\n" +
                                   std::string(config::kKestrelPortKey) + "=" +
                                   std::to_string(port) + "\n" +
                                   std::string(config::kKestrelAuthTokenKey) + "=" + kKey + "\n",
                               0600);
  }

  const std::string kKey = std::string(64, 'k');
};

TEST_F(BackgroundAccessibilityEntryTest, TheCoresAnswerDecides) {
  struct Case {
    const char* name;
    base::Json knobs;
    State expected;
  };
  const Case cases[] = {
      {"trusted", base::Json::object(), State::granted},
      {"not trusted", {{"exec_command", {{"stdout", "false"}}}}, State::notGranted},
      {"a failed command", {{"exec_command", {{"exit_code", 1}}}}, State::unavailable},
      {"a redirect",
       {{"mcp", {{"authorized_redirect", "http://127.0.0.1:42372/mcp?followed=1"}}}},
       State::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setKnobs(c.knobs);
    std::size_t before = mcpRequests().size();
    EXPECT_EQ(probe(), c.expected);
    std::vector<standins::MCPRequestRecord> requests = mcpRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().header("Authorization"), standins::redactedAuthorization("Bearer " + kKey));
  }
}

TEST_F(BackgroundAccessibilityEntryTest, ThePromptAsksTheCoreWithThePromptingCommand) {
  EXPECT_EQ(probe(true), State::granted);
  std::vector<standins::MCPRequestRecord> requests = mcpRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("AXIsProcessTrustedWithOptions"), std::string::npos);
}

TEST_F(BackgroundAccessibilityEntryTest, AnUnprobedHostOrPortSendsNothing) {
  for (auto [host, port] : {std::pair<std::string, int>{"0.0.0.0", config::kTestCorePort},
                            {"127.0.0.1", config::kDefaultCorePort},
                            {"localhost", config::kTestCorePort}}) {
    SCOPED_TRACE(host + ":" + std::to_string(port));
    configure(host, port);
    EXPECT_EQ(probe(), State::unavailable);
  }
  EXPECT_TRUE(mcpRequests().empty());
  standins::testing::writeCoreConfiguration(paths_, config::kTestCorePort, kKey);
}

}  // namespace
}  // namespace tessel::app
