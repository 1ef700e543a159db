/*
 * Tests the checks that decide whether a new build's hand-off and its services can be accepted.
 * The fixture installs a signed bundle, writes the journal's coordination files and fills a
 * matching hand-off; each test then spoils one part and compares the error text. Copies of sleep
 * and sh take the place of Core, Tunnel and cloudflared, so process ids and executable paths are
 * real although no service listens. The order of the checks matters, because a later error shows
 * that the earlier checks passed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateengine/tests/journal_fixture.h"
#include "internal/updateplatform/service_checks.h"
#include "internal/updateplatform/tests/error_text.h"
#include "internal/updateplatform/tests/signed_bundle.h"
#include "internal/updateplatform/tests/started_processes.h"
#include "standins/kestrel/component_store.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

using scripted::errorOf;

void writePrivate(const fs::path& path, const std::string& text) {
  // The stream creates the file with the permissions the umask allows, so the mode has to be set
  // afterwards. The temporary stream is closed at the end of this statement, before that happens.
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);
}

// A target build installed at its path, its frozen old services and its hand-off, in a
// temporary folder; the bundle's Core is a copy of sleep, so a started Core runs the installed
// helper without listening anywhere.
class HandoffChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary folders on macOS are often reached through a symbolic link. Resolving it first
    // lets paths built from root_ agree with the resolved paths reported for running processes.
    root_ = fs::canonical(folder_.path());
    bundle_ = root_ / "Tessel Test.app";
    // The commit of forty '2' is the one the hand-off below carries; forty '1' stands for the
    // source build in the service record.
    scripted::writeSignedBundle(bundle_, scripted::testIdentityInfo("1.4.10", std::string(40, '2')),
                                {"app.tessel.test"}, "/bin/sleep", {"kestrel"});
    journal_ = updateengine::fixture::productJournal();
    updateengine::MacOSPlan& plan = *journal_.macOS;
    plan.productNamespace = "app.tessel.test";
    plan.targetRuntimeVersion = "2.0.1";
    plan.targetAppPath = bundle_.string();
    plan.handoffPath = (root_ / "update-handoff.json").string();
    plan.serviceStatePath = (root_ / "update-services.json").string();
    plan.healthURL = "http://127.0.0.1:42999/healthz";
    // No old pids are given, so by default there is no earlier process to wait for.
    writePrivate(plan.serviceStatePath, base::Json{{"schema_version", 1},
                                                   {"product_namespace", "app.tessel.test"},
                                                   {"source_commit", std::string(40, '1')},
                                                   {"core_enabled", true}}
                                            .dump());
    // Registration is "enabled" but both pids are 0, so unless a test changes this hand-off,
    // verification ends with "no new service PID" once the earlier checks pass.
    handoff_ = {1, journal_.transactionID, "1.4.10", "enabled", "", "app.tessel.test", std::string(40, '2'), 0, 0};
    // The hand-off is passed to the check as a struct, so the content here is unimportant; the
    // file has to exist with private permissions.
    writePrivate(plan.handoffPath, "{}");
  }

  pid_t start(const fs::path& program, std::vector<std::string> arguments) {
    return started_.start(program.string(), std::move(arguments));
  }

  // Verifies as the target side; the source side is called directly by the one test that needs it.
  std::string verify(const MacOSHandoff& handoff) {
    return errorOf([&] { verifyTesselHandoff(ctx_, tools_, BuildSide::target, journal_, handoff, root_); });
  }

  base::SteadyClock clock_;
  context::Context ctx_{clock_};
  platform::ToolPaths tools_ = platform::buildToolPaths();
  tessel::testing::TemporaryFolder folder_;
  fs::path root_;
  fs::path bundle_;
  updateengine::Transaction journal_;
  MacOSHandoff handoff_;
  // Declared last and so destroyed first, while the temporary folder holding the started programs
  // still exists.
  scripted::StartedProcesses started_;
};

TEST_F(HandoffChecks, HandoffMustComeFromTheExpectedBuild) {
  // A Core awaiting approval may have no pid, so this hand-off passes with pid 0 and serves as the
  // good case for the variations below.
  handoff_.coreRegistration = "requires_approval";
  EXPECT_EQ(verify(handoff_), "");
  MacOSHandoff stale = handoff_;
  stale.sourceCommit = std::string(40, '1');
  EXPECT_EQ(verify(stale), "Tessel handoff is not bound to the expected product build");
  MacOSHandoff foreign = handoff_;
  foreign.productNamespace = "app.tessel";
  EXPECT_EQ(verify(foreign), "Tessel handoff is not bound to the expected product build");
  // The same hand-off fails for the source side, because it carries the target's commit.
  EXPECT_EQ(errorOf([&] { verifyTesselHandoff(ctx_, tools_, BuildSide::source, journal_, handoff_, root_); }),
            "Tessel handoff is not bound to the expected product build");
  ::chmod(journal_.macOS->handoffPath.c_str(), 0644);
  // Only the file's mode has changed since the accepted call above.
  EXPECT_EQ(verify(handoff_), "Tessel update coordination path is unsafe");
}

TEST_F(HandoffChecks, HealthEndpointIsCheckedBeforeAnyRequest) {
  // The last two URLs are valid, including the IPv6 loopback, and get as far as the missing pid.
  // Ports must be written out and lie in 1 to 65535, so 0 and 65536 are refused.
  const std::vector<std::pair<std::string, const char*>> cases{
      {"http://localhost:42999/healthz", "invalid Tessel local health endpoint"},
      {"http://10.0.0.1:42999/healthz", "invalid Tessel local health endpoint"},
      {"https://127.0.0.1:42999/healthz", "invalid Tessel local health endpoint"},
      {"http://127.0.0.1:42999/healthz?x=1", "invalid Tessel local health endpoint"},
      {"http://u@127.0.0.1:42999/healthz", "invalid Tessel local health endpoint"},
      {"http://127.0.0.1:42999/health", "invalid Tessel local health endpoint"},
      {"http://127.0.0.1/healthz", "invalid Tessel local health port"},
      {"http://127.0.0.1:0/healthz", "invalid Tessel local health port"},
      {"http://127.0.0.1:65536/healthz", "invalid Tessel local health port"},
      {"http://[::1]:42999/healthz", "Tessel handoff has no new service PID"},
      {"http://127.0.0.1:42999/healthz", "Tessel handoff has no new service PID"},
  };
  for (const auto& [url, error] : cases) {
    journal_.macOS->healthURL = url;
    EXPECT_EQ(verify(handoff_), error) << url;
  }
}

TEST_F(HandoffChecks, CoreMustRunTheInstalledHelperAndOwnItsPort) {
  // The copy has the same bytes as the installed helper, so its refusal shows that the path
  // decides, not the content.
  const fs::path trialCore = root_ / "trial-kestrel";
  fs::copy_file(bundle_ / "Contents/Helpers/kestrel", trialCore);
  handoff_.corePID = start(trialCore, {"30"});
  EXPECT_EQ(verify(handoff_), "Tessel service PID does not execute the installed helper");
  // Now the path is right and the check moves on to the port, which sleep never opens.
  handoff_.corePID = start(bundle_ / "Contents/Helpers/kestrel", {"30"});
  EXPECT_EQ(verify(handoff_), "Tessel new Core PID does not own its listener");
}

TEST_F(HandoffChecks, OldServicesMustBeFrozenAndGone) {
  // Any live process will do as the old Core, as the record refers to it by pid.
  const pid_t old = start("/bin/sleep", {"30"});
  writePrivate(journal_.macOS->serviceStatePath, base::Json{{"schema_version", 1},
                                                            {"product_namespace", "app.tessel.test"},
                                                            {"source_commit", std::string(40, '1')},
                                                            {"core_enabled", true},
                                                            {"old_core_pid", old}}
                                                     .dump());
  // The hand-off still has pid 0, so this message also shows that old services are checked before
  // the new pid is.
  EXPECT_EQ(verify(handoff_), "Tessel old service PID has not exited");
}

// The Tunnel's process runs the bundle's Core (a copy of sh here) and keeps children; the
// managed cloudflared is a copy of sleep installed into the component store.
class TunnelProcess : public HandoffChecks {
 protected:
  void SetUp() override {
    HandoffChecks::SetUp();
    // The base fixture has already put a bundle with a copy of sleep here, and the Tunnel needs a
    // shell that can start children.
    fs::remove_all(bundle_);
    scripted::writeSignedBundle(bundle_, scripted::testIdentityInfo("1.4.10", std::string(40, '2')),
                                {"app.tessel.test"}, "/bin/sh", {"kestrel"});
    standins::installCloudflaredComponent(root_, "/bin/sleep", "2026.1.0");
    cloudflared_ = (standins::cloudflaredComponentRoot(root_) / "versions/2026.1.0/cloudflared").string();
  }

  // Calls the Tunnel check alone, so these tests depend on neither the hand-off nor the service
  // record.
  std::string validate(pid_t tunnel) {
    return errorOf([&] { validateTesselTunnelProcess(ctx_, tools_, tunnel, bundle_.string(), root_); });
  }

  // A Tunnel whose shell starts `children` in the background, then blocks opening a pipe no
  // one writes to (so it stays without a child of its own when given none).
  pid_t tunnelWith(const std::string& children) {
    // A fresh number for each call keeps several Tunnels in one test from sharing a pipe.
    const fs::path fifo = root_ / ("fifo" + std::to_string(++fifos_));
    ::mkfifo(fifo.c_str(), 0600);
    // read is built into the shell, so the waiting happens in the Tunnel's own process and adds no
    // child.
    return start(bundle_ / "Contents/Helpers/kestrel", {"-c", children + " read x < '" + fifo.string() + "'"});
  }

  std::string cloudflared_;
  int fifos_ = 0;
};

TEST_F(TunnelProcess, AcceptsOneManagedChildOrNone) {
  // The trailing & leaves cloudflared running as a child while the shell goes on to block on its
  // pipe.
  EXPECT_EQ(validate(tunnelWith("'" + cloudflared_ + "' 30 &")), "");
  EXPECT_EQ(validate(tunnelWith("")), "");
}

TEST_F(TunnelProcess, RefusesExtraOrForeignChildren) {
  // Two children are refused even though both run the managed program.
  EXPECT_EQ(validate(tunnelWith("'" + cloudflared_ + "' 30 & '" + cloudflared_ + "' 30 &")),
            "Tessel Tunnel launcher children could not be verified");
  EXPECT_EQ(validate(tunnelWith("/bin/sleep 30 &")), "Tessel Tunnel child does not execute the installed helper");
  // Here the child is the right one but the parent is the system's sh. The final `true` keeps the
  // shell from replacing itself with cloudflared, which it may do for a last command.
  EXPECT_EQ(validate(start("/bin/sh", {"-c", "'" + cloudflared_ + "' 30; true"})),
            "Tessel service PID does not execute the installed helper");
}

TEST_F(TunnelProcess, NeedsAReadyComponent) {
  // With its executable deleted the component is no longer usable, and the Tunnel is refused even
  // without a child to compare.
  fs::remove(cloudflared_);
  EXPECT_TRUE(validate(tunnelWith("")).starts_with("cloudflared component is broken"));
}

}  // namespace
}  // namespace tessel::updateplatform
