// The live entries that change the background services, against real processes: the model's
// record from the live factory over a test bundle in its own HOME, its own tessel-launchd and the
// stand-in Core.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "app/live/tests/live_world.h"
#include "base/testing/file_checks.h"
#include "config/service/managed_environment.h"
#include "config/validation_error.h"
#include "update/update_error.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

class LiveServiceEntriesTest : public ::testing::Test, protected testing::LiveWorld {
 protected:
  void startCore() {
    // A failed assertion returns from this helper only, not from the test. Noting the pids right
    // after the start lets the teardown stop the processes even if the test ends early.
    ASSERT_TRUE(controller_->start().coreReady);
    noteAgentProcesses();
  }

  fs::path freezeRecord() const { return paths_.updateServiceStateFile(); }

  // A record left by an update that ended: unlocked, of this product.
  std::string pendingRecord() const {
    return R"({"core_enabled":true,"product_namespace":")" + identity_.productNamespace +
           R"(","schema_version":1,"tunnel_enabled":false,"update_locked":false})";
  }

  // Reads the file anew at each call, so the result shows what an entry has just written to disk.
  std::map<std::string, std::string> configurationValues() const {
    return config::ManagedEnvironment::parseValues(readFile(paths_.configurationFile()));
  }
};

TEST_F(LiveServiceEntriesTest, CodingAgentSettingsPutTheFreezeRecordBackWhateverTheChangeDid) {
  startCore();
  struct Case {
    bool recordBefore;
    bool changeSucceeds;
  };
  // The four cases pair a record that is present or absent with a change that succeeds or fails.
  // The two failing ones come last and each moves the helper away.
  for (Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(std::string("record ") + (c.recordBefore ? "present" : "absent") + ", change " +
                 (c.changeSucceeds ? "succeeding" : "failing"));
    if (c.recordBefore) {
      writeFile(freezeRecord(), pendingRecord(), 0600);
    } else {
      fs::remove(freezeRecord());
    }
    // Loaded while the helper is still in place, so that in a failing case the change is what
    // fails, not the load.
    std::optional<coding_agents::TesselCodingAgentPreferences> preferences =
        entries().loadCodingAgentPreferences();
    ASSERT_TRUE(preferences);
    // Without the helper the configuration controller refuses the profiles.
    if (!c.changeSucceeds) fs::rename(paths_.codingAgentHelperExecutable(), environment_.home() / "helper");

    bool failed = false;
    try {
      run(entries().setCodingAgentPreferences(*preferences));
    } catch (const std::exception&) {
      failed = true;
    }
    // The change may have left the Core running under a new pid, which the teardown needs to know.
    noteAgentProcesses();

    EXPECT_EQ(failed, !c.changeSucceeds);
    if (c.recordBefore) {
      // Comparing bytes shows that the saved text itself was put back; a record that was decoded
      // and encoded again in another layout would fail here.
      EXPECT_EQ(readFile(freezeRecord()), pendingRecord());
      EXPECT_EQ(modeOf(freezeRecord()), 0600);
    } else {
      EXPECT_FALSE(fs::exists(freezeRecord()));
    }
    if (c.changeSucceeds) {
      EXPECT_EQ(configurationValues().count("KESTREL_ACP_ENABLED"), 1u);
    } else {
      // The helper has to return before the next case: the fourth moves it again, and the rename
      // throws if it is not there.
      fs::rename(environment_.home() / "helper", paths_.codingAgentHelperExecutable());
    }
  }
  controller_->stop();
}

TEST_F(LiveServiceEntriesTest, CodingAgentSettingsCreateAnEmptyPrivateConfigurationFirst) {
  // Without a configuration file the load returns none, so the preferences are built by hand
  // below.
  fs::remove(paths_.configurationFile());
  std::optional<coding_agents::TesselCodingAgentPreferences> none =
      entries().loadCodingAgentPreferences();
  ASSERT_FALSE(none);
  coding_agents::TesselCodingAgentPreferences preferences(
      {}, paths_.codingAgentHelperExecutable().string(), std::nullopt);

  // With the Core stopped and no Core process the freeze asks nothing and holds, so the keys
  // land in the file the entry created.
  run(entries().setCodingAgentPreferences(preferences));
  EXPECT_EQ(configurationValues().count("KESTREL_ACP_ENABLED"), 1u);
  EXPECT_EQ(modeOf(paths_.configurationFile()), 0600);
  EXPECT_FALSE(fs::exists(freezeRecord()));
}

TEST_F(LiveServiceEntriesTest, AccessibilityRefreshRefusesAPendingRecordWithoutRestarting) {
  startCore();
  // The pid before the refused refresh. Finding the same one afterwards is the proof that the Core
  // was not restarted.
  std::optional<pid_t> core = corePid();
  ASSERT_TRUE(core);
  writeFile(freezeRecord(), pendingRecord(), 0600);

  // Caught by hand instead of with EXPECT_THROW, because the kind of the error matters as well as
  // its type.
  try {
    run(entries().refreshCoreAfterAccessibilityGrant());
    ADD_FAILURE() << "no error";
  } catch (const update::TesselUpdateError& error) {
    EXPECT_EQ(error.kind(), update::TesselUpdateError::Kind::needsAttention);
  }
  EXPECT_EQ(corePid(), core);
  EXPECT_EQ(readFile(freezeRecord()), pendingRecord());
  controller_->stop();
}

TEST_F(LiveServiceEntriesTest, AccessibilityRefreshRestartsTheCoreAndRemovesItsRecord) {
  startCore();
  std::optional<pid_t> core = corePid();
  ASSERT_TRUE(core);

  run(entries().refreshCoreAfterAccessibilityGrant());
  noteAgentProcesses();

  std::optional<pid_t> restarted = corePid();
  // Fatal, because the next line dereferences the pid. A different pid means that a new process
  // took over, not that the old one was kept.
  ASSERT_TRUE(restarted);
  EXPECT_NE(*restarted, *core);
  EXPECT_FALSE(fs::exists(freezeRecord()));
  controller_->stop();
}

TEST_F(LiveServiceEntriesTest, AFailedRestartStillRemovesTheRecord) {
  startCore();
  // Set after the Core is up, so the first start is healthy and only the restart meets the 503.
  setKnobs({{"health", {{"status", 503}}}});

  EXPECT_THROW(run(entries().refreshCoreAfterAccessibilityGrant()), config::ValidationError);
  noteAgentProcesses();
  EXPECT_FALSE(fs::exists(freezeRecord()));
  controller_->stop();
}

TEST_F(LiveServiceEntriesTest, StartSendsNoVerificationAfterAFailedReadiness) {
  // Set before the start, so readiness fails at the first attempt. The empty request log then
  // shows that the endpoint check was never reached.
  setKnobs({{"health", {{"status", 503}}}});

  EXPECT_THROW(run(entries().startServiceCore()), config::ValidationError);
  noteAgentProcesses();
  EXPECT_TRUE(mcpRequests().empty());
  controller_->stop();
}

TEST_F(LiveServiceEntriesTest, StartMakesTheCoreReadyAndVerifiesItsEndpoint) {
  run(entries().startServiceCore());
  noteAgentProcesses();

  // A healthy Core without its Tunnel: enabled, and the Tunnel may be recovered.
  TesselServiceSnapshot snapshot = run(entries().loadServiceSnapshot());
  EXPECT_TRUE(snapshot.isEnabled);
  EXPECT_TRUE(snapshot.canRecoverTunnel);
  std::vector<standins::MCPRequestRecord> requests = mcpRequests();
  // The verification probes twice: first without the key, which must be refused with 401, then
  // with it, which is accepted with 202. The fatal size check guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 401);
  EXPECT_EQ(requests[1].status, 202);

  run(entries().stopServiceCore());
  EXPECT_EQ(run(entries().loadServiceSnapshot()).state, TesselServiceState::stopped);
}

TEST_F(LiveServiceEntriesTest, StartFailsWhenTheEndpointTakesRequestsWithoutTheKey) {
  setKnobs({{"mcp", {{"unauthenticated_status", 202}}}});

  EXPECT_ANY_THROW(run(entries().startServiceCore()));
  noteAgentProcesses();
  std::vector<standins::MCPRequestRecord> requests = mcpRequests();
  ASSERT_FALSE(requests.empty());
  // Confirms that the first probe really carried no key, so the failure comes from the open
  // endpoint.
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
  controller_->stop();
}

}  // namespace
}  // namespace tessel::app
