// The arbiter program on a staged update whose new build, freeze record or tools are broken: what
// it leaves (state, failure, error, installed build, status) for each defect.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "base/testing/file_checks.h"
#include "cmd/kestrel-arbiter/tests/nothing_lost.h"
#include "cmd/kestrel-arbiter/tests/update_world.h"
#include "internal/updateengine/failure_codes.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"
#include "internal/updateplatform/darwin_driver.h"
#include "internal/updateplatform/driver_messages.h"
#include "internal/updateplatform/messages.h"
#include "platform/code_signing.h"
#include "standins/common/standin_state.h"
#include "tessel_build_config.h"

namespace tessel::arbitercmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing::ArbiterRun;
using testing::UpdateWorld;

const std::string kVersion = TESSEL_PROJECT_VERSION;
const std::string kOtherCommit(40, '3');

// One defect of an update and what the arbiter program must leave after it.
struct FailureCase {
  std::string name = "";
  testing::WorldSetup setup = {};
  testing::FreezeFault freeze = {};
  // Changes the staged files before the arbiter runs; none for no change.
  std::function<void(UpdateWorld&)> tamper = nullptr;
  // The members laid into the stand-ins' knobs.json for the arbiter's run (tools, Core).
  Json toolKnobs = Json::object();
  // The factor on the arbiter's long waits, for the rows that sit one out; those run the hooked
  // build of the arbiter, the others the product program itself.
  double timeScale = 1.0;

  std::string state = "";
  // The journal's failure code; empty for none.
  std::string failureCode = "";
  // The start of each of the first lines of standard error; none for an empty one.
  std::vector<std::string> errorLines = {};
  std::string installedCommit = "";
  int status = 1;
  // The defect is seen from the hand-off itself: the run ends well before the hand-off wait.
  bool endsAtOnce = false;
  // Both builds and the app end where they were, so the whole "nothing lost" check applies.
  bool nothingLost = true;
  std::vector<std::string> warnings = {};
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The trial bundle signed anew: with `version` in its Info.plist (both version keys) when given,
// and for the certificate leaf `leaf` when given.
void resignTrial(UpdateWorld& world, const std::string& version, const std::optional<std::string>& leaf) {
  const fs::path trial = world.bundles.journal.macOS->trialAppPath;
  const fs::path plist = trial / "Contents" / "Info.plist";
  if (!version.empty()) {
    std::string text = tessel::testing::readFile(plist);
    for (const std::string key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
      const std::size_t start = text.find("<string>", text.find("<key>" + key + "</key>")) + 8;
      text.replace(start, text.find("</string>", start) - start, version);
    }
    tessel::testing::writeFile(plist, text, 0644);
  }
  const std::string& identifier = world.paths.productIdentity.productNamespace;
  platform::signCode(trial, {.identifier = identifier, .certificateLeaf = leaf, .force = true});
}

// One byte added to a sealed file of the trial bundle.
void breakTrialSeal(UpdateWorld& world) {
  const fs::path plist = fs::path(world.bundles.journal.macOS->trialAppPath) / "Contents" / "Info.plist";
  tessel::testing::writeFile(plist, tessel::testing::readFile(plist) + " ", 0644);
}

// Both slots replaced by a third build, so neither the installed nor the trial path holds a
// build of the transaction.
void replaceBothSlots(UpdateWorld& world) {
  const updateengine::MacOSPlan& plan = *world.bundles.journal.macOS;
  for (const fs::path& slot : {fs::path(plan.targetAppPath), fs::path(plan.trialAppPath)}) {
    const fs::path assembled = world.bundles.home / "third" / slot.filename();
    testing::assembleTestBundle(assembled, kOtherCommit, TESSEL_ARBITER_PROGRAM);
    fs::remove_all(slot);
    fs::rename(assembled, slot);
  }
}

// A /healthz body of the right answer padded past the 4096 bytes a health check reads.
std::string oversizedHealthBody() {
  std::string body = R"({"ok":true,"version":")" + kVersion + R"(","pad":")";
  body += std::string(4097 - body.size() - 2, 'x');
  return body + "\"}";
}

// The knobs of a build whose app misbehaves as `knobs` say.
Json appKnobs(const Json& knobs) { return {{"app", knobs}}; }

std::string fill(std::string_view format, const std::vector<std::string>& values) {
  return updateengine::fillIn(format, values);
}

// The line the engine writes for a failed rollback, after the failure that started it.
std::string rollbackError(const std::string& error) { return fill(updateengine::kRollbackFailed, {error}); }

std::vector<FailureCase> failureCases() {
  using namespace updateplatform;
  const std::string verification(updateengine::kTrialVerificationFailed);
  const std::string activation(updateengine::kTrialActivationFailed);
  const std::string rollbackFailed(updateengine::kRollbackFailedCode);
  const std::string source = testing::kSourceCommit;
  const std::string target = testing::kTargetCommit;
  const std::string trialUnusable = fill(kTargetTrialUnusable, {""});
  const std::string healthFailed = fill(kTargetCoreHealthFailed, {""});
  const std::string openFailed = fill(kLaunchApp, {fill(kExitStatus, {"1"}), ""});
  const std::string otherVersion = fill(kHandoffVersionMismatch, {"9.9.9", kVersion});
  std::vector<FailureCase> cases = {
      {.name = "TargetPlistVersionWrong",
       .tamper = [](UpdateWorld& w) { resignTrial(w, "9.9.9", std::nullopt); },
       .state = "rolled_back", .failureCode = activation,
       .errorLines = {fill(kTargetTrialUnusable, {kAppBuildMismatch})}, .installedCommit = source},
      // The trial's seal stays broken, so only what the run itself must leave is checked.
      {.name = "TargetSealBroken",
       .tamper = breakTrialSeal,
       .state = "rolled_back", .failureCode = activation, .errorLines = {trialUnusable}, .installedCommit = source,
       .nothingLost = false},
      {.name = "TargetSignedForACertificate",
       .tamper = [](UpdateWorld& w) { resignTrial(w, "", std::string(40, 'a')); },
       .state = "rolled_back", .failureCode = activation, .errorLines = {trialUnusable}, .installedCommit = source},
      {.name = "FreezeRecordUnlocked",
       .freeze = {.unlocked = true},
       .state = "rolled_back", .failureCode = activation, .errorLines = {kFreezeNotBound}, .installedCommit = source},
      {.name = "OldCoreAlive",
       .freeze = {.oldCoreKept = true},
       .state = "rolled_back", .failureCode = activation, .errorLines = {kOldServiceAlive}, .installedCommit = source},
      {.name = "OpenFails",
       .toolKnobs = {{"open", {{"fail", true}}}},
       .state = "failed", .failureCode = rollbackFailed,
       .errorLines = {openFailed, rollbackError(fill(kRestartSourceApp, {openFailed}))}, .installedCommit = source,
       .nothingLost = false},
      {.name = "NoHandoff",
       .setup = {.newKnobs = appKnobs({{"handoff", "absent"}})}, .timeScale = 0.25,
       .state = "rolled_back", .failureCode = verification, .errorLines = {kHandoffTimeout},
       .installedCommit = source},
      {.name = "HandoffOfAnotherTransaction",
       .setup = {.newKnobs = appKnobs({{"handoff_transaction_id", std::string(32, 'f')}})},
       .state = "rolled_back", .failureCode = verification, .errorLines = {kHandoffOtherTransaction},
       .installedCommit = source, .endsAtOnce = true},
      {.name = "HandoffOfAnotherVersion",
       .setup = {.newKnobs = appKnobs({{"handoff_version", "9.9.9"}})},
       .state = "rolled_back", .failureCode = verification, .errorLines = {otherVersion}, .installedCommit = source,
       .endsAtOnce = true},
      {.name = "HandoffOfAnotherCommit",
       .setup = {.newKnobs = appKnobs({{"handoff_commit", source}})},
       .state = "rolled_back", .failureCode = verification, .errorLines = {kHandoffNotBound},
       .installedCommit = source, .endsAtOnce = true},
      // Reading the pipe fails at once instead of waiting for a writer.
      {.name = "HandoffIsAFifo",
       .setup = {.newKnobs = appKnobs({{"handoff", "fifo"}})},
       .state = "rolled_back", .failureCode = verification, .errorLines = {"read "}, .installedCommit = source,
       .endsAtOnce = true},
      // The old Core, left running and not named in the record, runs the bundle now in the trial
      // slot: neither the trial nor the rollback may trust or stop it.
      {.name = "CoreNotFromTheInstalledBundle",
       .freeze = {.oldCoreKept = true, .oldCoreRecorded = false},
       .state = "failed", .failureCode = rollbackFailed,
       .errorLines = {kServiceNotInstalledHelper, rollbackError(kServiceNotInstalledHelper)},
       .installedCommit = target, .nothingLost = false},
      {.name = "ListenerHeldByAForkedChild",
       .setup = {.newKnobs = Json{{"listener", {{"mode", "forked"}}}}},
       .state = "rolled_back", .failureCode = verification, .errorLines = {kCoreNotListenerOwner},
       .installedCommit = source},
      {.name = "HealthOfAnotherVersion",
       .setup = {.newKnobs = Json{{"health", {{"version", "9.9.9"}}}}}, .timeScale = 0.25,
       .state = "rolled_back", .failureCode = verification, .errorLines = {healthFailed}, .installedCommit = source},
      {.name = "HealthNotOk",
       .setup = {.newKnobs = Json{{"health", {{"ok", false}}}}}, .timeScale = 0.25,
       .state = "rolled_back", .failureCode = verification, .errorLines = {healthFailed}, .installedCommit = source},
      {.name = "HealthBodyOf4097Bytes",
       .setup = {.newKnobs = Json{{"health", {{"body", oversizedHealthBody()}}}}}, .timeScale = 0.25,
       .state = "rolled_back", .failureCode = verification, .errorLines = {healthFailed}, .installedCommit = source},
      // A Core whose health would fail: the approval row must not ask it.
      {.name = "CoreRequiresApproval",
       .setup = {.newKnobs = Json{{"app", {{"core_registration", "requires_approval"}}}, {"health", {{"ok", false}}}}},
       .state = "committed", .installedCommit = target, .status = 0, .warnings = {kApprovalWarning}},
      // A Tunnel that cannot be proven is not stopped either, so the rollback ends before it moves
      // anything.
      {.name = "TunnelWithTwoChildren",
       .setup = {.newKnobs = Json{{"tunnel", {{"second_child", true}}}}, .tunnel = true},
       .state = "failed", .failureCode = rollbackFailed,
       .errorLines = {kTunnelChildrenUnverified, rollbackError(kTunnelChildrenUnverified)},
       .installedCommit = target, .nothingLost = false},
      // The build's own cloudflared, not the store's copy.
      {.name = "TunnelChildRunningAnotherProgram",
       .setup = {.newKnobs = Json{{"tunnel", {{"child_program", TESSEL_STANDIN_BIN_DIR "/cloudflared"}}}},
                 .tunnel = true},
       .state = "failed", .failureCode = rollbackFailed,
       .errorLines = {kTunnelChildNotInstalledHelper, rollbackError(kTunnelChildNotInstalledHelper)},
       .installedCommit = target, .nothingLost = false},
      {.name = "TunnelPidNotLaunchds",
       .setup = {.newKnobs = appKnobs({{"handoff_tunnel_pid", 1}}), .tunnel = true},
       .state = "rolled_back", .failureCode = verification, .errorLines = {kTunnelPIDNotRegistered},
       .installedCommit = source},
      {.name = "RestoredAppNeverAnswers",
       .setup = {.installedKnobs = appKnobs({{"handoff", "absent"}}),
                 .newKnobs = appKnobs({{"handoff_version", "9.9.9"}})},
       .timeScale = 0.25,
       .state = "failed", .failureCode = rollbackFailed,
       .errorLines = {otherVersion, rollbackError(fill(kSourceRollbackHandoffFailed, {kHandoffTimeout}))},
       .installedCommit = source, .nothingLost = false},
      {.name = "BothSlotsUnknown",
       .tamper = replaceBothSlots,
       .state = "failed", .failureCode = rollbackFailed,
       .errorLines = {fill(kSourceAppUnusable, {kAppBuildMismatch}),
                      rollbackError(fill(kCannotProveRollbackState, {kOtherCommit, kOtherCommit, source, target}))},
       .installedCommit = kOtherCommit, .nothingLost = false},
  };
  return cases;
}

class ArbiterFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ArbiterFailureTest, TheArbiterEndsTheTransactionAsTheDefectRequires) {
  const FailureCase& c = GetParam();
  UpdateWorld world(c.timeScale == 1.0 ? TESSEL_ARBITER_PROGRAM : TESSEL_HOOKED_ARBITER_PROGRAM, c.setup);
  world.openInstalledApp();
  updateengine::Transaction staged = world.stage(c.freeze);
  if (c.tamper) c.tamper(world);
  Json knobs = c.toolKnobs;
  knobs["kestrel-arbiter"] = {{"time_scale", c.timeScale}};
  standins::writeKnobs(world.launchd.standinStateFolder(), knobs);

  const auto started = std::chrono::steady_clock::now();
  ArbiterRun run = world.bundles.run(world.bundles.arguments());
  const auto took = std::chrono::steady_clock::now() - started;
  standins::writeKnobs(world.launchd.standinStateFolder(), Json::object());

  EXPECT_EQ(run.status, c.status) << run.error;
  updateengine::Transaction journal = world.bundles.store.ReadTransaction();
  EXPECT_EQ(journal.state, c.state) << run.error;
  EXPECT_EQ(journal.failure ? journal.failure->code : "", c.failureCode);
  EXPECT_EQ(journal.warnings, c.warnings);
  ASSERT_FALSE(run.output.empty()) << run.error;
  EXPECT_EQ(updateengine::decodeResult(run.output).state, c.state);
  std::vector<std::string> lines = base::splitLines(run.error);
  ASSERT_GE(lines.size(), c.errorLines.size()) << run.error;
  if (c.errorLines.empty()) {
    EXPECT_EQ(run.error, "");
  }
  for (std::size_t line = 0; line < c.errorLines.size(); ++line) {
    EXPECT_TRUE(lines[line].starts_with(c.errorLines[line])) << "line " << line + 1 << " of:\n" << run.error;
  }
  EXPECT_EQ(UpdateWorld::commitOf(staged.macOS->targetAppPath), c.installedCommit);
  if (c.endsAtOnce) {
    EXPECT_LT(took, updateplatform::kHandoffWait);
  }
  if (c.nothingLost) {
    testing::expectNothingLost(world, staged, run.output, /*cleanRun=*/true);
  }
}

INSTANTIATE_TEST_SUITE_P(Defects, ArbiterFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessel::arbitercmd
