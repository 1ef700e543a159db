// The registration primitives and launchctl verbs against real processes: an own tessel-launchd
// in a temporary HOME and the stand-in Core of an assembled bundle on a free port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/validation_error.h"
#include "platform/service_management.h"
#include "services/service_controller.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/testing/live_service_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RegistrationE2ETest : public ::testing::Test, protected standins::testing::LiveServiceWorld {
 protected:
  ~RegistrationE2ETest() override {
    // Whatever a failed assertion left registered goes before the daemon is stopped.
    for (const auto& service : {controller_->tunnelAgentService(), controller_->coreAgentService()}) {
      if (service->status() == platform::AgentServiceStatus::enabled) {
        try {
          service->unregister();
        } catch (const std::exception&) {
        }
      }
    }
  }

  // The Core's pid once launchd shows one (noted for the environment to stop), else none.
  std::optional<pid_t> corePid() {
    std::optional<pid_t> pid;
    standins::testing::eventually(
        [&] {
          pid = environment_.printedPid(controller_->coreLabel());
          return pid.has_value();
        },
        10s);
    if (pid) environment_.notePid(*pid);
    return pid;
  }

  std::shared_ptr<ServiceController> controller_ =
      makeServiceController(paths_, livePlatform());
};

TEST_F(RegistrationE2ETest, RegisterKickstartBootOutBootstrapAndUnregisterTheCore) {
  const std::string label = controller_->coreLabel();
  const auto core = controller_->coreAgentService();
  EXPECT_FALSE(controller_->launchdLoaded(label));

  controller_->registerCoreIfNeeded();
  EXPECT_EQ(core->status(), platform::AgentServiceStatus::enabled);
  EXPECT_TRUE(controller_->launchdLoaded(label));
  std::optional<pid_t> first = corePid();
  ASSERT_TRUE(first);
  ASSERT_TRUE(controller_->waitForHealth(configuration_, 20.0));

  // Without -k a running job is left as it is; with -k it runs again under a new process.
  controller_->kickstartRegisteredService(label, "Kestrel Core", false);
  EXPECT_EQ(environment_.printedPid(label), first);
  controller_->kickstartRegisteredService(label, "Kestrel Core", true);
  std::optional<pid_t> second;
  ASSERT_TRUE(standins::testing::eventually(
      [&] {
        second = environment_.printedPid(label);
        return second && second != first;
      },
      10s));
  environment_.notePid(*second);

  // Booted out, the agent stays registered but launchd no longer has it.
  EXPECT_EQ(controller_->bootout(label).status, 0);
  EXPECT_FALSE(controller_->launchdLoaded(label));
  EXPECT_EQ(core->status(), platform::AgentServiceStatus::enabled);
  try {
    controller_->kickstartRegisteredService(label, "Kestrel Core", false);
    ADD_FAILURE() << "a kickstart of a booted-out agent passed";
  } catch (const config::ValidationError& error) {
    EXPECT_FALSE(error.message.empty());
    EXPECT_NE(error.message, "Kestrel Kestrel Core failed.");
    EXPECT_EQ(error.message, ServiceController::commandError(error.message, "unused"));
  }

  const fs::path definition = paths_.agentDefinitionsDirectory() / controller_->corePlistName();
  EXPECT_EQ(controller_->bootstrap(definition.string()).status, 0);
  EXPECT_TRUE(controller_->launchdLoaded(label));
  ASSERT_TRUE(corePid());

  controller_->unregister(core, label);
  EXPECT_FALSE(controller_->launchdLoaded(label));
  EXPECT_EQ(core->status(), platform::AgentServiceStatus::notRegistered);
  // Gone: a second unregistration does nothing.
  EXPECT_NO_THROW(controller_->unregister(core, label));
}

TEST_F(RegistrationE2ETest, TheAssembledBundleCarriesEveryDefinitionAndReregistersTheTunnel) {
  for (const std::string& plist : {controller_->corePlistName(), controller_->tunnelPlistName()}) {
    EXPECT_NO_THROW(controller_->validateBundledServiceDefinition(plist, "Kestrel"));
  }
  EXPECT_NO_THROW(controller_->validatePersistentAppLocation());

  const auto tunnel = controller_->tunnelAgentService();
  controller_->registerService(tunnel, controller_->tunnelPlistName(), "Tessel Test Tunnel");
  EXPECT_EQ(tunnel->status(), platform::AgentServiceStatus::enabled);
  if (auto pid = environment_.printedPid(controller_->tunnelLabel())) environment_.notePid(*pid);

  controller_->reregister(tunnel, controller_->tunnelLabel(), "Kestrel Tunnel");
  EXPECT_EQ(tunnel->status(), platform::AgentServiceStatus::enabled);
  if (auto pid = environment_.printedPid(controller_->tunnelLabel())) environment_.notePid(*pid);

  controller_->unregisterBeforeReregister(tunnel, controller_->tunnelLabel());
  EXPECT_FALSE(controller_->launchdLoaded(controller_->tunnelLabel()));
  EXPECT_EQ(tunnel->status(), platform::AgentServiceStatus::notRegistered);
}

}  // namespace
}  // namespace tessel::services
