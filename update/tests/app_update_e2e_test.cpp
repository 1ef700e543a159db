// Whole updates on a machine of their own: a test HOME with its own tessel-launchd, the stand-in
// Core, the hooked arbiter and a release-server over real TLS. The bundles' main program is the
// app's first step at every start (first_start_app_main.cpp), so the arbiter's launch of the
// new build runs the real first start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "base/async/manual_executor.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/test_certificates.h"
#include "bundle/bundle_assembler.h"
#include "config/agent_labels.h"
#include "config/product_identity.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/info_plist.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/platform-tools/disk_image.h"
#include "standins/release-server/testing/release_server_process.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"
#include "standins/testing/test_core_configuration.h"
#include "tessel_build_config.h"
#include "update/app_update.h"
#include "update/journal_binding.h"
#include "update/runtime_freeze.h"
#include "update/transaction_recovery.h"
#include "update/update_files.h"
#include "update/update_outcome.h"
#include "update/update_state_files.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standins::release::testing::ReleaseServerProcess;
using tessel::testing::LaunchdTestEnvironment;
using tessel::testing::readFile;
using tessel::testing::writeFile;

// Commits of 40 equal digits, easy to tell apart in names: kV2 gives the folder "volume-2" and the
// image "Tessel-Test-2222222-arm64.dmg".
const std::string kV1(40, '1');
const std::string kV2(40, '2');
const std::string kV3(40, '3');
// The test identity's fixed Core port.
constexpr int kCorePort = 42372;

// A property list without the key gives empty text, which equals none of the test commits.
std::string commitOf(const fs::path& bundle) {
  return base::stringMember(platform::readInfoPlist(bundle / "Contents" / "Info.plist"),
                            "TesselSourceCommit")
      .value_or("");
}

// No connection, a timeout and any status but 200 all read as false, so this can be polled while
// the Core is still starting. The short timeouts keep one poll from using up the caller's wait.
bool coreAnswers() {
  httplib::Client client("127.0.0.1", kCorePort);
  client.set_connection_timeout(2s);
  client.set_read_timeout(2s);
  auto response = client.Get("/healthz");
  return response && response->status == 200;
}

// Holds one complete installation per test: its home folder, the installed kV1 bundle, the Core's
// configuration, the release folder and the update settings. A test normally starts the installed
// app, publishes a build, applies it, and then polls the journal and the log of first starts,
// because the rest of the update happens in other processes.
class AppUpdateE2ETest : public ::testing::Test {
 protected:
  AppUpdateE2ETest()
      : home(canonicalHome()),
        paths{home, home / "Applications" / "Tessel Test.app", config::DesktopProductIdentity::test()},
        labels(config::AgentLabels::forNamespace(paths.productIdentity.productNamespace)) {
    assemble(paths.appBundle, kV1);
    standins::testing::writeCoreConfiguration(paths, kCorePort, std::string(64, 'e'));
    fs::create_directories(serverRoot);
    // The hooked arbiter's waits, shortened.
    standins::writeKnobs(launchd.standinStateFolder(), {{"kestrel-arbiter", {{"time_scale", 0.2}}}});
    settings = liveUpdateSettings(platform::Environment::live(paths.appBundle), nullptr);
    executor.setOutsideWorkTimeout(120s);
  }
  // Apps are stopped first, while the launchd environment that lists their processes still exists.
  // The server is there only if the test published something.
  ~AppUpdateE2ETest() override {
    quitApps();
    if (server) server->stop();
    launchd.tearDown();
  }

  // Links in the home path are resolved because programOf() compares paths with what /proc
  // reports, which has none. HOME is set to the same spelling, so child processes that inherit it
  // build equal paths.
  fs::path canonicalHome() {
    fs::path canonical = fs::canonical(launchd.home());
    ::setenv("HOME", canonical.c_str(), 1);
    return canonical;
  }

  // A test bundle of this build's version for `commit` at `destination`, whose main program is
  // the first start and whose arbiter is the hooked build.
  void assemble(const fs::path& destination, const std::string& commit,
                const std::optional<base::Json>& knobs = std::nullopt) const {
    bundle::BundleLayout layout;
    layout.destination = destination;
    layout.identity = config::DesktopProductIdentity::test();
    // Each bundle has the same version, so the commit is what tells an old build from a new one.
    layout.version = TESSEL_PROJECT_VERSION;
    layout.sourceCommit = commit;
    layout.serverOrigin = TESSEL_TEST_SERVER_ORIGIN;
    layout.mainExecutable = TESSEL_FIRST_START_APP;
    layout.helperReplacements["kestrel-arbiter"] = TESSEL_HOOKED_ARBITER_PROGRAM;
    layout.standinKnobs = knobs;
    bundle::assembleBundle(layout);
  }

  // Serves an image of the bundle of `commit` as the current release.
  void publish(const std::string& commit, const std::optional<base::Json>& knobs = std::nullopt) {
    // The volume folder becomes the content of the image, with the bundle at its top level.
    fs::path volume = home / ("volume-" + commit.substr(0, 1));
    assemble(volume / "Tessel Test.app", commit, knobs);
    std::string filename = "Tessel-Test-" + commit.substr(0, 7) + "-arm64.dmg";
    standins::packDiskImage(volume, serverRoot / filename);
    std::string bytes = readFile(serverRoot / filename);
    // Size and digest are taken from the packed file itself, so the artifact record agrees with
    // the bytes served.
    base::Json artifact = {{"filename", filename},
                           {"size", bytes.size()},
                           {"sha256", base::sha256Hex(bytes)}};
    writeFile(serverRoot / "release-artifact.json",
              base::Json{{"environment", "test"}, {"current", artifact}}.dump());
    // The server is started by the first call and kept; a later call just replaces the files in
    // its folder. The download session gets its certificate and address here, so a test must
    // publish before it applies an update.
    if (!server) {
      server.emplace(home, serverRoot, certificates, home / "release-server.log");
      settings.download.session = {certificates.caFile, server->connectTo()};
    }
  }

  // Starts the installed app as a user would, after an update that left only its services to
  // bring back: its first start registers and starts the Core agent.
  void startInstalledApp() {
    // The record is what makes the first start bring up the Core: coreEnabled asks for it, and
    // without old pids there is no earlier process to wait for. It names kV1, so the installed
    // bundle must be that build.
    writeUpdateServiceState({.schemaVersion = 1,
                             .coreEnabled = true,
                             .tunnelEnabled = false,
                             .productNamespace = paths.productIdentity.productNamespace,
                             .sourceCommit = kV1,
                             .updateLocked = true,
                             .oldCorePID = std::nullopt,
                             .oldTunnelPID = std::nullopt},
                            paths.updateServiceStateFile());
    openApp();
    ASSERT_TRUE(waitForFirstStart(kV1 + " true", 90s)) << firstStarts();
    // The freeze of a later update needs a Core that answers, so the helper waits for both the
    // process and its health reply.
    ASSERT_TRUE(LaunchdTestEnvironment::waitUntil([&] { return corePid() > 0 && coreAnswers(); }, 60s));
  }

  // Arguments after --args belong to the app, not to the open tool. The deadline is a point in
  // time, so it is computed right before the run.
  void openApp() {
    platform::ChildProcessRequest open;
    open.executable = platform::buildToolPaths().open;
    open.arguments = {"-g", "-n", paths.appBundle.string(), "--args", "--background"};
    open.deadline = std::chrono::steady_clock::now() + 30s;
    ASSERT_EQ(platform::runChildProcess(open).status, 0);
  }

  // What each first start ended with, one line each.
  std::string startsLog() const {
    // Before any start there is no log; empty text lets the waits poll on instead of failing on a
    // missing file.
    fs::path log = paths.applicationSupportDirectory() / "first-starts.log";
    return fs::exists(log) ? readFile(log) : "";
  }
  // The same, and every start's system log lines: for a failure's message.
  std::string firstStarts() const {
    fs::path diagnostics = home / "first-start-diagnostics.log";
    return startsLog() + "--- log:\n" + (fs::exists(diagnostics) ? readFile(diagnostics) : "");
  }
  // Whether a start logs `line` before `timeout`, among the starts logged after the first
  // `skipped` bytes of the log.
  bool waitForFirstStart(const std::string& line, std::chrono::milliseconds timeout,
                         std::size_t skipped = 0) const {
    // A line is a commit, a space and a result, as in kV1 + " true". The added line break makes
    // the result match to its end, and also keeps a half-written line from counting.
    return LaunchdTestEnvironment::waitUntil(
        [&] { return startsLog().find(line + "\n", skipped) != std::string::npos; }, timeout);
  }

  // Runs the whole apply task before returning. True does not mean that the new build is
  // installed: the transaction may still be just staged, so tests look at the journal afterwards.
  bool applyUpdate() {
    TesselUpdateProgressCallback ignore = [](TesselUpdateProgress) {};
    return base::runTask(executor, TesselAppUpdate::apply(paths, ignore, settings));
  }

  // A journal that is missing or cannot be read gives an empty value, which equals no state, so
  // waitForJournal() simply polls again.
  std::optional<DesktopUpdateTransactionState> journalState() const {
    try {
      return readTransactionJournal(paths).state;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  bool waitForJournal(DesktopUpdateTransactionState state, std::chrono::milliseconds timeout) const {
    return LaunchdTestEnvironment::waitUntil([&] { return journalState() == state; }, timeout);
  }

  // 0 stands for an agent without a process, which is why callers test for a pid above 0.
  pid_t corePid() { return launchd.printedPid(labels.core).value_or(0); }
  // A process that ended in the meantime gives an empty path rather than an exception, and so
  // matches no program.
  fs::path programOf(pid_t pid) const {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  }
  // Matches on the full path of the installed main program, which leaves out helpers such as the
  // Core and the arbiter, as well as copies of the app elsewhere.
  std::vector<pid_t> appProcesses() const {
    std::vector<pid_t> found;
    fs::path program = paths.appBundle / "Contents" / "MacOS" / paths.productIdentity.displayName;
    for (pid_t pid : launchd.processesOfThisHome()) {
      if (programOf(pid) == program) found.push_back(pid);
    }
    return found;
  }
  // Waits for each app to end, up to 15 seconds, before signalling the next, so that a following
  // openApp() is not counted together with the old process.
  void quitApps() {
    for (pid_t pid : appProcesses()) {
      ::kill(pid, SIGTERM);
      LaunchdTestEnvironment::waitUntil([&] { return launchd.isGone(pid); }, 15s);
    }
  }

  // The order of these members matters, as they are initialised from top to bottom: home comes
  // from launchd, paths from home, labels from paths, and the server folder and certificates from
  // home again.
  LaunchdTestEnvironment launchd;
  fs::path home;
  config::AppPaths paths;
  config::AgentLabels labels;
  fs::path serverRoot = home / "release-root";
  tessel::testing::TestCertificateFiles certificates = tessel::testing::makeTestCertificateFiles(
      home / "tls", standins::release::testing::releaseServerHosts());
  std::optional<ReleaseServerProcess> server;
  UpdateSettings settings;
  base::ManualExecutor executor;
};

TEST_F(AppUpdateE2ETest, AnUpdateIsCommittedByTheNewBuildsFirstStart) {
  startInstalledApp();
  publish(kV2);

  ASSERT_TRUE(applyUpdate());

  // Polled, since the commit happens in the new build's first start and not within apply().
  ASSERT_TRUE(waitForJournal(DesktopUpdateTransactionState::committed, 100s)) << firstStarts();
  ASSERT_TRUE(waitForFirstStart(kV2 + " true", 60s)) << firstStarts();
  DesktopUpdateTransactionEnvelope journal = readTransactionJournal(paths);
  EXPECT_EQ(commitOf(paths.appBundle), kV2);
  // The committed journal still names the trial app and the transaction, which is how the test
  // finds the places that must be empty by now.
  EXPECT_FALSE(fs::exists(*journal.macOS->trialAppPath));
  EXPECT_FALSE(fs::exists(DesktopUpdateTransactionRecovery::arbitersDirectory(paths) /
                          journal.transactionID));
  EXPECT_FALSE(fs::exists(paths.updateServiceStateFile()));
  ASSERT_TRUE(LaunchdTestEnvironment::waitUntil([&] { return corePid() > 0 && coreAnswers(); }, 30s));
  // Proves that the running Core comes from the installed bundle and not from the trial location
  // or an old copy.
  EXPECT_EQ(programOf(corePid()), paths.appBundle / "Contents" / "Helpers" / "kestrel");
  // One process means that the old app has quit and the new one was launched once.
  EXPECT_EQ(appProcesses().size(), 1u);

  config::TesselDeploymentMetadata installed = config::TesselDeploymentMetadata::parse(
      platform::readInfoPlist(paths.appBundle / "Contents" / "Info.plist"));
  // The finished journal is read against the record of the bundle now installed, with real file
  // checks, and must give a settled result.
  TesselUpdateOutcome outcome = TesselUpdateOutcome::parse(
      readFile(DesktopUpdateTransactionRecovery::journalPath(paths)), installed, paths.appBundle,
      [](const fs::path& path) { return fs::exists(path); });
  EXPECT_EQ(outcome.state, TesselUpdateOutcome::State::committed);
  EXPECT_FALSE(outcome.pendingAcceptance);

  // The next update's freeze finds nothing left of this one.
  std::unique_ptr<UpdateServices> services = settings.services(paths);
  // With reuse off, a leftover record would throw needsAttention, so success shows that it is
  // gone. The freeze also needs the new Core to report itself locked and idle; the commit comes
  // from the installed bundle, hence kV2.
  DesktopUpdateServiceState frozen = freezeIdleRuntime(*services, paths, false, settings);
  EXPECT_EQ(frozen.sourceCommit, kV2);
  // Lifts the lock again and removes the record, so the teardown does not start from a frozen
  // runtime.
  unfreezeAndRestore(frozen, *services, paths);
}

TEST_F(AppUpdateE2ETest, ABuildWhoseCoreReportsAnotherVersionIsRolledBack) {
  startInstalledApp();
  // The knob goes into the published bundle alone; the installed kV1 keeps a normal Core to return
  // to.
  publish(kV2, base::Json{{"health", {{"version", "0.0.1"}}}});
  // The start in startInstalledApp() already logged kV1 + " true". Without this offset the wait
  // below would find that old line at once and prove nothing about the start after the rollback.
  const std::size_t before = startsLog().size();

  ASSERT_TRUE(applyUpdate());

  ASSERT_TRUE(waitForJournal(DesktopUpdateTransactionState::rolledBack, 100s)) << firstStarts();
  ASSERT_TRUE(waitForFirstStart(kV1 + " true", 60s, before)) << firstStarts();
  EXPECT_EQ(commitOf(paths.appBundle), kV1);
  // The handoff must name the build that was brought back, not the one that failed.
  EXPECT_EQ(decodeUpdateHandoff(readFile(handoffFile(paths))).sourceCommit, kV1);
  EXPECT_FALSE(fs::exists(paths.updateServiceStateFile()));
  ASSERT_TRUE(LaunchdTestEnvironment::waitUntil([&] { return corePid() > 0 && coreAnswers(); }, 30s));
  EXPECT_EQ(programOf(corePid()), paths.appBundle / "Contents" / "Helpers" / "kestrel");
  EXPECT_EQ(appProcesses().size(), 1u);

  config::TesselDeploymentMetadata installed = config::TesselDeploymentMetadata::parse(
      platform::readInfoPlist(paths.appBundle / "Contents" / "Info.plist"));
  TesselUpdateOutcome outcome = TesselUpdateOutcome::parse(
      readFile(DesktopUpdateTransactionRecovery::journalPath(paths)), installed, paths.appBundle,
      [](const fs::path& path) { return fs::exists(path); });
  EXPECT_EQ(outcome.state, TesselUpdateOutcome::State::rolledBack);
}

// The installed Core stages the transaction but starts no arbiter, as if the machine had gone
// down right after; the app's next start recovers it through the transaction's arbiter copy.
const base::Json kNoArbiterStart = {{"verbs", {{"tessel-update --staged-app", {{"start_arbiter", false}}}}}};

TEST_F(AppUpdateE2ETest, AnInterruptedTransactionIsRecoveredAtTheNextStart) {
  // Replaces the bundle from the constructor, and does so before the app starts, so that the Core
  // launched from it already has the knob.
  assemble(paths.appBundle, kV1, kNoArbiterStart);
  startInstalledApp();
  publish(kV2);
  ASSERT_TRUE(applyUpdate());
  // No wait is needed: without an arbiter nothing moves the transaction on after apply() returns.
  ASSERT_EQ(journalState(), DesktopUpdateTransactionState::staged);

  // The running app has had its first step already; only a new start looks at the staged
  // transaction. Quitting first also keeps the final count at one process.
  quitApps();
  openApp();

  ASSERT_TRUE(waitForJournal(DesktopUpdateTransactionState::committed, 100s)) << firstStarts();
  // The line names kV2 although kV1 was opened, so the recovery went on to launch the new build.
  ASSERT_TRUE(waitForFirstStart(kV2 + " true", 60s)) << firstStarts();
  EXPECT_EQ(commitOf(paths.appBundle), kV2);
  EXPECT_FALSE(fs::exists(paths.updateServiceStateFile()));
  EXPECT_EQ(appProcesses().size(), 1u);
}

TEST_F(AppUpdateE2ETest, AnAlteredArbiterCopyBlocksTheStartAndChangesNothing) {
  assemble(paths.appBundle, kV1, kNoArbiterStart);
  startInstalledApp();
  publish(kV2);
  ASSERT_TRUE(applyUpdate());
  DesktopUpdateTransactionEnvelope journal = readTransactionJournal(paths);
  {
    // One appended byte is enough to change the file's digest. The block closes the stream, so the
    // byte is on disk before the app starts.
    std::ofstream copy(journal.macOS->sourceArbiterPath, std::ios::app | std::ios::binary);
    copy << 'x';
  }
  quitApps();
  // Both files are read after the app has quit, so a later difference can only come from the start
  // under test.
  std::string journalBefore = readFile(DesktopUpdateTransactionRecovery::journalPath(paths));
  std::string recordBefore = readFile(paths.updateServiceStateFile());
  auto codesignRuns = [&] {
    std::size_t runs = 0;
    for (const base::Json& call : standins::recordedCalls(launchd.standinStateFolder())) {
      if (call.value("program", "") == "codesign") ++runs;
    }
    return runs;
  };
  // Earlier steps may have run codesign themselves, so the test compares with this count and not
  // with zero.
  std::size_t codesignBefore = codesignRuns();

  openApp();

  ASSERT_TRUE(waitForFirstStart(kV1 + " needsAttention", 60s)) << firstStarts();
  // An unchanged count shows that the start refused the altered copy before it got as far as a
  // signature check.
  EXPECT_EQ(codesignRuns(), codesignBefore);
  EXPECT_EQ(readFile(DesktopUpdateTransactionRecovery::journalPath(paths)), journalBefore);
  EXPECT_EQ(readFile(paths.updateServiceStateFile()), recordBefore);
  EXPECT_EQ(commitOf(paths.appBundle), kV1);
  // The trial app is still in place, so the refused start neither completed the transaction nor
  // cleaned it up.
  EXPECT_TRUE(fs::exists(*journal.macOS->trialAppPath));
}

}  // namespace
}  // namespace tessel::update
