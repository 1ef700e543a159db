#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "config/app_paths.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/testing/fake_installer_service.h"
#include "install/tests/standin_core_fixture.h"
#include "platform/info_plist.h"
#include "platform/plist_writer.h"
#include "platform/testing/scripted_http_client.h"
#include "services/mcp_http_client.h"

namespace tessel::install::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAccessKey = "local-access-key";
// Only the test that runs as root uses this id, so it is sure to differ from the effective user,
// whose id is 0 there.
constexpr uid_t kOtherUser = 65534;

using tessel::testing::readFile;

// Changes the bundle's Info.plist in place; a null member removes the key.
void editInfo(const fs::path& bundle, const base::Json& changes) {
  fs::path plist = bundle / "Contents" / "Info.plist";
  // The whole plist is read before the stream below truncates the file, so keys that `changes`
  // does not name survive the rewrite.
  base::Json info = platform::readInfoPlist(plist);
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      info.erase(key);
    } else {
      info[key] = value;
    }
  }
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before the caller goes on.
  std::ofstream(plist, std::ios::binary | std::ios::trunc) << platform::writePlistXml(info);
}

bool hasAuthorization(const services::MCPHTTPRequest& request) {
  for (const auto& [name, value] : request.headers) {
    // Only the name is compared, in exactly this letter case; the value is not looked at, so the
    // scripted 202 tells that a key was sent, not which one.
    if (name == "Authorization") return true;
  }
  return false;
}

// The loopback Core as the local verification sees it: 401 to a probe without the key, 202 to
// the keyed one. Every request is kept.
std::shared_ptr<platform::testing::ScriptedHttpClient> scriptedLocalMCP() {
  return std::make_shared<platform::testing::ScriptedHttpClient>([](const services::MCPHTTPRequest& request) {
    return services::MCPHTTPResponse{hasAuthorization(request) ? 202 : 401, request.url, {}, ""};
  });
}

// Kind and state are set independently, so the caller has to pair them sensibly: staged, trial and
// rollingBack with nonTerminal; committed, rolledBack and failed with terminal.
update::Inspection journalIn(update::Inspection::Kind kind, update::DesktopUpdateTransactionState state) {
  update::DesktopUpdateTransactionEnvelope envelope;
  envelope.schemaVersion = 1;
  envelope.transactionID = "0123456789abcdef0123456789abcdef";
  envelope.platform = "darwin";
  envelope.state = state;
  return update::Inspection{kind, envelope};
}

// A bundle of the test identity whose Core the service reports healthy at the bundle's version,
// with a stored configuration, an owner-only private folder and the pending marker in place.
class SkillMigrationTest : public StandinCoreFixture {
 protected:
  SkillMigrationTest() {
    bundle_.writeConfiguration(
        {{"KESTREL_HOST", "127.0.0.1"}, {"KESTREL_PORT", "42372"}, {"KESTREL_AUTH_TOKEN", kAccessKey}});
    // Replacing sets exactly 0700 whatever the umask left. Any group or other access, as in the
    // 0755 and 0750 receipt rows, would make the runner refuse the folder. The call throws if the
    // folder does not exist yet.
    fs::permissions(privateFolder(), fs::perms::owner_all, fs::perm_options::replace);
    // Opening a stream creates no folders, so the marker's parent must be there first or the write
    // would fail without an exception.
    fs::create_directories(marker().parent_path());
    std::ofstream(marker()) << "{}";
    editInfo(bundle_.bundle(), {{"CFBundleShortVersionString", "1.4.0"}});
    status_.coreRegistered = true;
    status_.healthy = true;
    // The Core reports a leading v and the bundle's version has none, yet the pair counts as
    // equal: the NoJournal row finalizes with these two values.
    status_.version = "v1.4.0";
  }

  fs::path privateFolder() const { return bundle_.paths().applicationSupportDirectory(); }
  fs::path marker() const { return bundle_.paths().skillMigrationPendingMarker(); }
  fs::path receipt() const { return bundle_.paths().skillMigrationReceiptFile(); }

  // A runner over `paths` (the bundle's by default) whose service answers status_ and whose
  // journal inspection answers journal_.
  InstallerRunner makeRunner(std::optional<config::AppPaths> paths = std::nullopt) {
    service_ = std::make_shared<FakeInstallerService>(paths.value_or(bundle_.paths()));
    // The status is copied here, so a change to status_ after this call no longer reaches the
    // runner.
    service_->statusAnswer = status_;
    InstallerOptions options;
    options.localMCPHTTPClient = http_;
    options.log = log_;
    // The lambda reads journal_ through `this` at the moment of the inspection, so the fixture has
    // to outlive the runner. Recording the paths lets a test check both how often and for which
    // installation the journal was inspected.
    options.inspectUpdateJournal = [this](const config::AppPaths& inspected) {
      inspectedPaths_.push_back(inspected);
      return journal_;
    };
    return InstallerRunner(service_, std::move(options));
  }

  services::ServiceStatus status_;
  // Left as constructed, this lets finalization pass the journal gate, which is what the NoJournal
  // row relies on.
  update::Inspection journal_;
  // Null until makeRunner has run; failOn and calls can be used only after that.
  std::shared_ptr<FakeInstallerService> service_;
  // Shared with the runner, so the requests stay readable here after the options have been moved
  // into it.
  std::shared_ptr<platform::testing::ScriptedHttpClient> http_ = scriptedLocalMCP();
  std::shared_ptr<platform::CapturingSystemLog> log_ = std::make_shared<platform::CapturingSystemLog>();
  std::vector<config::AppPaths> inspectedPaths_;
};

// ---- The gates before anything is written.

// How a gate row differs from the ready state, and what the call must do.
struct GateCase {
  // With silent the call returns normally and leaves nothing behind; with waiting it throws a
  // ValidationError with the waiting text; with finalizes it goes through verification, receipt
  // and Core run.
  enum class Outcome { silent, waiting, finalizes };
  const char* name;
  // Works directly on the fixture's status_ and journal_, before the runner is made.
  std::function<void(services::ServiceStatus&, update::Inspection&)> arrange;
  Outcome outcome;
  // The service calls expected: none when the gates stop before the status, "status" alone
  // when they stop at or after it.
  std::vector<std::string> calls;
  // False swaps in the plain identity while the folders stay the same, so only the identity can
  // account for the different outcome.
  bool managed = true;
  bool marker = true;
  // CFBundleShortVersionString; null removes it.
  base::Json bundleVersion = "1.4.0";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GateCase; without it a failure would print the raw bytes of the row.
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class SkillMigrationGateTest : public SkillMigrationTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(SkillMigrationGateTest, FinalizesOnlyWhenEveryGatePasses) {
  const GateCase& c = GetParam();
  c.arrange(status_, journal_);
  if (!c.marker) fs::remove(marker());
  // This runs for every row, also those that keep the default, where it writes the fixture's 1.4.0
  // again.
  editInfo(bundle_.bundle(), {{"CFBundleShortVersionString", c.bundleVersion}});
  config::AppPaths paths = bundle_.paths();
  if (!c.managed) paths.productIdentity = plainIdentity();
  InstallerRunner runner = makeRunner(paths);

  if (c.outcome == GateCase::Outcome::waiting) {
    try {
      runner.finalizeTesselSkillMigrationAfterHealthyService();
      // FAIL returns from the test body, so the checks further down are reached only if the
      // expected exception came. An exception of another type escapes and fails the test as well.
      FAIL() << "finalised";
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, kSkillMigrationWaitingForBundledCore);
    }
  } else {
    EXPECT_NO_THROW(runner.finalizeTesselSkillMigrationAfterHealthyService());
  }
  // Compares order and number of the calls, so an extra status query fails the row just as a
  // missing one does.
  EXPECT_EQ(service_->calls(), c.calls);
  // Plain mode stops before the journal is looked at. In managed mode there is exactly one
  // inspection, even in the row without a marker, so a missing marker does not spare it.
  EXPECT_EQ(inspectedPaths_.size(), c.managed ? 1u : 0u);

  if (c.outcome != GateCase::Outcome::finalizes) {
    EXPECT_TRUE(http_->requests().empty());
    EXPECT_TRUE(coreCalls().empty());
    EXPECT_FALSE(fs::exists(receipt()));
    // A run that stops must neither remove the marker nor create one: it is there afterwards
    // exactly if the row had it before.
    EXPECT_EQ(fs::exists(marker()), c.marker);
    return;
  }
  // The local verification probed without and then with the key, and the Core accepted the
  // receipt and took the marker away.
  ASSERT_EQ(http_->requests().size(), 2u);
  EXPECT_EQ(http_->requests()[0].url, "http://127.0.0.1:42372/mcp");
  EXPECT_FALSE(hasAuthorization(http_->requests()[0]));
  EXPECT_TRUE(hasAuthorization(http_->requests()[1]));
  EXPECT_TRUE(fs::exists(receipt()));
  EXPECT_FALSE(fs::exists(marker()));
  std::vector<base::Json> calls = coreCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at("argv"), base::Json::array({"skill", "finalize-migration"}));
  EXPECT_EQ(calls[0].at("KESTREL_HOME"), bundle_.paths().stateDirectory().string());
  EXPECT_EQ(calls[0].at("KESTREL_DEFAULT_DIR"), bundle_.paths().workDirectory().string());
}

using S = update::DesktopUpdateTransactionState;
using K = update::Inspection::Kind;
using O = GateCase::Outcome;

// Kind and state are captured by value because the returned function is kept in the table row long
// after this call has ended.
auto withJournal(K kind, S state) {
  return [kind, state](services::ServiceStatus&, update::Inspection& journal) {
    journal = journalIn(kind, state);
  };
}
auto ready() {
  return [](services::ServiceStatus&, update::Inspection&) {};
}
const std::vector<std::string> kNoCalls = {};
const std::vector<std::string> kStatusOnly = {"status"};
// A full run asks for the status once and then checks the listener's ownership twice; both checks
// must appear.
const std::vector<std::string> kVerified = {"status", "validateCoreListenerOwnership",
                                            "validateCoreListenerOwnership"};

// Being terminal is not enough to pass the journal gate: committed passes, rolledBack and failed
// do not. A service that is unregistered, unhealthy or awaiting approval ends the run quietly,
// while a version problem throws. Against a Core reporting v1.4.0, both 1.4.0 and v1.4.0 pass. A
// Core at v1.3.9, a version missing on either side, or the number 140 in place of text gives the
// waiting error.
INSTANTIATE_TEST_SUITE_P(
    Gates, SkillMigrationGateTest,
    ::testing::Values(
        GateCase{"NoJournal", ready(), O::finalizes, kVerified},
        GateCase{"Committed", withJournal(K::terminal, S::committed), O::finalizes, kVerified},
        GateCase{"PlainMode", ready(), O::silent, kNoCalls, /*managed=*/false},
        GateCase{"Staged", withJournal(K::nonTerminal, S::staged), O::silent, kNoCalls},
        GateCase{"Trial", withJournal(K::nonTerminal, S::trial), O::silent, kNoCalls},
        GateCase{"RollingBack", withJournal(K::nonTerminal, S::rollingBack), O::silent, kNoCalls},
        GateCase{"RolledBack", withJournal(K::terminal, S::rolledBack), O::silent, kNoCalls},
        GateCase{"Failed", withJournal(K::terminal, S::failed), O::silent, kNoCalls},
        GateCase{"Unreadable",
                 [](services::ServiceStatus&, update::Inspection& journal) {
                   // There is no envelope here, so the decision has to rest on the kind alone;
                   // reading a state without checking for one would break on this row.
                   journal = update::Inspection{K::unreadable, std::nullopt};
                 },
                 O::silent, kNoCalls},
        GateCase{"NoMarkerTakesNoStatus", ready(), O::silent, kNoCalls, true, /*marker=*/false},
        GateCase{"NotRegistered",
                 [](services::ServiceStatus& status, update::Inspection&) { status.coreRegistered = false; },
                 O::silent, kStatusOnly},
        GateCase{"ApprovalPending",
                 [](services::ServiceStatus& status, update::Inspection&) { status.requiresApproval = true; },
                 O::silent, kStatusOnly},
        GateCase{"Unhealthy",
                 [](services::ServiceStatus& status, update::Inspection&) { status.healthy = false; },
                 O::silent, kStatusOnly},
        GateCase{"BundleVersionWithoutV", ready(), O::finalizes, kVerified, true, true, "1.4.0"},
        GateCase{"BothWithV", ready(), O::finalizes, kVerified, true, true, "v1.4.0"},
        GateCase{"CoreReportsNoVersion",
                 [](services::ServiceStatus& status, update::Inspection&) { status.version.reset(); },
                 O::waiting, kStatusOnly},
        GateCase{"CoreReportsAnotherVersion",
                 [](services::ServiceStatus& status, update::Inspection&) { status.version = "v1.3.9"; },
                 O::waiting, kStatusOnly},
        GateCase{"BundleWithoutVersion", ready(), O::waiting, kStatusOnly, true, true, nullptr},
        GateCase{"BundleVersionNotText", ready(), O::waiting, kStatusOnly, true, true, 140}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkillMigrationTest, InspectsTheJournalOfItsOwnInstallation) {
  InstallerRunner runner = makeRunner();
  runner.finalizeTesselSkillMigrationAfterHealthyService();
  ASSERT_EQ(inspectedPaths_.size(), 1u);
  // The inspection must get the runner's own paths; a default set would look at the journal of a
  // different installation.
  EXPECT_EQ(inspectedPaths_[0], bundle_.paths());
}

TEST_F(SkillMigrationTest, AFailedVerificationWritesNothing) {
  InstallerRunner runner = makeRunner();
  // Armed after makeRunner, which creates the service, and before the call. The error has to come
  // out with its own text, and since verification precedes the receipt, no file may have changed.
  service_->failOn("validateCoreListenerOwnership",
                   std::make_exception_ptr(config::ValidationError("listener not ours")));
  try {
    runner.finalizeTesselSkillMigrationAfterHealthyService();
    FAIL() << "finalised";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, "listener not ours");
  }
  EXPECT_FALSE(fs::exists(receipt()));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_TRUE(coreCalls().empty());
}

TEST_F(SkillMigrationTest, AFailedFinalizeCommandLeavesTheReceiptForTheRetry) {
  bundle_.setKnobs({{"verbs", {{"skill finalize-migration", {{"exit", 1}}}}}});
  InstallerRunner runner = makeRunner();
  try {
    runner.finalizeTesselSkillMigrationAfterHealthyService();
    FAIL() << "finalised";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, kSkillMigrationFinalizationFailed);
  }
  EXPECT_TRUE(fs::exists(receipt()));
  // The failed run is recorded too, so a count of one shows that the command is not repeated
  // within the same call.
  EXPECT_EQ(coreCalls().size(), 1u);
}

TEST_F(SkillMigrationTest, ACoreThatCannotStartPassesTheLaunchErrorOn) {
  // With no execute bit at all the Core cannot be started, not even by root. Read permission
  // stays, because the receipt needs the digest of the file's bytes.
  fs::permissions(bundle_.kestrel(), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  InstallerRunner runner = makeRunner();
  // The launch failure keeps its type; it is not turned into the ValidationError used for a Core
  // that ran and exited with a failure.
  EXPECT_THROW(runner.finalizeTesselSkillMigrationAfterHealthyService(), std::system_error);
  // The receipt comes first, so it is there for the next attempt.
  EXPECT_TRUE(fs::exists(receipt()));
  EXPECT_TRUE(fs::exists(marker()));
}

// ---- The receipt.

TEST_F(SkillMigrationTest, ReceiptNamesTheBundleItsCommitAndItsCoreDigest) {
  InstallerRunner runner = makeRunner();
  runner.issueTesselSkillFinalizeReceipt();

  std::string text = readFile(receipt());
  base::Json written = base::parseJson(text);
  // Parsing the text and writing it again must give the same bytes, so a stray space or another
  // key order would show here although the parsed values are equal.
  EXPECT_EQ(text, base::writeJson(written)) << "not the compact sorted form";
  EXPECT_EQ(written, (base::Json{
                         {"schema_version", 1},
                         {"bundle_identifier", "app.tessel.test"},
                         {"source_commit", "0123456789abcdef0123456789abcdef01234567"},
                         {"core_sha256", base::sha256Hex(readFile(bundle_.kestrel()))},
                         {"app_bundle_path", fs::canonical(bundle_.bundle()).string()},
                         {"runtime_home", bundle_.paths().stateDirectory().string()},
                     }));
  struct stat status;
  // lstat examines the path itself, so a link in the receipt's place would not pass on the mode of
  // its target.
  ASSERT_EQ(::lstat(receipt().c_str(), &status), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
  // clear as well.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // Another Core gives another digest, that of its own bytes.
  std::string firstDigest = written.at("core_sha256");
  // Appending changes the bytes while the path stays the same. The second call must therefore hash
  // the file afresh and replace the existing receipt.
  std::ofstream(bundle_.kestrel(), std::ios::binary | std::ios::app) << "another build";
  runner.issueTesselSkillFinalizeReceipt();
  std::string secondDigest = base::parseJson(readFile(receipt())).at("core_sha256");
  EXPECT_NE(secondDigest, firstDigest);
  EXPECT_EQ(secondDigest, base::sha256Hex(readFile(bundle_.kestrel())));
}

TEST_F(SkillMigrationTest, ReceiptIsWhatTheCoreAccepts) {
  InstallerRunner runner = makeRunner();
  runner.issueTesselSkillFinalizeReceipt();
  platform::ProcessExecution run = bundle_.run({"skill", "finalize-migration"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(fs::exists(marker()));
}

// How a receipt row breaks the ready state; `paths` turns the bundle's paths into the runner's.
struct ReceiptCase {
  const char* name;
  // Changes the bundle on disk and returns the paths for the runner. Only the
  // BundleReachedThroughALink row returns paths that differ from the bundle's own.
  std::function<config::AppPaths(const standins::testing::CoreTestBundle&)> arrange;
  // The refusal's text; none when the receipt is written.
  std::optional<std::string_view> refusal;
};

void PrintTo(const ReceiptCase& c, std::ostream* out) { *out << c.name; }

class ReceiptTest : public SkillMigrationTest, public ::testing::WithParamInterface<ReceiptCase> {};

TEST_P(ReceiptTest, RefusesWhatTheCoreMustNotTrust) {
  const ReceiptCase& c = GetParam();
  // The row is arranged while the argument is evaluated, so the damage is done before the runner
  // exists.
  InstallerRunner runner = makeRunner(c.arrange(bundle_));
  fs::path written = runner.paths.skillMigrationReceiptFile();
  if (!c.refusal) {
    EXPECT_NO_THROW(runner.issueTesselSkillFinalizeReceipt());
    EXPECT_TRUE(fs::exists(written));
    return;
  }
  try {
    runner.issueTesselSkillFinalizeReceipt();
    FAIL() << "wrote the receipt";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, *c.refusal);
  }
  // symlink_status does not follow links, so even a dangling link left at the receipt's place
  // would count as something written.
  EXPECT_FALSE(fs::exists(fs::symlink_status(written)));
}

// The changes are captured as a copy, since the row outlives the argument. An empty object changes
// no key, which gives the Sound row.
auto withInfo(base::Json changes) {
  return [changes](const standins::testing::CoreTestBundle& bundle) {
    editInfo(bundle.bundle(), changes);
    return bundle.paths();
  };
}

auto withPrivateMode(fs::perms mode) {
  return [mode](const standins::testing::CoreTestBundle& bundle) {
    fs::permissions(bundle.paths().applicationSupportDirectory(), mode, fs::perm_options::replace);
    return bundle.paths();
  };
}

// The commit must be 40 lowercase hex digits: 39, 41 or one with capitals is refused. For the
// private folder, 0755 and 0750 fail by their group or other bits and 01700 by the sticky bit,
// though only the owner has access; 02700 is accepted, so setgid does not count.
INSTANTIATE_TEST_SUITE_P(
    Receipt, ReceiptTest,
    ::testing::Values(
        ReceiptCase{"Sound", withInfo(base::Json::object()), std::nullopt},
        ReceiptCase{"UpperCaseCommit",
                    withInfo({{"TesselSourceCommit", "0123456789ABCDEF0123456789abcdef01234567"}}),
                    kAppBuildInformationInvalid},
        ReceiptCase{"Commit39Digits",
                    withInfo({{"TesselSourceCommit", "0123456789abcdef0123456789abcdef0123456"}}),
                    kAppBuildInformationInvalid},
        ReceiptCase{"Commit41Digits",
                    withInfo({{"TesselSourceCommit", "0123456789abcdef0123456789abcdef012345678"}}),
                    kAppBuildInformationInvalid},
        ReceiptCase{"NoCommit", withInfo({{"TesselSourceCommit", nullptr}}), kAppBuildInformationInvalid},
        ReceiptCase{"OtherIdentitysBundleIdentifier", withInfo({{"CFBundleIdentifier", "app.tessel"}}),
                    kAppBuildInformationInvalid},
        ReceiptCase{"NoBundleIdentifier", withInfo({{"CFBundleIdentifier", nullptr}}),
                    kAppBuildInformationInvalid},
        ReceiptCase{"UnreadableInfo",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      // Opening the stream empties the file, leaving an unfinished tag. The parse
                      // failure must come out as the build-information refusal, not as an error of
                      // its own.
                      std::ofstream(bundle.bundle() / "Contents" / "Info.plist") << "<plist";
                      return bundle.paths();
                    },
                    kAppBuildInformationInvalid},
        ReceiptCase{"BundleReachedThroughALink",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      fs::path link = bundle.bundle().parent_path() / "Linked.app";
                      // The link leads to the intact bundle, so identifier, commit and Core are
                      // all in order and only the way to them can cause the refusal.
                      fs::create_directory_symlink(bundle.bundle(), link);
                      config::AppPaths paths = bundle.paths();
                      paths.appBundle = link;
                      return paths;
                    },
                    kSkillMigrationPathsHaveSymbolicLinks},
        ReceiptCase{"StateFolderIsALink",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      fs::path state = bundle.paths().stateDirectory();
                      fs::rename(state, bundle.home() / "real-state");
                      fs::create_directory_symlink(bundle.home() / "real-state", state);
                      return bundle.paths();
                    },
                    kSkillMigrationPathsHaveSymbolicLinks},
        ReceiptCase{"PrivateFolderIsALink",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      fs::path folder = bundle.paths().applicationSupportDirectory();
                      // Renaming keeps the mode at 0700, so the folder behind the link would pass
                      // the permission check; the refusal is for the link itself.
                      fs::rename(folder, bundle.home() / "real-private");
                      fs::create_directory_symlink(bundle.home() / "real-private", folder);
                      return bundle.paths();
                    },
                    kSkillMigrationPathsHaveSymbolicLinks},
        ReceiptCase{"PrivateFolder0755", withPrivateMode(fs::perms(0755)),
                    kSkillMigrationDirectoryPermissionsInvalid},
        ReceiptCase{"PrivateFolder0750", withPrivateMode(fs::perms(0750)),
                    kSkillMigrationDirectoryPermissionsInvalid},
        ReceiptCase{"PrivateFolderSticky", withPrivateMode(fs::perms(01700)),
                    kSkillMigrationDirectoryPermissionsInvalid},
        ReceiptCase{"PrivateFolderSetgidAccepted", withPrivateMode(fs::perms(02700)), std::nullopt},
        ReceiptCase{"PrivateFolderIsAFile",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      fs::path folder = bundle.paths().applicationSupportDirectory();
                      fs::remove_all(folder);
                      // The mode is then set to 0700 as for a proper folder, so it is the file
                      // type and not the permissions that must be refused.
                      std::ofstream(folder) << "not a folder";
                      ::chmod(folder.c_str(), 0700);
                      return bundle.paths();
                    },
                    kSkillMigrationDirectoryPermissionsInvalid},
        ReceiptCase{"CoreIsAFolder",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      // The file has to go first, because a folder cannot be created under a name
                      // that a file still holds.
                      fs::remove(bundle.kestrel());
                      fs::create_directory(bundle.kestrel());
                      return bundle.paths();
                    },
                    kBundledCoreNotRegularFile},
        ReceiptCase{"CoreIsALink",
                    [](const standins::testing::CoreTestBundle& bundle) {
                      fs::rename(bundle.kestrel(), bundle.kestrel().parent_path() / "kestrel-real");
                      // The relative target is resolved from the link's own folder, where the
                      // renamed Core lies. The expected text is the one for links, not the one for
                      // a Core that is no regular file.
                      fs::create_symlink("kestrel-real", bundle.kestrel());
                      return bundle.paths();
                    },
                    kSkillMigrationPathsHaveSymbolicLinks}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkillMigrationTest, ReceiptRefusesAPrivateFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  // Only the owner changes; the mode stays 0700, so the permission bits alone would have been
  // accepted.
  ASSERT_EQ(::chown(privateFolder().c_str(), kOtherUser, kOtherUser), 0);
  InstallerRunner runner = makeRunner();
  try {
    runner.issueTesselSkillFinalizeReceipt();
    FAIL() << "wrote the receipt";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, kSkillMigrationDirectoryPermissionsInvalid);
  }
}

TEST_F(SkillMigrationTest, ReceiptPassesAMissingPrivateFolderAsThePlatformError) {
  // A missing folder is not a refusal: the system error comes through with its code, and the last
  // check makes sure that the runner did not create the folder on the way.
  fs::remove_all(privateFolder());
  InstallerRunner runner = makeRunner();
  try {
    runner.issueTesselSkillFinalizeReceipt();
    FAIL() << "wrote the receipt";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(fs::exists(privateFolder()));
}

}  // namespace
}  // namespace tessel::install::testing
