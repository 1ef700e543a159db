// The Core agent's move from "<ns>.core" to "<ns>.core-v2" against real processes: an own
// tessel-launchd in a temporary HOME, the stand-in Core of an assembled bundle on a free port, the
// real lsof and the real clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "config/agent_labels.h"
#include "services/core_label_migration.h"
#include "services/service_controller.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/testing/live_service_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AgentServiceStatus;

class CoreLabelMigrationE2ETest : public ::testing::Test,
                                  protected standins::testing::LiveServiceWorld {
 protected:
  std::shared_ptr<ServiceController> controller_ =
      makeServiceController(paths_, livePlatform());
  const std::string legacyLabel_ =
      config::AgentLabels::forNamespace(identity_.productNamespace).legacyCore;
};

TEST_F(CoreLabelMigrationE2ETest, ARunningLegacyCoreEndsHealthyUnderTheNewLabel) {
  auto legacy =
      controller_->platform.serviceManagement->agent(config::agentPlistName(legacyLabel_));
  legacy->registerService();
  ASSERT_EQ(legacy->status(), AgentServiceStatus::enabled);
  // The former Core serves the port before the move.
  ASSERT_TRUE(standins::testing::eventually(
      [&] {
        auto pid = environment_.printedPid(legacyLabel_);
        if (!pid) return false;
        environment_.notePid(*pid);
        auto listing = controller_->listenerInspector().inspect(port_);
        return listing.kind == TCPListenerInspection::Kind::listeners &&
               !listing.listeners.empty() && listing.listeners[0].pid == *pid;
      },
      20s));
  const auto legacyPid = environment_.printedPid(legacyLabel_);
  ASSERT_TRUE(legacyPid.has_value());
  environment_.notePid(*legacyPid);

  EXPECT_TRUE(controller_->migrateLegacyCoreRegistrationIfNeeded());
  for (const std::string& line : log_->lines()) ADD_FAILURE() << "logged: " << line;

  // The former agent is gone, with its process.
  EXPECT_EQ(legacy->status(), AgentServiceStatus::notRegistered);
  EXPECT_FALSE(controller_->launchdLoaded(legacyLabel_));
  EXPECT_TRUE(environment_.waitUntil([&] { return environment_.isGone(*legacyPid); }, 10s));
  // The Core runs healthy under the new label, owns its port and is of this bundle's version.
  LaunchdProcessInspection inspection =
      controller_->launchdProcessInspection(controller_->coreLabel());
  ASSERT_TRUE(inspection.isRunning());
  environment_.notePid(static_cast<pid_t>(inspection.pid));
  EXPECT_NE(inspection.pid, *legacyPid);
  EXPECT_EQ(controller_->coreAgentService()->status(), AgentServiceStatus::enabled);
  EXPECT_EQ(controller_->inspectCoreListenerOwnership(port_), CoreListenerOwnership::owned);
  EXPECT_TRUE(controller_->coreReadyForCurrentApp(std::nullopt, 10.0));
  // The move is complete: no record, and nothing left to do.
  EXPECT_FALSE(fs::exists(fs::symlink_status(coreLabelMigrationRecordFile(paths_))));
  EXPECT_FALSE(controller_->migrateLegacyCoreRegistrationIfNeeded());
  EXPECT_EQ(controller_->launchdProcessInspection(controller_->coreLabel()), inspection);

  controller_->stop();
  EXPECT_TRUE(environment_.waitUntil(
      [&] { return environment_.isGone(static_cast<pid_t>(inspection.pid)); }, 10s));
}

}  // namespace
}  // namespace tessel::services
