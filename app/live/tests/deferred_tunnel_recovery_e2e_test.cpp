// The deferred Tunnel recovery of the live record against real processes: a named Tunnel whose
// agent went missing behind the app's back, on a running stand-in Core.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/live/tests/live_world.h"
#include "base/testing/file_checks.h"
#include "platform/process_runner.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::writeFile;

// Compared by logged() with whole log lines, so it must equal the complete line, not just a part
// of it.
constexpr const char* kRecoveryFailed = "Tessel could not complete deferred Tunnel recovery.";

class DeferredTunnelRecoveryTest : public ::testing::Test, protected testing::LiveWorld {
 protected:
  // A running Core with the Tunnel component, named mode, the Tunnel agent missing and a Skill
  // migration pending.
  void SetUp() override {
    // The Core executable installs the component itself, with HOME set to the test's home. A
    // nonzero status ends the set-up with the tool's output as the message.
    platform::ProcessExecution install = platform::LiveProcessRunner().run(
        paths_.coreExecutable().string(),
        {"component", "install", "cloudflared", "--runtime-root",
         paths_.applicationSupportDirectory().string(), "--json"},
        {{"HOME", environment_.home().string()}}, 30.0);
    ASSERT_EQ(install.status, 0) << install.output;
    // The mode file has to be there before the Core starts. The Tunnel is unregistered only after
    // the start, which gives a running Core whose Tunnel agent is missing.
    setMode("named");
    ASSERT_TRUE(controller_->start().coreReady);
    noteAgentProcesses();
    unregisterTunnel();
    // The marker comes last, so nothing in the start above can have acted on it.
    fs::create_directories(paths_.skillMigrationPendingMarker().parent_path());
    writeFile(paths_.skillMigrationPendingMarker(), "{}\n", 0600);
  }
  void TearDown() override {
    // The pids are noted before the stop, while the labels can still print them; the environment's
    // teardown uses them to stop what is left.
    noteAgentProcesses();
    controller_->stop();
  }

  // Rewrites the whole file, so no token or target line of an earlier mode stays behind. Named
  // mode gets a token line, quick mode a target line on the fixture's port.
  void setMode(const std::string& mode) {
    std::string text = "KESTREL_TUNNEL_MODE=" + mode + "\n";
    if (mode == "named") text += "TUNNEL_TOKEN=eyJhIjoiOWE4YiJ9-named\n";
    if (mode == "quick") text += "KESTREL_TUNNEL_TARGET=http://127.0.0.1:" + std::to_string(port_) + "\n";
    writeFile(paths_.tunnelEnvironmentFile(), text, 0600);
  }

  platform::AgentServiceStatus tunnelAgent() {
    return controller_->tunnelAgentService()->status();
  }
  void unregisterTunnel() {
    noteAgentProcesses();
    if (tunnelAgent() != platform::AgentServiceStatus::notRegistered)
      controller_->tunnelAgentService()->unregister();
    // Polls for up to 10 seconds for the status to change. A fatal assertion in a helper leaves
    // only the helper, so the calling test goes on after a timeout.
    ASSERT_TRUE(environment_.waitUntil(
        [&] { return tunnelAgent() == platform::AgentServiceStatus::notRegistered; }, 10s));
  }

  // Whether `line` was logged after the first `from` lines.
  bool logged(const std::string& line, std::size_t from = 0) {
    auto lines = log_->lines();
    // Clamping `from` keeps the start iterator within the vector: with 3 lines and `from` 5 the
    // search covers an empty range and returns false.
    return std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line) != lines.end();
  }
};

TEST_F(DeferredTunnelRecoveryTest, AMissingNamedTunnelIsRegisteredAgainAndTheMigrationFinished) {
  run(entries().recoverMissingTunnel());
  noteAgentProcesses();

  EXPECT_EQ(tunnelAgent(), platform::AgentServiceStatus::enabled);
  EXPECT_TRUE(environment_.printedPid(controller_->tunnelLabel()));
  EXPECT_FALSE(fs::exists(paths_.skillMigrationPendingMarker()));
  EXPECT_TRUE(fs::exists(paths_.skillMigrationReceiptFile()));
  EXPECT_FALSE(logged(kRecoveryFailed));
}

TEST_F(DeferredTunnelRecoveryTest, EachFailingConditionLeavesTheTunnelMissing) {
  // A complete, parseable record for this bundle's namespace. The case that uses it expects a
  // silent refusal, whereas the unparseable "{" must log the failure.
  const std::string record = R"({"core_enabled":true,"product_namespace":")" +
                             identity_.productNamespace +
                             R"(","schema_version":1,"source_commit":"x","tunnel_enabled":true,"update_locked":false})";
  const fs::path component = paths_.applicationSupportDirectory() / "components";
  // `arrange` breaks one condition and `restore` undoes it, since the cases share one world.
  // `endpointChecked` tells whether the recovery gets as far as sending an MCP request, and
  // `logsFailure` whether it logs the failure line.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> restore;
    bool endpointChecked;
    bool logsFailure;
  };
  const Case cases[] = {
      {"a freeze record of an update that permits nothing",
       [&] { writeFile(paths_.updateServiceStateFile(), record, 0600); },
       [&] { fs::remove(paths_.updateServiceStateFile()); }, false, false},
      {"a freeze record that is not JSON",
       [&] { writeFile(paths_.updateServiceStateFile(), "{", 0600); },
       [&] { fs::remove(paths_.updateServiceStateFile()); }, false, true},
      {"quick mode", [&] { setMode("quick"); }, [&] { setMode("named"); }, false, false},
      {"local mode", [&] { fs::remove(paths_.tunnelEnvironmentFile()); }, [&] { setMode("named"); },
       false, false},
      {"a registered Tunnel", [&] { controller_->setTunnelEnabled(true); },
       [&] { unregisterTunnel(); }, false, false},
      {"an endpoint that takes requests without the key",
       [&] { setKnobs({{"mcp", {{"unauthenticated_status", 202}}}}); }, [&] { setKnobs({}); }, true,
       true},
      {"a Tunnel that cannot start",
       [&] { fs::rename(component, environment_.home() / "components"); },
       [&] { fs::rename(environment_.home() / "components", component); }, true, false},
      {"a Core that is not ready", [&] { controller_->stop(); },
       [&] { ASSERT_TRUE(controller_->start().coreReady); unregisterTunnel(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Read after `arrange`, because a case may change the status itself: with a registered Tunnel
    // the recovery has to leave it registered, not missing.
    platform::AgentServiceStatus tunnelBefore = tunnelAgent();
    // The request and log records grow over the cases, so both are measured from here. Otherwise
    // the failure line of the second case would also count for the later ones.
    std::size_t requestsBefore = mcpRequests().size();
    std::size_t linesBefore = log_->lines().size();

    run(entries().recoverMissingTunnel());
    noteAgentProcesses();

    EXPECT_EQ(tunnelAgent(), tunnelBefore);
    // Only growth is checked, not the number of requests: the count must rise when the endpoint is
    // checked and stay equal when the recovery stops earlier.
    EXPECT_EQ(mcpRequests().size() > requestsBefore, c.endpointChecked);
    EXPECT_EQ(logged(kRecoveryFailed, linesBefore), c.logsFailure);
    // The marker must outlive each refusal, as it is what keeps the migration pending for a later
    // recovery; the next case relies on it too.
    EXPECT_TRUE(fs::exists(paths_.skillMigrationPendingMarker()));
    // The checks above are non-fatal, so this runs even when one fails. The last case has to start
    // the Core again and then unregister the Tunnel to get back to the state SetUp made.
    c.restore();
  }
}

}  // namespace
}  // namespace tessel::app
