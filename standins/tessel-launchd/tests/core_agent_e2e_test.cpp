// The Core agent of an assembled test bundle, run by a real daemon: the stand-in Core starts as
// the job's own process, owns its listener, answers /healthz, and is restarted, respawned and
// stopped the way the service controller relies on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "base/testing/loopback_port.h"
#include "bundle/bundle_assembler.h"
#include "config/app_paths.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"
#include "standins/testing/test_bundle.h"
#include "standins/testing/test_core_configuration.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;
using platform::AgentServiceStatus;
using std::chrono::milliseconds;

class CoreAgentTest : public ::testing::Test {
 protected:
  CoreAgentTest() {
    bundle::assembleBundle(standins::testing::testBundleLayout(bundle_, 'a'));
    standins::testing::writeCoreConfiguration(config::AppPaths{environment_.home(), bundle_, identity_}, port_,
                                              std::string(64, 'f'));
  }

  std::optional<pid_t> waitForPid(std::optional<pid_t> other = std::nullopt) {
    std::optional<pid_t> pid;
    environment_.waitUntil([&] { return (pid = environment_.printedPid(label_)) && pid != other; },
                           milliseconds(10000));
    return pid && pid != other ? pid : std::nullopt;
  }

  // Whether /healthz answers 200 with ok true on 127.0.0.1 before the time-out.
  bool healthy() {
    return environment_.waitUntil(
        [&] {
          httplib::Client client("127.0.0.1", port_);
          client.set_connection_timeout(0, 500'000);
          client.set_read_timeout(1, 0);
          auto response = client.Get("/healthz");
          if (!response || response->status != 200) return false;
          try {
            return base::boolMember(base::parseJson(response->body), "ok").value_or(false);
          } catch (const base::JsonError&) {
            return false;
          }
        },
        milliseconds(10000));
  }

  // The processes lsof names as listening on the Core's port.
  std::set<pid_t> listeners() { return tessel::testing::LaunchdTestEnvironment::listeningPids(port_); }

  void expectServingCore(pid_t pid) {
    EXPECT_EQ(environment_.printedState(label_), "running");
    // Once the Core answers, the job's process has gone from the launcher to the Core.
    EXPECT_TRUE(healthy());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
              fs::canonical(bundle_ / "Contents/Helpers/kestrel"));
    EXPECT_EQ(listeners(), std::set<pid_t>{pid});
  }

  int printStatus() {
    return environment_.launchctl({"print", environment_.target(label_)}).status;
  }

  tessel::testing::LaunchdTestEnvironment environment_;
  config::DesktopProductIdentity identity_ = config::DesktopProductIdentity::test();
  fs::path bundle_ = environment_.home() / "Applications" / "Tessel Test.app";
  int port_ = tessel::testing::freeLoopbackPort();
  std::string label_ = identity_.productNamespace + ".core-v2";
  std::shared_ptr<platform::LaunchdServiceManagement> management_ =
      environment_.serviceManagement(bundle_);
  std::shared_ptr<platform::AgentService> core_ = management_->agent(label_ + ".plist");
};

TEST_F(CoreAgentTest, RegisteredCoreRunsRestartsRespawnsAndStops) {
  EXPECT_EQ(core_->status(), AgentServiceStatus::notRegistered);
  core_->registerService();
  EXPECT_EQ(core_->status(), AgentServiceStatus::enabled);
  auto first = waitForPid();
  ASSERT_TRUE(first);
  expectServingCore(*first);

  // A plain kickstart leaves a running Core alone; -k replaces it.
  EXPECT_EQ(environment_.launchctl({"kickstart", environment_.target(label_)}).status, 0);
  EXPECT_EQ(environment_.printedPid(label_), first);
  EXPECT_EQ(environment_.launchctl({"kickstart", "-k", environment_.target(label_)}).status, 0);
  auto second = waitForPid(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(environment_.isGone(*first));
  expectServingCore(*second);

  // A Core that dies is started again after its throttle.
  ::kill(*second, SIGKILL);
  auto third = waitForPid(second);
  ASSERT_TRUE(third);
  expectServingCore(*third);

  // Unregistering returns at once; a Core that ignores SIGTERM keeps the label loaded,
  // "stopping", until SIGKILL after its ExitTimeOut ends it.
  writeKnobs(environment_.standinStateFolder(),
             {{"kestrel", {{"verbs", {{"service launch-core", {{"ignore_sigterm", true}}}}}}}});
  core_->unregister();
  EXPECT_FALSE(environment_.isGone(*third));
  EXPECT_EQ(core_->status(), AgentServiceStatus::notRegistered);
  auto print = environment_.launchctl({"print", environment_.target(label_)});
  EXPECT_EQ(print.status, 0);
  EXPECT_NE(print.output.find("\tstate = stopping\n\tpid = " + std::to_string(*third) + "\n"),
            std::string::npos)
      << print.output;
  EXPECT_TRUE(environment_.waitUntil([&] { return printStatus() == 113; }, milliseconds(8000)));
  EXPECT_TRUE(
      environment_.waitUntil([&] { return environment_.isGone(*third); }, milliseconds(2000)));
  EXPECT_EQ(core_->status(), AgentServiceStatus::notRegistered);
}

TEST_F(CoreAgentTest, BootoutStopsTheCoreButKeepsItRegistered) {
  core_->registerService();
  auto pid = waitForPid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(healthy());
  EXPECT_EQ(environment_.launchctl({"bootout", environment_.target(label_)}).status, 0);
  EXPECT_EQ(core_->status(), AgentServiceStatus::enabled);
  EXPECT_EQ(printStatus(), 113);
  EXPECT_TRUE(environment_.isGone(*pid));
  EXPECT_TRUE(listeners().empty());
}

}  // namespace
}  // namespace tessel::standins::launchd
