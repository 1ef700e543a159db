// The cloudflared stand-in as the Tunnel runs it: a real process, stopped by SIGTERM or by its
// parent's death.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/temporary_folder.h"
#include "config/quick_tunnel_host.h"
#include "platform/file_descriptor.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/standin_process.h"
#include "tessel_build_config.h"

namespace tessel::standins {
namespace {

using namespace std::chrono_literals;
using testing::StandinProcess;

class CloudflaredProcessTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so folder_ already exists when state() asks for its
  // path.
  CloudflaredProcessTest() { recordCallsIn(state()); }
  std::filesystem::path executable() const { return std::filesystem::path(TESSEL_STANDIN_BIN_DIR) / "cloudflared"; }
  std::filesystem::path home() const { return folder_.path(); }
  std::filesystem::path state() const { return home() / ".tessel-standins"; }
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}};
  }
  // The returned reference stays valid when a later start grows the vector, because the vector
  // holds pointers and not the processes themselves.
  StandinProcess& start(const std::vector<std::string>& arguments, std::map<std::string, std::string> extra = {}) {
    auto variables = environment();
    // insert keeps existing keys, so `extra` can add variables but cannot replace HOME or PATH.
    variables.insert(extra.begin(), extra.end());
    // The count before the push numbers the logs: cloudflared-0.log, then cloudflared-1.log, so a
    // test with two processes reads each one's output apart.
    started_.push_back(std::make_unique<StandinProcess>(executable(), arguments, variables,
                                                        home() / ("cloudflared-" + std::to_string(started_.size()) + ".log")));
    return *started_.back();
  }

  // Stops by pid whatever a test left running and checks it gone.
  void TearDown() override {
    // Tests may already have stopped a process or seen it exit, so stop() has to bear being called
    // again here.
    for (auto& process : started_) {
      process->stop();
      EXPECT_FALSE(testing::processAlive(process->pid()));
    }
  }
  static bool says(const StandinProcess& process, std::string_view text) {
    return testing::eventually([&] { return process.log().find(text) != std::string::npos; }, 10s);
  }

  // Declared before started_ and therefore destroyed after it: the folder with the logs and knobs
  // outlasts the process objects.
  tessel::testing::TemporaryFolder folder_;
  std::vector<std::unique_ptr<StandinProcess>> started_;
};

TEST_F(CloudflaredProcessTest, QuickTunnelAnnouncesAnAddressAndStaysUntilSigterm) {
  auto& process = start({"tunnel", "--no-autoupdate", "--url", "http://127.0.0.1:42372"});
  // The space matters: it matches the padded address line of the banner, while the earlier
  // "Requesting new quick Tunnel" line has dots after the host name.
  ASSERT_TRUE(says(process, std::string(config::kQuickTunnelHostSuffix) + " ")) << process.log();
  EXPECT_NE(process.log().find("INF |  https://standin-"), std::string::npos);
  EXPECT_EQ(process.waitForExit(300ms), std::nullopt) << "it must stay up";

  int status = process.stop();
  // A normal exit with 0 shows that the signal was received and handled; SIGTERM's default action
  // would have ended the process by signal, and WIFEXITED would be false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(testing::processAlive(process.pid()));
  auto calls = recordedCalls(state());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["program"], "cloudflared");
  // The recorded words leave out the program name: 0 is "tunnel", 1 "--no-autoupdate", 2 "--url"
  // and 3 the target.
  EXPECT_EQ(calls[0]["argv"][3], "http://127.0.0.1:42372");
}

TEST_F(CloudflaredProcessTest, KnobsChooseTheAddressAndCanIgnoreSigterm) {
  writeKnobs(state(), {{"cloudflared", {{"quick_url", "https://chosen.trycloudflare.com"}, {"ignore_sigterm", true}}}});
  auto& process = start({"tunnel", "--url", "http://127.0.0.1:1"});
  ASSERT_TRUE(says(process, "https://chosen.trycloudflare.com")) << process.log();

  process.signal(SIGTERM);
  ASSERT_TRUE(says(process, "ignoring termination signal"));
  EXPECT_EQ(process.waitForExit(300ms), std::nullopt);
  // The knob is read anew at each termination signal, so changing the file lets the running
  // process obey the next one.
  writeKnobs(state(), {{"cloudflared", {{"ignore_sigterm", false}}}});
  int status = process.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(CloudflaredProcessTest, AShutdownKnobMakesItTakeItsTimeAfterSigterm) {
  // Has to be written before the start, because main looks for this knob first to decide whether
  // the process is tied to its parent's life.
  writeKnobs(state(), {{"cloudflared", {{"shutdown_ms", 1500}}}});
  auto& process = start({"tunnel", "--url", "http://127.0.0.1:1"});
  ASSERT_TRUE(says(process, "trycloudflare.com")) << process.log();

  // Taken before the signal is sent, so the measured time contains the whole 1500 ms sleep.
  const auto signalled = std::chrono::steady_clock::now();
  process.signal(SIGTERM);
  // This line is printed just before the sleep, so waiting for it places the second signal after
  // the first was taken. Being blocked, the second stays pending and does not interrupt the sleep.
  ASSERT_TRUE(says(process, "graceful shutdown"));
  // A second signal, as launchd's to the whole process group, does not hurry it.
  process.signal(SIGTERM);
  auto status = process.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, 1500ms);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(CloudflaredProcessTest, ExitsOnItsOwnWhenTheKnobSaysSo) {
  writeKnobs(state(), {{"cloudflared", {{"exit_after_ms", 100}, {"exit_status", 3}}}});
  // The token is needed to reach the knob: without one a named tunnel exits with 1 before it
  // starts serving. Status 3 also differs from the knob's default of 1.
  auto& process = start({"tunnel", "run"}, {{"TUNNEL_TOKEN", "token-abc"}});
  auto status = process.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;
}

TEST_F(CloudflaredProcessTest, NamedTunnelTakesItsTokenFromTheEnvironmentAndNeverShowsIt) {
  const std::string token = "eyJhIjoiNmY0ZDFlIiwidCI6ImFiYyJ9-never-logged";
  auto& process = start({"tunnel", "--no-autoupdate", "run"}, {{"TUNNEL_TOKEN", token}});
  ASSERT_TRUE(says(process, "Registered tunnel connection")) << process.log();
  process.stop();
  EXPECT_EQ(process.log().find(token), std::string::npos);
  auto calls = recordedCalls(state());
  // Counted before the second start below, which is recorded as well, since main records the call
  // before it looks for the token.
  ASSERT_EQ(calls.size(), 1u);
  // Searches the whole record as text, so the token would be found in whichever member it stood.
  EXPECT_EQ(base::writeJson(calls[0]).find(token), std::string::npos);

  auto& without = start({"tunnel", "run"});
  auto status = without.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

TEST_F(CloudflaredProcessTest, RefusesUnknownCommandLinesWithUsageAndRecordsNothing) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"tunnel", "run", "--token", "secret-token"}, {"service", "install"}}) {
    auto& process = start(arguments);
    auto status = process.waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64) << *status;
    EXPECT_NE(process.log().find("usage: cloudflared"), std::string::npos);
  }
  // main returns 64 before it records the call, so the words of a refused line, here a token, do
  // not reach the record.
  EXPECT_TRUE(recordedCalls(state()).empty());
}

TEST_F(CloudflaredProcessTest, VersionIsPrinted) {
  auto& process = start({"--version"});
  ASSERT_TRUE(process.waitForExit(10s));
  // rfind from position 0 can match only at the start, so nothing may precede the version text in
  // the log.
  EXPECT_EQ(process.log().rfind("cloudflared version ", 0), 0u) << process.log();
}

// The parent is an intermediate process made here; when it is killed, cloudflared must follow.
// This test process becomes a subreaper so the orphan is reparented to it and can be reaped.
TEST_F(CloudflaredProcessTest, DiesWithItsParentEvenWhenIgnoringSigterm) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // With SIGTERM ignored, only the kernel's SIGKILL on the parent's death can end the process in
  // this test.
  writeKnobs(state(), {{"cloudflared", {{"ignore_sigterm", true}}}});
  int ends[2];
  // Close-on-exec keeps cloudflared from inheriting the pipe. Once this process has closed its own
  // write end, the intermediate holds the last one, and its early death ends the read below
  // instead of blocking it.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  platform::FileDescriptor readEnd(ends[0]);
  platform::FileDescriptor writeEnd(ends[1]);
  pid_t intermediate = ::fork();
  ASSERT_GE(intermediate, 0);
  if (intermediate == 0) {
    // Launched from the intermediate and not through start(), so TearDown does not know this
    // process and the test must reap it itself. The endless pause keeps the forked copy from
    // running the rest of the test.
    StandinProcess cloudflared(executable(), {"tunnel", "--url", "http://127.0.0.1:1"}, environment(),
                               home() / "cloudflared.log");
    pid_t pid = cloudflared.pid();
    (void)!::write(writeEnd.get(), &pid, sizeof pid);
    while (true) ::pause();
  }
  writeEnd.reset();
  pid_t cloudflared = 0;
  ASSERT_EQ(::read(readEnd.get(), &cloudflared, sizeof cloudflared), static_cast<ssize_t>(sizeof cloudflared));
  // A recorded call means that main is past its request for the parent-death signal, so the kill
  // below tests that signal and not a race at startup.
  ASSERT_TRUE(testing::eventually(
      [&] { return !recordedCalls(state()).empty(); }, 10s));

  ::kill(intermediate, SIGKILL);
  ASSERT_EQ(::waitpid(intermediate, nullptr, 0), intermediate);
  bool gone = testing::waitUntilGone(cloudflared, 10s);
  // A survivor is killed first, or the waitpid below would block; the verdict is kept in `gone`
  // and checked after the cleanup.
  if (!gone) ::kill(cloudflared, SIGKILL);
  ::waitpid(cloudflared, nullptr, 0);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(testing::processAlive(cloudflared));
}

}  // namespace
}  // namespace tessel::standins
