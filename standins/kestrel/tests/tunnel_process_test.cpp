// "kestrel tunnel launch" as launchd runs it: the component store's cloudflared as its only
// child, both stopped by SIGTERM and checked gone by pid.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "base/url.h"
#include "config/quick_tunnel_host.h"
#include "config/service/tunnel_token_store.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/component_store.h"
#include "standins/kestrel/file_bytes.h"
#include "standins/kestrel/testing/core_test_bundle.h"

namespace tessel::standins {
namespace {

using namespace std::chrono_literals;
using testing::CoreTestBundle;
using testing::StandinProcess;

// A process ended by a signal fails this for whatever code is asked, since WIFEXITED is false for
// it.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Tests install the component and write the environment and knobs before they start the Tunnel.
// startTunnel() and onlyChild() note the processes in started_ and seenChildren_, and TearDown()
// works through both lists, so a test that fails halfway leaves none of the noted ones running.
class KestrelTunnelProcessTest : public ::testing::Test {
 protected:
  KestrelTunnelProcessTest() : bundle_(CoreTestBundle::create(folder_.path())) {
    // Orphans of a killed Tunnel come back to this process, so they can be reaped and counted.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  std::filesystem::path privateFolder() const { return bundle_.paths().applicationSupportDirectory(); }
  std::filesystem::path addressFile() const { return bundle_.paths().quickTunnelURLFile(); }

  // A failed ASSERT leaves just this helper, not the calling test, which goes on without the
  // component.
  void installComponent() {
    platform::ProcessExecution install =
        bundle_.run({"component", "install", "cloudflared", "--runtime-root", privateFolder().string(), "--json"});
    ASSERT_EQ(install.status, 0) << install.output;
  }

  // The list holds pointers, so references handed out earlier stay valid when it grows.
  StandinProcess& startTunnel() {
    started_.push_back(bundle_.start({"tunnel", "launch"}, "tunnel.log"));
    return *started_.back();
  }

  // Stops by pid every Tunnel a test started and checks it gone, with every cloudflared seen.
  void TearDown() override {
    // Tunnels go before their children, so a cloudflared that ends with its Tunnel has the chance
    // to do so. stop() is also called here on Tunnels a test has already stopped or seen end.
    for (auto& tunnel : started_) {
      tunnel->stop();
      EXPECT_FALSE(testing::processAlive(tunnel->pid()));
    }
    for (pid_t child : seenChildren_) {
      // The verdict is kept before the kill: a straggler is cleaned up but still fails the test
      // below.
      bool gone = testing::waitUntilGone(child, 5s);
      if (!gone) ::kill(child, SIGKILL);
      reap(child);
      EXPECT_TRUE(gone) << child;
    }
  }

  // The one child of the Tunnel, once it has exec'd cloudflared.
  pid_t onlyChild(const StandinProcess& tunnel) {
    // Needs an installed component, because the path of its executable is dereferenced unchecked.
    std::filesystem::path store = *cloudflaredComponentStatus(privateFolder()).executable;
    pid_t found = -1;
    // The result of the wait is not used: after 10 s without a match `found` is still -1, which
    // callers rule out with ASSERT_GT(..., 0).
    testing::eventually(
        [&] {
          auto children = testing::childProcesses(tunnel.pid());
          std::error_code error;
          if (children.size() != 1) return false;
          // Between fork and exec the child's exe link still names the Tunnel's own program, so a
          // child count of one is not enough. The error overload yields an empty path instead of
          // throwing if the child ends in between.
          if (std::filesystem::read_symlink("/proc/" + std::to_string(children[0]) + "/exe", error) != store) {
            return false;
          }
          found = children[0];
          seenChildren_.push_back(found);
          return true;
        },
        10s);
    return found;
  }

  // WNOHANG keeps this from blocking on a process that still runs. For a pid that is not this
  // process's child waitpid simply fails, and the result is ignored.
  static void reap(pid_t pid) { ::waitpid(pid, nullptr, WNOHANG); }

  tessel::testing::TemporaryFolder folder_;
  CoreTestBundle bundle_;
  std::vector<std::unique_ptr<StandinProcess>> started_;
  std::vector<pid_t> seenChildren_;
};

TEST_F(KestrelTunnelProcessTest, QuickTunnelRunsTheStoresCloudflaredAndRecordsItsAddress) {
  installComponent();
  bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "quick"}, {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:42372"}});
  // A leftover from an earlier run: the Tunnel has to remove it before a new address is known, or
  // readers would take the stale one for current.
  std::ofstream(addressFile()) << "https://stale.trycloudflare.com\n";
  // Holds the new address back for 500 ms, so that the poll below has a window in which the file
  // is gone.
  writeKnobs(bundle_.standinState(), {{"cloudflared", {{"url_delay_ms", 500}}}});

  auto& tunnel = startTunnel();
  ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(addressFile()); }, 5s));
  pid_t cloudflared = onlyChild(tunnel);
  ASSERT_GT(cloudflared, 0) << tunnel.log();
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(addressFile()); }, 10s)) << tunnel.log();

  std::string text = readFileBytes(addressFile());
  ASSERT_TRUE(text.ends_with("\n"));
  auto url = base::parseUrl(text.substr(0, text.size() - 1));
  ASSERT_TRUE(url) << text;
  EXPECT_EQ(url->scheme, "https");
  EXPECT_TRUE(url->host.ends_with(config::kQuickTunnelHostSuffix)) << text;
  EXPECT_NE(text, "https://stale.trycloudflare.com\n");
  // Compares the whole mode, so extra bits for group or others fail as well as missing ones.
  EXPECT_EQ(std::filesystem::status(addressFile()).permissions(), std::filesystem::perms(0600));

  auto calls = recordedCalls(bundle_.standinState());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back()["program"], "cloudflared");
  EXPECT_EQ(calls.back()["argv"],
            base::parseJson(R"(["tunnel","--no-autoupdate","--url","http:\/\/127.0.0.1:42372"])"));

  int status = tunnel.stop();
  EXPECT_TRUE(exitedWith(status, 0)) << status << "\n" << tunnel.log();
  EXPECT_FALSE(testing::processAlive(tunnel.pid()));
  EXPECT_TRUE(testing::waitUntilGone(cloudflared, 5s));
}

TEST_F(KestrelTunnelProcessTest, AKilledTunnelTakesCloudflaredWithIt) {
  installComponent();
  bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "quick"}, {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:1"}});
  // With SIGTERM ignored by cloudflared and SIGKILL leaving the Tunnel no time to act, the child's
  // end can't come from a termination request the Tunnel passes on.
  writeKnobs(bundle_.standinState(), {{"cloudflared", {{"ignore_sigterm", true}}}});
  auto& tunnel = startTunnel();
  pid_t cloudflared = onlyChild(tunnel);
  ASSERT_GT(cloudflared, 0) << tunnel.log();

  tunnel.signal(SIGKILL);
  ASSERT_TRUE(tunnel.waitForExit(5s));
  EXPECT_TRUE(testing::waitUntilGone(cloudflared, 5s));
}

TEST_F(KestrelTunnelProcessTest, NamedTunnelHandsTheTokenOverInTheEnvironmentOnly) {
  installComponent();
  const std::string token = "eyIdEzgtYEJ8BgKqAjZjHpVlXvGiFc6-nxpml-mbrchv";
  config::TunnelTokenStore{bundle_.paths()}.persist(token);
  bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "named"}});
  auto& tunnel = startTunnel();
  pid_t cloudflared = onlyChild(tunnel);
  ASSERT_GT(cloudflared, 0) << tunnel.log();
  ASSERT_TRUE(testing::eventually(
      [&] { return tunnel.log().find("Registered tunnel connection") != std::string::npos; }, 10s));

  std::string environment = readFileBytes("/proc/" + std::to_string(cloudflared) + "/environ");
  // Entries in environ end in a NUL byte. Searching for it too makes the whole value match, not
  // just its beginning.
  EXPECT_NE(environment.find("TUNNEL_TOKEN=" + token + '\0'), std::string::npos);
  // On Linux other users can by default read a process's command line but not its environment, so
  // the token must stay out of the arguments.
  std::string commandLine = readFileBytes("/proc/" + std::to_string(cloudflared) + "/cmdline");
  EXPECT_EQ(commandLine.find(token), std::string::npos);

  EXPECT_TRUE(exitedWith(tunnel.stop(), 0));
  EXPECT_TRUE(testing::waitUntilGone(cloudflared, 5s));
  // Searched after the stop, so that what is logged during shutdown is covered too.
  EXPECT_EQ(tunnel.log().find(token), std::string::npos);
  EXPECT_EQ(readFileBytes(bundle_.standinState() / "calls.jsonl").find(token), std::string::npos);
}

TEST_F(KestrelTunnelProcessTest, CloudflaredEndingEndsTheTunnel) {
  installComponent();
  bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "quick"}, {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:1"}});
  // cloudflared ends by itself after 300 ms. The Tunnel must not outlive it and exits with 1,
  // although nobody signalled it.
  writeKnobs(bundle_.standinState(), {{"cloudflared", {{"exit_after_ms", 300}}}});
  auto& tunnel = startTunnel();
  auto status = tunnel.waitForExit(10s);
  ASSERT_TRUE(status) << tunnel.log();
  EXPECT_TRUE(exitedWith(*status, 1)) << *status;
  EXPECT_NE(tunnel.log().find("cloudflared ended"), std::string::npos);
}

TEST_F(KestrelTunnelProcessTest, AnAbandonedCloudflaredShutsDownAfterTheTunnelHasEnded) {
  installComponent();
  bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "quick"}, {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:1"}});
  bundle_.setKnobs({{"tunnel", {{"abandon_child", true}}}});
  // Long enough that the Tunnel's exit comes well inside it, even in a slow sanitizer build.
  writeKnobs(bundle_.standinState(), {{"cloudflared", {{"shutdown_ms", 4000}}}});
  auto& tunnel = startTunnel();
  pid_t cloudflared = onlyChild(tunnel);
  ASSERT_GT(cloudflared, 0) << tunnel.log();
  // Its address is out once it is past its start, where a termination signal would still kill it.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(addressFile()); }, 10s)) << tunnel.log();

  tunnel.signal(SIGTERM);
  // The times fit together: the Tunnel has 2 s to end, cloudflared takes 4 s to shut down. That
  // leaves about 2 s in which the child is still alive for the check below, and the last wait of
  // 10 s covers the rest.
  auto status = tunnel.waitForExit(2s);
  ASSERT_TRUE(status) << tunnel.log();
  EXPECT_TRUE(exitedWith(*status, 0)) << *status;
  EXPECT_TRUE(testing::processAlive(cloudflared));
  EXPECT_TRUE(testing::waitUntilGone(cloudflared, 10s));
}

TEST_F(KestrelTunnelProcessTest, AnIgnoredSigtermKeepsBothUntilKilled) {
  installComponent();
  bundle_.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "quick"}, {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:1"}});
  bundle_.setKnobs({{"verbs", {{"tunnel launch", {{"ignore_sigterm", true}}}}}});
  auto& tunnel = startTunnel();
  pid_t cloudflared = onlyChild(tunnel);
  ASSERT_GT(cloudflared, 0) << tunnel.log();
  tunnel.signal(SIGTERM);
  // The log line proves that the signal has arrived; without this wait the child could be found
  // alive merely because nothing had happened yet.
  ASSERT_TRUE(testing::eventually([&] { return tunnel.log().find("ignoring signal") != std::string::npos; }, 5s));
  EXPECT_TRUE(testing::processAlive(cloudflared));

  // The ignored termination gets 200 ms before SIGKILL follows, which the status then shows.
  int status = tunnel.stop(200ms);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(testing::waitUntilGone(cloudflared, 5s));
}

TEST_F(KestrelTunnelProcessTest, RefusesWhatRunsNoTunnel) {
  struct Case {
    const char* name;
    bool install;
    std::map<std::string, std::string> tunnelEnvironment;
    int status;
    const char* message;
  };
  // Status 78 goes with a tunnel environment that describes no runnable tunnel, 1 with a usable
  // one whose token or component is absent.
  const Case cases[] = {
      {"local mode", true, {{"KESTREL_TUNNEL_MODE", "none"}}, 78, "runs no tunnel"},
      {"no file", true, {}, 78, "runs no tunnel"},
      {"quick without target", true, {{"KESTREL_TUNNEL_MODE", "quick"}}, 78, "without KESTREL_TUNNEL_TARGET"},
      {"named without token", true, {{"KESTREL_TUNNEL_MODE", "named"}}, 1, "without a tunnel token"},
      {"not installed", false, {{"KESTREL_TUNNEL_MODE", "quick"}, {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:1"}}, 1,
       "cloudflared component is not_installed"},
  };
  for (const auto& [name, install, tunnelEnvironment, status, message] : cases) {
    // Cases share one bundle. "not installed" runs after four cases that installed the component,
    // so it would find theirs without this.
    std::filesystem::remove_all(privateFolder());
    if (install) installComponent();
    // An empty map stands for no file at all, not for an empty one.
    if (!tunnelEnvironment.empty()) bundle_.writeTunnelEnvironment(tunnelEnvironment);
    platform::ProcessExecution run = bundle_.run({"tunnel", "launch"});
    EXPECT_EQ(run.status, status) << name << ": " << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << name << ": " << run.output;
  }
}

}  // namespace
}  // namespace tessel::standins
