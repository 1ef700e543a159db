/*
 * Drives the product-surface preparation against a fake installer service and a test bundle, then
 * checks which services were restarted and what was left on disk. The preparation first asks for
 * the label move and the status, runs the bundled Core, and then uses the recorded commit to
 * decide on restarts. A Core restart comes before a tunnel restart, and the marker and the commit
 * record are written once the restarts have succeeded. The fake's call log and the two files are
 * the evidence, so a test that prepares twice clears the log in between.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/testing/file_checks.h"
#include "config/app_paths.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/testing/fake_installer_service.h"
#include "install/tests/standin_core_fixture.h"

namespace tessel::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeInstallerService;
using Calls = std::vector<std::string>;

// The commit that prepare() passes by default. A record holding this text means that the bundle is
// already in place and nothing needs a restart.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
// Differs from kCommit, so a record with this text stands for an earlier bundle and asks for
// restarts.
const std::string kOtherCommit = "fedcba9876543210fedcba9876543210fedcba98";

// Gives nullopt for a file that cannot be opened and an empty string for an empty one, so an
// absent record and an empty record stay distinct in comparisons. Opening follows symbolic links,
// so a link has to be tested for separately.
std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The stream-buffer iterator does not skip whitespace, so the trailing newline that the
  // expectations name is really compared.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using tessel::testing::modeOf;

// The product-surface preparation over a FakeInstallerService on a test bundle whose stand-in
// Core really runs the resource check, the version, the Skill set-up and the component install.
class ProductSurfaceTest : public testing::StandinCoreFixture {
 protected:
  // The base fixture and service_ are ready before this body runs, so the bundle's paths and the
  // fake can be used here.
  ProductSurfaceTest() {
    // Needed for the Core restarts that many tests expect: with an unregistered Core the
    // preparation leaves it alone, as the CoreNotRegistered row shows.
    service_->statusAnswer.coreRegistered = true;
    // The private folder exists once an install has run.
    fs::create_directories(paths().applicationSupportDirectory());
    // Replaces the mode that the umask produced with exactly 0700.
    fs::permissions(paths().applicationSupportDirectory(), fs::perms::owner_all);
  }

  config::AppPaths paths() const { return bundle_.paths(); }

  // Writes the commit record as the installer would (0600) or with `mode`.
  void writeRecord(const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its mode is changed.
    std::ofstream(paths().managedServiceSourceCommitFile(), std::ios::binary) << bytes;
    fs::permissions(paths().managedServiceSourceCommitFile(), mode);
  }

  void prepare(bool tunnelWasOperational, const std::string& commit = kCommit) {
    // A new runner for each call, so a second preparation can learn of the first only through the
    // files and the shared service.
    InstallerRunner(service_).prepareInstalledTesselProductSurface(tunnelWasOperational, commit);
  }

  // The calls after the two the preparation always makes first.
  Calls restarts() const {
    // One copy of the log serves both the check of the leading calls and the slice that is
    // returned.
    Calls calls = service_->calls();
    EXPECT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2),
              (Calls{"migrateLegacyCoreRegistrationIfNeeded", "status"}));
    return Calls(calls.begin() + std::min<std::size_t>(2, calls.size()), calls.end());
  }

  // Success means both files, with exact bytes and mode 0600. A padded record must thus have been
  // rewritten as the bare commit and one newline.
  void expectRecorded(const std::string& commit) {
    EXPECT_EQ(readFile(paths().productSurfaceMarkerFile()), "2\n");
    EXPECT_EQ(modeOf(paths().productSurfaceMarkerFile()), 0600);
    EXPECT_EQ(readFile(paths().managedServiceSourceCommitFile()), commit + "\n");
    EXPECT_EQ(modeOf(paths().managedServiceSourceCommitFile()), 0600);
  }

  // Pass nullopt when there was no record before, or the old bytes when there was one; the record
  // must be unchanged either way.
  void expectNothingRecorded(const std::optional<std::string>& previousRecord) {
    EXPECT_FALSE(fs::exists(paths().productSurfaceMarkerFile()));
    EXPECT_EQ(readFile(paths().managedServiceSourceCommitFile()), previousRecord);
  }

  // Shared with the runner, so a test can script answers beforehand and read the call log
  // afterwards. It is built from bundle_, which belongs to the base class and so exists already.
  std::shared_ptr<FakeInstallerService> service_ = std::make_shared<FakeInstallerService>(bundle_.paths());
};

const Calls kCoreRestart = {"restart"};
// The fake logs the argument as part of the call's text, so a different wait would show up as a
// different string.
const Calls kTunnelRestart = {"restartTunnel", "waitForTunnelProcess(10)"};
// The order counts: the Core is restarted before the tunnel.
const Calls kBoth = {"restart", "restartTunnel", "waitForTunnelProcess(10)"};

// How the machine looks before the preparation, and what it should restart.
struct DecisionCase {
  const char* name;
  // The record's bytes; none leaves it absent.
  std::optional<std::string> record;
  // Copied into the status answer. When true it suppresses the Core restart, but not that of an
  // operational tunnel.
  bool requiresApproval;
  // The fake's answer to the label move. True also spares the Core a restart, while the tunnel
  // still gets its own if the record differs.
  bool labelMoved;
  bool coreRegistered;
  // Expected calls after the first two when the tunnel was not running before; no row restarts a
  // tunnel that was down.
  Calls withTunnelDown;
  Calls withTunnelOperational;
};
// Cases print as their names: a row may hold a secret.
void PrintTo(const DecisionCase& row, std::ostream* out) { *out << row.name; }

class ProductSurfaceDecisionTest : public ProductSurfaceTest,
                                   public ::testing::WithParamInterface<DecisionCase> {};

// Both tunnel states run on one fixture, so the loop has to undo what the previous pass left
// behind.
TEST_P(ProductSurfaceDecisionTest, RestartsWhatTheRecordAndServicesAsk) {
  const DecisionCase& row = GetParam();
  for (bool tunnelWasOperational : {false, true}) {
    SCOPED_TRACE(tunnelWasOperational ? "tunnel operational" : "tunnel down");
    // The first pass ends by recording kCommit. Left in place, that record would make the second
    // pass match and restart nothing.
    fs::remove(paths().managedServiceSourceCommitFile());
    // Removed so that the marker found below was written in this pass.
    fs::remove(paths().productSurfaceMarkerFile());
    if (row.record) writeRecord(*row.record);
    service_->clearCalls();
    service_->statusAnswer.coreRegistered = row.coreRegistered;
    service_->statusAnswer.requiresApproval = row.requiresApproval;
    service_->legacyMoveAnswer = row.labelMoved;

    prepare(tunnelWasOperational);

    EXPECT_EQ(restarts(), tunnelWasOperational ? row.withTunnelOperational : row.withTunnelDown);
    // Holds for rows without a restart too: the marker and the record are written even when
    // nothing had to be restarted.
    expectRecorded(kCommit);
  }
}

// The three flags are requiresApproval, labelMoved and coreRegistered, in that order. RecordPadded
// shows that surrounding whitespace is ignored, while RecordNotUtf8 has a stray byte after the
// right commit and counts as different. For RecordOther with an operational tunnel the result is
// restart, restartTunnel and the wait; with LabelMoved the first of these drops out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductSurfaceDecisionTest,
    ::testing::Values(
        DecisionCase{"RecordEqual", kCommit + "\n", false, false, true, {}, {}},
        DecisionCase{"RecordPadded", "  \n" + kCommit + " \t\r\n\n", false, false, true, {}, {}},
        DecisionCase{"RecordEqualApprovalPending", kCommit + "\n", true, false, true, {}, {}},
        DecisionCase{"RecordOther", kOtherCommit + "\n", false, false, true, kCoreRestart, kBoth},
        DecisionCase{"RecordAbsent", std::nullopt, false, false, true, kCoreRestart, kBoth},
        DecisionCase{"RecordBlank", " \n", false, false, true, kCoreRestart, kBoth},
        DecisionCase{"RecordNotUtf8", kCommit + "\xFF\n", false, false, true, kCoreRestart, kBoth},
        DecisionCase{"ApprovalPending", std::nullopt, true, false, true, {}, kTunnelRestart},
        DecisionCase{"LabelMoved", kOtherCommit + "\n", false, true, true, {}, kTunnelRestart},
        DecisionCase{"CoreNotRegistered", std::nullopt, false, false, false, {}, kTunnelRestart}),
    [](const auto& info) { return std::string(info.param.name); });

// A record that is not safely private counts as none: the restart happens and the record is
// written afresh, owner-only.
TEST_F(ProductSurfaceTest, UnsafeRecordCountsAsNone) {
  // The text is the right commit, so mode 0640 is the sole reason for the restart.
  writeRecord(kCommit + "\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  prepare(false);
  EXPECT_EQ(restarts(), kCoreRestart);
  expectRecorded(kCommit);

  // A link to a good record is refused too.
  fs::path elsewhere = folder_.path() / "record";
  std::ofstream(elsewhere) << kCommit << "\n";
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
  // The first half left a regular record here, and create_symlink fails on an existing path.
  fs::remove(paths().managedServiceSourceCommitFile());
  fs::create_symlink(elsewhere, paths().managedServiceSourceCommitFile());
  service_->clearCalls();
  prepare(false);
  EXPECT_EQ(restarts(), kCoreRestart);
  // readFile would follow a link, so this check is what shows that the link was replaced and not
  // written through.
  EXPECT_FALSE(fs::is_symlink(paths().managedServiceSourceCommitFile()));
  expectRecorded(kCommit);
}

// The tunnel is operational both times, so the record left by the first run is what stops the
// second one.
TEST_F(ProductSurfaceTest, SecondRunForTheSameBundleRestartsNothing) {
  prepare(true);
  EXPECT_EQ(restarts(), kBoth);
  service_->clearCalls();
  prepare(true);
  EXPECT_EQ(restarts(), Calls{});
  expectRecorded(kCommit);
}

TEST_F(ProductSurfaceTest, StepThreeRunsTheBundledCoreInOrderBeforeTheDecision) {
  prepare(false);
  std::vector<std::string> verbs;
  for (const auto& arguments : coreArguments()) verbs.push_back(arguments.at(0));
  EXPECT_EQ(verbs, (std::vector<std::string>{"tessel-update", "--version", "skill", "component"}));
}

TEST_F(ProductSurfaceTest, FirstTunnelRestartThrowingThenAProcessSucceeds) {
  // The last argument picks the first occurrence. A restart that throws is not followed by a wait;
  // the second attempt comes straight after it, which is why the log shows restartTunnel twice in
  // a row.
  service_->failOn("restartTunnel", std::make_exception_ptr(std::runtime_error("launchd busy")), 1);
  prepare(true);
  EXPECT_EQ(restarts(), (Calls{"restart", "restartTunnel", "restartTunnel", "waitForTunnelProcess(10)"}));
  expectRecorded(kCommit);
}

TEST_F(ProductSurfaceTest, FirstTunnelWaitFailingThenAProcessSucceeds) {
  // One answer per wait: the first finds no process and triggers the second restart, the second
  // finds one.
  service_->tunnelProcessAnswers = {false, true};
  prepare(true);
  EXPECT_EQ(restarts(), (Calls{"restart", "restartTunnel", "waitForTunnelProcess(10)", "restartTunnel",
                               "waitForTunnelProcess(10)"}));
  expectRecorded(kCommit);
}

struct TunnelFailureCase {
  const char* name;
  // Answers for the waits in turn. A restart that throws uses none up, hence two, one and no
  // entries in the three rows.
  std::deque<bool> processAnswers;
  // Occurrences of restartTunnel that throw.
  std::vector<int> failingRestarts;
  Calls expected;
};
// Cases print as their names: a row may hold a secret.
void PrintTo(const TunnelFailureCase& row, std::ostream* out) { *out << row.name; }

class ProductSurfaceTunnelFailureTest : public ProductSurfaceTest,
                                        public ::testing::WithParamInterface<TunnelFailureCase> {};

TEST_P(ProductSurfaceTunnelFailureTest, TwoRestartsAtMostThenTheMessageAndNothingRecorded) {
  // An older commit makes the Core restart part of the sequence and gives the final check a record
  // that must survive.
  writeRecord(kOtherCommit + "\n");
  service_->tunnelProcessAnswers = GetParam().processAnswers;
  for (int occurrence : GetParam().failingRestarts) {
    service_->failOn("restartTunnel", std::make_exception_ptr(std::runtime_error("launchd busy")), occurrence);
  }
  // Uses try and not EXPECT_THROW because the message matters too: the launchd error from the fake
  // must surface as the tunnel message.
  try {
    prepare(true);
    ADD_FAILURE() << "prepared";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, config::L10n::text(kTunnelUpdateFailed));
  }
  EXPECT_EQ(restarts(), GetParam().expected);
  expectNothingRecorded(kOtherCommit + "\n");
}

// SecondRestartThrows reads as follows: the first restart works, its wait answers false, the
// second restart throws, and the preparation gives up without another wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductSurfaceTunnelFailureTest,
    ::testing::Values(
        TunnelFailureCase{"NoProcessEver",
                          {false, false},
                          {},
                          {"restart", "restartTunnel", "waitForTunnelProcess(10)", "restartTunnel",
                           "waitForTunnelProcess(10)"}},
        TunnelFailureCase{"SecondRestartThrows",
                          {false},
                          {2},
                          {"restart", "restartTunnel", "waitForTunnelProcess(10)", "restartTunnel"}},
        TunnelFailureCase{"BothRestartsThrow", {}, {1, 2}, {"restart", "restartTunnel", "restartTunnel"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the tunnel, the Core gets a single attempt, and its failure also keeps the operational
// tunnel from being restarted.
TEST_F(ProductSurfaceTest, FailedCoreRestartEndsAtOnceAndRecordsNothing) {
  service_->failOn("restart", std::make_exception_ptr(config::ValidationError("Kestrel Core failed.")));
  EXPECT_THROW(prepare(true), config::ValidationError);
  EXPECT_EQ(restarts(), kCoreRestart);
  expectNothingRecorded(std::nullopt);
}

TEST_F(ProductSurfaceTest, FailedLabelMoveEndsBeforeAnythingElse) {
  service_->failOn("migrateLegacyCoreRegistrationIfNeeded",
                   std::make_exception_ptr(config::ValidationError("move failed")));
  EXPECT_THROW(prepare(true), config::ValidationError);
  // Compares the whole log, since restarts() expects a status call that is not reached here.
  EXPECT_EQ(service_->calls(), Calls{"migrateLegacyCoreRegistrationIfNeeded"});
  EXPECT_TRUE(coreCalls().empty());
  expectNothingRecorded(std::nullopt);
}

TEST_F(ProductSurfaceTest, BundleThatFailsValidationRestartsAndRecordsNothing) {
  bundle_.setKnobs({{"version", "v9.9.9"}});
  try {
    prepare(true);
    ADD_FAILURE() << "prepared";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, config::L10n::text(kBundledCoreVersionMismatch));
  }
  // Also confirms through restarts() that the label move and the status were asked before
  // validation failed.
  EXPECT_EQ(restarts(), Calls{});
  expectNothingRecorded(std::nullopt);
}

TEST_F(ProductSurfaceTest, MarkerThatCannotBeWrittenFailsBeforeTheCommitIsRecorded) {
  // A non-empty folder in the marker's place makes its rename fail, also for root.
  fs::create_directories(paths().productSurfaceMarkerFile() / "occupied");
  writeRecord(kOtherCommit + "\n");
  EXPECT_ANY_THROW(prepare(false));
  EXPECT_EQ(restarts(), kCoreRestart);
  // The old commit must stay, so that a later run still sees a difference and repeats the work.
  EXPECT_EQ(readFile(paths().managedServiceSourceCommitFile()), kOtherCommit + "\n");
}

}  // namespace
}  // namespace tessel::install
