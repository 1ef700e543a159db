// The driver against the stand-in app and the stand-in Core, on a HOME of its own with its own
// tessel-launchd: real bundles, real `open`, real launchd jobs, ps and lsof.
#include "internal/updateplatform/darwin_driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/json.h"
#include "bundle/bundle_assembler.h"
#include "config/agent_labels.h"
#include "internal/updateengine/store.h"
#include "internal/updateplatform/app_metadata.h"
#include "internal/updateplatform/app_processes.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/private_paths.h"
#include "internal/updateplatform/process_table.h"
#include "platform/atomic_file.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/core_test_bundle.h"
#include "standins/testing/live_service_world.h"
#include "standins/testing/test_bundle.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

// The trial bundle's name and the arbiter's folder both contain this id, so the journal, trial_
// and the arbiter path have to agree on it.
constexpr const char* kID = "0123456789abcdef0123456789abcdef";
constexpr const char* kSourceVersion = "1.4.2";
constexpr const char* kTargetVersion = "1.5.0";
// Forty repeated letters have the length of a Git commit id. The letters must match those passed
// to assemble ('a' for the source, 'b' for the target), because the tests compare commitAt with
// these strings.
const std::string kSourceCommit(40, 'a');
const std::string kTargetCommit(40, 'b');

// Which services were in use before the update.
struct Use {
  // An empty `{}` therefore means app and Core in use without a Tunnel, and `{.tunnel = true}`
  // means all three.
  bool app = true;
  bool core = true;
  bool tunnel = false;
};

// Each test starts with the source build installed at bundle_; stage then adds the target build
// and the records the driver reads. The bases are constructed before the members below, so the
// member initializers may already use identity_ and bundle_.
class DarwinDriverTest : public ::testing::Test, protected standins::testing::LiveServiceWorld {
 protected:
  DarwinDriverTest() { assemble(bundle_, 'a', kSourceVersion, Json::object()); }

  // Assembles a test bundle running the stand-in app, with `knobs` as its standin.json.
  void assemble(const fs::path& at, char commitLetter, const std::string& version, const Json& knobs) {
    auto layout = standins::testing::testBundleLayout(at, commitLetter);
    layout.version = version;
    layout.mainExecutable = fs::path(TESSEL_STANDIN_BIN_DIR) / "tessel-app";
    layout.standinKnobs = knobs;
    bundle::assembleBundle(layout);
  }

  // Puts the target build with `knobs` in the trial slot and writes the freeze record and the
  // staged journal of a transaction that found `use`.
  updateengine::Transaction stage(const Json& knobs, Use use) {
    // Assembled as an app of its own, then moved into the slot, as the staging copies it.
    const fs::path assembled = environment_.home() / "staging" / "Tessel Test.app";
    // The letter 'b' gives this build kTargetCommit, by which the tests later recognise it in
    // either slot.
    assemble(assembled, 'b', kTargetVersion, knobs);
    // A rename cannot replace a folder that has content, so trial_ must not hold a bundle yet when
    // stage runs.
    fs::rename(assembled, trial_);
    if (use.tunnel) prepareTunnel();
    // Both old pids are zero, so the record names no earlier process that would still have to
    // exit. The enabled flags repeat what the plan says about Core and Tunnel.
    writePrivate(root_ / "update-services.json",
                 Json{{"schema_version", 1}, {"product_namespace", identity_.productNamespace},
                      {"source_commit", kSourceCommit}, {"update_locked", true}, {"old_core_pid", 0},
                      {"old_tunnel_pid", 0}, {"core_enabled", use.core}, {"tunnel_enabled", use.tunnel}}
                         .dump(2));
    // The journal stands at the point just before PrepareTrial: the bundles are in their slots,
    // but nothing has been swapped.
    updateengine::Transaction journal;
    journal.schemaVersion = 1;
    journal.transactionID = kID;
    journal.platform = "darwin";
    journal.sourceVersion = kSourceVersion;
    journal.targetVersion = kTargetVersion;
    journal.state = "staged";
    journal.phase = "stage";
    journal.startedAt = updateengine::nowUTC();
    auto& plan = journal.macOS.emplace();
    // No file is created at this path here. The test of the recovery call puts a program there
    // itself.
    plan.sourceArbiterPath = (root_ / "update" / "arbiters" / kID / "kestrel-arbiter").string();
    plan.targetAppPath = bundle_.string();
    plan.trialAppPath = trial_.string();
    plan.handoffPath = (root_ / "update-handoff.json").string();
    plan.resultPath = (root_ / "update-result.json").string();
    plan.serviceStatePath = (root_ / "update-services.json").string();
    // The Tunnel's target in prepareTunnel uses the same port, so both point at one Core.
    plan.healthURL = "http://127.0.0.1:" + std::to_string(port_) + "/healthz";
    plan.appWasRunning = use.app;
    plan.coreWasEnabled = use.core;
    plan.tunnelEnabled = use.tunnel;
    plan.productNamespace = identity_.productNamespace;
    plan.sourceCommit = kSourceCommit;
    plan.targetCommit = kTargetCommit;
    plan.sourceRuntimeVersion = kSourceVersion;
    plan.targetRuntimeVersion = kTargetVersion;
    plan.sourceArbiterSHA256 = std::string(64, 'c');
    // The journal goes to the store under root_ as well as to the caller, because the tests pass
    // their copy straight to the driver's methods.
    updateengine::NewStore(root_.string()).WriteTransaction(journal);
    return journal;
  }

  // A quick Tunnel in front of the Core and the managed cloudflared installed in the store.
  void prepareTunnel() {
    // The environment file must exist before the Tunnel is started by the trial, so stage calls
    // this ahead of PrepareTrial.
    writePrivate(paths_.tunnelEnvironmentFile(),
                 standins::testing::renderEnvironmentFile(
                     {{"KESTREL_TUNNEL_MODE", "quick"},
                      {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:" + std::to_string(port_)}}));
    platform::LiveProcessRunner runner;
    // The installed bundle's own Core does the installing, with root_ as its runtime root, so the
    // component lands in the same folder the driver was given.
    auto run = runner.run(paths_.coreExecutable().string(),
                          {"component", "install", "cloudflared", "--runtime-root", root_.string(), "--json"}, {},
                          30.0);
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // Owner-only access matters: HandoffChecks shows that a coordination file with mode 0644 is
  // refused.
  static void writePrivate(const fs::path& file, const std::string& text) {
    platform::writeFileAtomically(file, text, {.mode = 0600});
  }

  // Reads the commit from the bundle's metadata, so it tells which build sits in a slot regardless
  // of the slot's path.
  std::string commitAt(const fs::path& bundle) { return ReadTesselAppMetadata(ctx_, tools_, bundle).sourceCommit; }
  // Finds processes by the path of the installed main executable, so an app started from another
  // location is not counted.
  std::vector<pid_t> appProcesses() { return processIDsAtExecutable(ctx_, tools_, paths_.mainExecutable()); }
  // The result is 0 when launchd has no running process for the label.
  pid_t launchdPid(const std::string& label) {
    return tesselLaunchdPID(ctx_, tools_, environment_.target(label));
  }
  // Reads the file afresh on each call, so a test can see the notice change between PrepareTrial
  // and Rollback.
  Json notice() {
    std::ifstream in(root_ / "update-result.json");
    return Json::parse(in);
  }
  // The error text of `step`, or "" when it succeeded.
  template <typename Step>
  static std::string failureOf(Step&& step) {
    // An exception not derived from std::exception passes through and fails the test by itself.
    try {
      step();
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  config::AgentLabels labels_ = config::AgentLabels::forNamespace(identity_.productNamespace);
  fs::path root_ = TesselUpdateRoot(identity_.productNamespace);
  // The trial slot is a sibling of the installed bundle, since the plan and the atomic swap both
  // refuse paths in different folders.
  fs::path trial_ = bundle_.parent_path() / (".Tessel Test.app.trial." + std::string(kID));
  platform::ToolPaths tools_ = platform::buildToolPaths();
  base::SteadyClock clock_;
  // One deadline of 240 seconds, counted from the fixture's construction, covers all steps that
  // use ctx_. clock_ has to be declared above it, as members are initialized in declaration order.
  context::Context ctx_{clock_, clock_.now() + 240s};
  // Takes root_, which must therefore stay declared earlier.
  DarwinDriver driver_{root_.string()};
};

// Follows a full cycle with app, Core and Tunnel in use. The commits show the bundles trading
// places and then returning, while the process checks show that what runs comes from the installed
// path each time.
TEST_F(DarwinDriverTest, TrialHandsOverToTheNewBuildAndRollbackRestoresTheOld) {
  auto journal = stage(Json::object(), {.app = true, .core = true, .tunnel = true});
  // The root derived from the namespace has to be the folder of this test's own HOME; otherwise
  // the steps below would work on different files.
  ASSERT_EQ(root_, paths_.applicationSupportDirectory());

  driver_.PrepareTrial(ctx_, journal);
  // The swap is visible from both sides: 'b' has moved into the installed path and 'a' into the
  // trial slot, where it stays available for a rollback.
  EXPECT_EQ(commitAt(bundle_), kTargetCommit);
  EXPECT_EQ(commitAt(trial_), kSourceCommit);
  EXPECT_EQ(notice()["ok"], true);
  // The notice still gives the source version as current, because the trial has not been verified
  // at this point.
  EXPECT_EQ(notice()["current_version"], kSourceVersion);

  // An empty list means the trial passed without warnings; a refused trial throws instead.
  EXPECT_EQ(driver_.VerifyTrial(ctx_, journal), std::vector<std::string>{});
  EXPECT_EQ(appProcesses().size(), 1u);
  // Core and Tunnel are separate launchd jobs that run the same Core executable.
  EXPECT_EQ(tesselProcessExecutable(launchdPid(labels_.core)), paths_.coreExecutable().string());
  EXPECT_EQ(tesselProcessExecutable(launchdPid(labels_.tunnel)), paths_.coreExecutable().string());
  // Kept so that the app reopened by the rollback can be told from the one started for the trial.
  const pid_t trialApp = appProcesses().at(0);

  driver_.Rollback(ctx_.detached(180s), journal);
  EXPECT_EQ(commitAt(bundle_), kSourceCommit);
  EXPECT_EQ(commitAt(trial_), kTargetCommit);
  EXPECT_EQ(notice()["ok"], false);
  // Must be an ASSERT, as the next line takes element 0 of the list.
  ASSERT_EQ(appProcesses().size(), 1u);
  EXPECT_NE(appProcesses().at(0), trialApp);
  EXPECT_EQ(tesselProcessExecutable(launchdPid(labels_.core)), paths_.coreExecutable().string());
}

// The rollback still swaps the bundles back and writes a failed notice, but app and Core stay down
// because neither was running before.
TEST_F(DarwinDriverTest, ARollbackWithNothingInUseRelaunchesNothing) {
  auto journal = stage(Json::object(), {.app = false, .core = false, .tunnel = false});
  driver_.PrepareTrial(ctx_, journal);
  EXPECT_EQ(driver_.VerifyTrial(ctx_, journal), std::vector<std::string>{});
  driver_.Rollback(ctx_.detached(180s), journal);
  EXPECT_EQ(commitAt(bundle_), kSourceCommit);
  EXPECT_EQ(notice()["ok"], false);
  EXPECT_TRUE(appProcesses().empty());
  EXPECT_EQ(launchdPid(labels_.core), 0);
}

// Without PrepareTrial the source is still installed, so a swap here would put the target in its
// place. The rollback has to see this from the commits and do the remaining steps alone.
TEST_F(DarwinDriverTest, ARollbackBeforeTheSwapLeavesTheBundlesAndReopensTheSourceApp) {
  auto journal = stage(Json::object(), {.app = true, .core = false});
  driver_.Rollback(ctx_.detached(180s), journal);
  EXPECT_EQ(commitAt(bundle_), kSourceCommit);
  EXPECT_EQ(commitAt(trial_), kTargetCommit);
  EXPECT_EQ(notice()["ok"], false);
  EXPECT_EQ(appProcesses().size(), 1u);
}

TEST_F(DarwinDriverTest, UnknownBuildsInBothSlotsMoveNothingYetGetTheNotice) {
  auto journal = stage(Json::object(), {.app = true, .core = false});
  // Three c's worth of build: a commit of forty 'c' matches neither kSourceCommit nor
  // kTargetCommit, so neither slot can be identified.
  const std::string other(40, 'c');
  assemble(bundle_, 'c', kSourceVersion, Json::object());
  // The staged target has to go first, since the rename below cannot land on a folder with
  // content.
  fs::remove_all(trial_);
  const fs::path assembled = environment_.home() / "other" / "Tessel Test.app";
  assemble(assembled, 'c', kTargetVersion, Json::object());
  fs::rename(assembled, trial_);

  EXPECT_EQ(failureOf([&] { driver_.Rollback(ctx_.detached(180s), journal); }),
            "cannot prove safe App rollback state: active=" + other + " trial=" + other + " source=" + kSourceCommit +
                " target=" + kTargetCommit);
  EXPECT_EQ(commitAt(bundle_), other);
  // The notice is written even though Rollback throws, so the user still learns of the failure.
  EXPECT_EQ(notice()["ok"], false);
  // The plan says the app was running, yet a build that cannot be identified is not opened.
  EXPECT_TRUE(appProcesses().empty());
}

TEST_F(DarwinDriverTest, ACoreAwaitingApprovalCommitsWithTheWarningAndNoHealthWait) {
  // Health is set to fail as well, so a verification that waited for it could not return the plain
  // warning expected below.
  auto journal = stage(Json{{"app", {{"core_registration", "requires_approval"}}}, {"health", {{"ok", false}}}},
                       {.app = true, .core = true});
  driver_.PrepareTrial(ctx_, journal);
  EXPECT_EQ(driver_.VerifyTrial(ctx_, journal),
            std::vector<std::string>{"Kestrel Core requires background-item approval in System Settings."});
}

// A target build whose app or services misbehave: the trial's verification refuses it.
struct TrialFault {
  // Becomes part of the test's name, so it may hold only characters GoogleTest accepts there, such
  // as letters and digits.
  const char* name;
  Json knobs;
  Use use;
  // The beginning of the expected error. The marker "<fifo>" is replaced in the test body, because
  // the path in that message is not known until the fixture exists.
  std::string expected;
};

class DarwinDriverFaultTest : public DarwinDriverTest, public ::testing::WithParamInterface<TrialFault> {};

TEST_P(DarwinDriverFaultTest, VerificationRefusesTheTrial) {
  const TrialFault& fault = GetParam();
  // A copy, because the parameter is const and the "<copy>" marker may have to be replaced by a
  // real path.
  Json knobs = fault.knobs;
  // A cloudflared that is not the store's: the same program at another path.
  if (knobs.contains("tunnel") && knobs["tunnel"].value("child_program", "") == "<copy>") {
    const fs::path copy = environment_.home() / "other" / "cloudflared";
    fs::create_directories(copy.parent_path());
    fs::copy_file(fs::path(TESSEL_STANDIN_BIN_DIR) / "cloudflared", copy);
    knobs["tunnel"]["child_program"] = copy.string();
  }
  auto journal = stage(knobs, fault.use);
  driver_.PrepareTrial(ctx_, journal);
  // The clock starts after PrepareTrial, so the limit below measures verification alone.
  const auto started = std::chrono::steady_clock::now();
  std::string failure = failureOf([&] { driver_.VerifyTrial(ctx_, journal); });
  std::string expected = fault.expected;
  if (expected == "<fifo>") expected = "read " + (root_ / "update-handoff.json").string();
  // Compares the beginning, since messages such as "parse macOS handoff: " go on with details. A
  // trial that passes gives an empty text, which matches none of the rows.
  EXPECT_TRUE(failure.starts_with(expected)) << failure;
  // Keeps a refusal from hanging, for instance on a hand-off that is a fifo, where a plain open
  // for reading waits for a writer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);
}

// Each row makes one thing wrong in an otherwise good trial, so the message identifies the check
// that caught it. OtherCommit reports forty 'a', the source's commit, as if the old build had
// written the hand-off.
INSTANTIATE_TEST_SUITE_P(
    Rows, DarwinDriverFaultTest,
    ::testing::Values(
        TrialFault{"OtherTransaction", {{"app", {{"handoff_transaction_id", std::string(32, 'f')}}}}, {},
                   "macOS handoff belongs to another update transaction"},
        TrialFault{"OtherVersion", {{"app", {{"handoff_version", "9.9.9"}}}}, {},
                   "macOS handoff version 9.9.9 does not match target 1.5.0"},
        TrialFault{"OtherCommit", {{"app", {{"handoff_commit", std::string(40, 'a')}}}}, {}, kHandoffNotBound},
        TrialFault{"Garbage", {{"app", {{"handoff", "garbage"}}}}, {}, "parse macOS handoff: "},
        TrialFault{"Fifo", {{"app", {{"handoff", "fifo"}}}}, {}, "<fifo>"},
        TrialFault{"UnknownRegistration", {{"app", {{"core_registration", "not_found"}}}}, {},
                   "target Core registration did not become usable: not_found"},
        TrialFault{"ListenerHeldByAForkedChild", {{"listener", {{"mode", "forked"}}}}, {}, kCoreNotListenerOwner},
        TrialFault{"TunnelWithTwoChildren", {{"tunnel", {{"second_child", true}}}}, {.tunnel = true},
                   kTunnelChildrenUnverified},
        TrialFault{"TunnelChildRunningAnotherProgram", {{"tunnel", {{"child_program", "<copy>"}}}},
                   {.tunnel = true}, kTunnelChildNotInstalledHelper},
        TrialFault{"TunnelPidNotLaunchds", {{"app", {{"handoff_tunnel_pid", 1}}}}, {.tunnel = true},
                   kTunnelPIDNotRegistered}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DarwinDriverTest, ACoreLeftRunningFromTheOldBuildIsNeitherTrustedNorStopped) {
  // The old build's Core still runs, though the freeze record says it stopped.
  environment_.serviceManagement(bundle_)->agent(config::agentPlistName(labels_.core))->registerService();
  ASSERT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return launchdPid(labels_.core) > 0; }, 20s));
  // Taken before the swap, to follow this same process through the trial and the refused rollback.
  const pid_t oldCore = launchdPid(labels_.core);
  auto journal = stage(Json::object(), {});

  driver_.PrepareTrial(ctx_, journal);
  EXPECT_EQ(failureOf([&] { driver_.VerifyTrial(ctx_, journal); }), kServiceNotInstalledHelper);
  // The running process follows its file through the swap: started from the installed path, it now
  // shows the trial slot's path and so fails the installed-helper check.
  EXPECT_EQ(tesselProcessExecutable(oldCore), (trial_ / "Contents" / "Helpers" / "kestrel").string());

  // Its process does not run the installed bundle: the rollback stops before it moves anything.
  EXPECT_EQ(failureOf([&] { driver_.Rollback(ctx_.detached(180s), journal); }), kServiceNotInstalledHelper);
  // The target stays installed and the old Core keeps its pid, which shows that the refusal came
  // before any move or stop.
  EXPECT_EQ(commitAt(bundle_), kTargetCommit);
  EXPECT_EQ(launchdPid(labels_.core), oldCore);
}

TEST_F(DarwinDriverTest, AnAppIgnoringSigtermIsKilledAfterTheGrace) {
  // Replaces the fixture's source build with one that ignores SIGTERM. It must be running before
  // PrepareTrial, which has to stop it.
  assemble(bundle_, 'a', kSourceVersion, Json{{"app", {{"ignore_sigterm", true}}}});
  launchMacOSApp(ctx_, tools_, bundle_.string());
  ASSERT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return appProcesses().size() == 1; }, 20s));
  const pid_t stubborn = appProcesses().at(0);
  auto journal = stage(Json::object(), {.app = true, .core = false});

  const auto started = std::chrono::steady_clock::now();
  driver_.PrepareTrial(ctx_, journal);
  // A shorter time would mean the app was killed without being given the full grace.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kAppStopLimit);
  EXPECT_TRUE(environment_.isGone(stubborn));
  EXPECT_EQ(driver_.VerifyTrial(ctx_, journal), std::vector<std::string>{});
  EXPECT_EQ(commitAt(bundle_), kTargetCommit);
}

TEST_F(DarwinDriverTest, AStandInAppAskedToRecoverRunsTheTransactionsArbiterCopy) {
  auto journal = stage(Json::object(), {.app = true, .core = false});
  // Any program that logs its call serves as the copy: the stand-in app itself.
  const fs::path copy = journal.macOS->sourceArbiterPath;
  fs::create_directories(copy.parent_path());
  fs::copy_file(fs::path(TESSEL_STANDIN_BIN_DIR) / "tessel-app", copy);
  assemble(bundle_, 'a', kSourceVersion, Json{{"app", {{"recover_at_start", true}}}});

  launchMacOSApp(ctx_, tools_, bundle_.string());
  // The whole argument list is compared, starting with the copy's path, which separates this call
  // from those of the installed app.
  const std::vector<std::string> expected = {copy.string(), "--root", root_.string(), "--transaction-id", kID,
                                             "--recover-if-unlocked"};
  auto recovered = [&] {
    // The record is read again on each poll, as the call is made by another process at some later
    // moment. The copy still logs itself as "tessel-app", despite its file name.
    for (const auto& call : standins::recordedCalls(environment_.standinStateFolder())) {
      if (call.value("program", "") == "tessel-app" && call["argv"] == Json(expected)) return true;
    }
    return false;
  };
  EXPECT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil(recovered, 20s));
}

}  // namespace
}  // namespace tessel::updateplatform
