// A named "kestrel tunnel launch" and the public edge stand-in: the registration appears after
// the knob's delay, names the Core's port and the Tunnel's pid, and goes when the Tunnel stops.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/temporary_folder.h"
#include "config/service/tunnel_token_store.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/core_test_bundle.h"
#include "standins/public-edge/tunnel_registration.h"

namespace tessel::standins {
namespace {

using namespace std::chrono_literals;
using testing::CoreTestBundle;
using testing::StandinProcess;

constexpr const char* kHost = "mcp.tessel-e2e.test";
const std::string kToken = "eyEgVqssPME0WbBeLmDpVmBiRbSpOu5-ssmc-gufvyj";

// The constructor prepares a Tunnel that can run in named mode: component installed through the
// bundle's own verb, token stored, mode and server URL written. Tests then set knobs or rewrite
// the configuration before startTunnel(). folder_ is declared first because bundle_ is built
// inside it and has to be destroyed before it.
class KestrelTunnelEdgeRegistrationTest : public ::testing::Test {
 protected:
  KestrelTunnelEdgeRegistrationTest() : bundle_(CoreTestBundle::create(folder_.path())) {
    platform::ProcessExecution install = bundle_.run({"component", "install", "cloudflared", "--runtime-root",
                                                      bundle_.paths().applicationSupportDirectory().string(), "--json"});
    EXPECT_EQ(install.status, 0) << install.output;
    config::TunnelTokenStore{bundle_.paths()}.persist(kToken);
    bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "named"}});
    bundle_.writeConfiguration({{"KESTREL_PORT", "42372"}, {"KESTREL_SERVER_URL", "https://mcp.tessel-e2e.test"}});
  }

  // The children are listed before the stop, since an ended Tunnel's children get another parent
  // and could no longer be found through its pid.
  ~KestrelTunnelEdgeRegistrationTest() override {
    if (tunnel_) {
      std::vector<pid_t> children = testing::childProcesses(tunnel_->pid());
      tunnel_->stop();
      for (pid_t child : children) EXPECT_TRUE(testing::waitUntilGone(child, 5s)) << child;
    }
  }

  std::optional<edge::TunnelRegistration> registration() const {
    return edge::readRegistration(bundle_.standinState(), kHost);
  }

  // The reference points into tunnel_, so a second call would destroy the process an earlier
  // reference names.
  StandinProcess& startTunnel() {
    tunnel_ = bundle_.start({"tunnel", "launch"}, "tunnel.log");
    return *tunnel_;
  }

  tessel::testing::TemporaryFolder folder_;
  CoreTestBundle bundle_;
  std::unique_ptr<StandinProcess> tunnel_;
};

TEST_F(KestrelTunnelEdgeRegistrationTest, RegistersAfterTheDelayAndWithdrawsOnSigterm) {
  bundle_.setKnobs({{"tunnel", {{"expected_token", kToken}, {"register_delay_ms", 700}}}});
  // Taken before the launch, so the measured time includes the start of the process. A slow
  // machine can only lengthen it and can't make the 700 ms lower bound fail.
  auto started = std::chrono::steady_clock::now();
  auto& tunnel = startTunnel();
  ASSERT_TRUE(testing::eventually([&] { return registration().has_value(); }, 10s)) << tunnel.log();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);

  auto registered = *registration();
  EXPECT_EQ(registered.host, kHost);
  EXPECT_EQ(registered.port, 42372);
  EXPECT_EQ(registered.pid, tunnel.pid());
  EXPECT_TRUE(edge::registrationAlive(registered));
  EXPECT_EQ(testing::childProcesses(tunnel.pid()).size(), 1u);

  int status = tunnel.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << tunnel.log();
  EXPECT_EQ(registration(), std::nullopt);
}

// SIGKILL can't be caught, so the Tunnel has no chance to withdraw. The registration stays
// readable, and registrationAlive() has to tell that its process is gone.
TEST_F(KestrelTunnelEdgeRegistrationTest, AKilledTunnelLeavesARegistrationOfADeadProcess) {
  auto& tunnel = startTunnel();
  ASSERT_TRUE(testing::eventually([&] { return registration().has_value(); }, 10s)) << tunnel.log();
  // Read while the Tunnel still lives; after the kill its pid leads to no children.
  pid_t cloudflared = testing::childProcesses(tunnel.pid()).at(0);
  tunnel.signal(SIGKILL);
  ASSERT_TRUE(tunnel.waitForExit(5s));
  EXPECT_TRUE(testing::waitUntilGone(cloudflared, 5s));
  ASSERT_TRUE(registration().has_value());
  EXPECT_FALSE(edge::registrationAlive(*registration()));
}

TEST_F(KestrelTunnelEdgeRegistrationTest, AnUnexpectedTokenExits1WithoutRegisteringOrStartingCloudflared) {
  bundle_.setKnobs({{"tunnel", {{"expected_token", "another-token"}}}});
  platform::ProcessExecution run = bundle_.run({"tunnel", "launch"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("rejected"), std::string::npos) << run.output;
  // The refusal must not print the stored token.
  EXPECT_EQ(run.output.find(kToken), std::string::npos);
  EXPECT_EQ(registration(), std::nullopt);
  // The call record also shows a cloudflared that was started and has already ended, which a look
  // at the running processes would miss.
  for (const auto& call : recordedCalls(bundle_.standinState())) EXPECT_NE(call["program"], "cloudflared");
}

TEST_F(KestrelTunnelEdgeRegistrationTest, WithoutAServerUrlNothingIsRegistered) {
  // The fixture's configuration without KESTREL_SERVER_URL, so there is no host to register.
  bundle_.writeConfiguration({{"KESTREL_PORT", "42372"}});
  auto& tunnel = startTunnel();
  ASSERT_TRUE(testing::eventually(
      [&] { return tunnel.log().find("Registered tunnel connection") != std::string::npos; }, 10s));
  // An absence can't be waited for. Once the connection is announced, these 200 ms give a wrong
  // registration time to appear.
  std::this_thread::sleep_for(200ms);
  // Looks at the folder rather than registration(), which would notice an entry for kHost alone.
  EXPECT_FALSE(std::filesystem::exists(edge::edgeFolder(bundle_.standinState()) / "tunnels"));
}

}  // namespace
}  // namespace tessel::standins
