/*
 * Checks how InstallerRunner::recoverFromFailedInstall cleans up after a failed install and which
 * error it throws. The fixture writes the old files, takes a snapshot, writes the new ones and
 * then hands the runner a RecoveryRecord. With a managed identity, a connection conflict stops the
 * services, commits the migration and keeps the new files. Other failures, and any failure in
 * plain mode, go through a restore chain that brings back files, migration and agents. The fake
 * service records its calls, so the tests can compare the exact order of steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/app_paths.h"
#include "config/managed_runtime_error.h"
#include "config/product_identity.h"
#include "config/validation_error.h"
#include "install/install_recovery.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/testing/fake_installer_service.h"
#include "platform/system_log.h"

namespace tessel::install {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::FakeInstallerLifecycle;
using testing::FakeInstallerService;

// Any identity other than the two products' runs the installer in plain mode.
config::DesktopProductIdentity plainIdentity() {
  config::DesktopProductIdentity identity = config::DesktopProductIdentity::test();
  identity.productNamespace = "org.example.kestrel";
  return identity;
}

// A missing file gives nullopt and an empty one an empty string, so comparing with expected text
// also fails when the file is absent.
std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using tessel::testing::writeFile;

// What a failed install left behind and what it had found: kestrel.env and cloudflared.env
// existed before the install and were rewritten, the token file appeared, the commit record
// existed and was left alone.
class RecoveryTest : public ::testing::Test {
 public:
  // Builds the whole scene for one identity, and the order matters: the paths feed the service,
  // the service feeds the runner and lifecycle, and the runner takes the snapshot between the two
  // rounds of writes.
  void useIdentity(const config::DesktopProductIdentity& identity) {
    paths = config::AppPaths{folder.path() / "home", folder.path() / "Tessel Test.app", identity};
    service = std::make_shared<FakeInstallerService>(paths);
    log = std::make_shared<platform::CapturingSystemLog>();
    InstallerOptions options;
    options.log = log;
    runner.emplace(service, options);
    // Rebuilt on each call because the service it works on has just been replaced.
    lifecycle.emplace(*service);

    writeFile(paths.configurationFile(), "KESTREL_PORT='42372'\n# before\n");
    writeFile(paths.tunnelEnvironmentFile(), "KESTREL_TUNNEL_MODE='none'\n");
    writeFile(paths.applicationSupportDirectory() / "managed-service-source-commit", "old commit\n");
    // The snapshot must see the old contents and no token file. Taken any later, it would record
    // the new state and a restore would change nothing.
    record.snapshot = runner->snapshotManagedFiles();
    writeFile(paths.configurationFile(), "KESTREL_PORT='42372'\nKESTREL_AUTH_TOKEN='new'\n");
    writeFile(paths.tunnelEnvironmentFile(), "KESTREL_TUNNEL_MODE='quick'\n");
    // This file is absent from the snapshot, so restoring means deleting it, not rewriting it.
    writeFile(paths.tunnelTokenFile(), "new-token");
  }

  // A fresh home and fake for one row of a table.
  void startOver(const config::DesktopProductIdentity& identity) {
    // Clearing the record first lets go of a migration still held from the previous row while that
    // row's service exists.
    record = RecoveryRecord{};
    // Otherwise the previous row's token file could still be there when the next snapshot is
    // taken, and would count as an old file.
    std::filesystem::remove_all(folder.path() / "home");
    useIdentity(identity);
  }

  void beginMigration() {
    service->migrationBegins = true;
    record.migration = service->beginLegacyMigration();
    // Drops the calls made by starting the migration, so the expected lists begin with the
    // recovery's first step.
    service->clearCalls();
  }

  // Runs the recovery for `installError` and returns what it threw.
  std::exception_ptr recover(std::exception_ptr installError) {
    // Recovery must end by throwing. The exception is returned as a pointer so that tests can
    // compare its identity as well as its text.
    try {
      runner->recoverFromFailedInstall(installError, record, *lifecycle);
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the recovery returned";
    return nullptr;
  }

  bool filesRestored() const {
    return readFile(paths.configurationFile()) == "KESTREL_PORT='42372'\n# before\n" &&
           readFile(paths.tunnelEnvironmentFile()) == "KESTREL_TUNNEL_MODE='none'\n" &&
           !std::filesystem::exists(paths.tunnelTokenFile()) &&
           readFile(paths.applicationSupportDirectory() / "managed-service-source-commit") == "old commit\n";
  }

  // The counterpart of filesRestored for the conflict branch. It leaves out the commit record,
  // which is the same before and after.
  bool newFilesKept() const {
    return readFile(paths.configurationFile()) == "KESTREL_PORT='42372'\nKESTREL_AUTH_TOKEN='new'\n" &&
           readFile(paths.tunnelEnvironmentFile()) == "KESTREL_TUNNEL_MODE='quick'\n" &&
           readFile(paths.tunnelTokenFile()) == "new-token";
  }

  tessel::testing::TemporaryFolder folder;
  config::AppPaths paths;
  std::shared_ptr<FakeInstallerService> service;
  std::shared_ptr<platform::CapturingSystemLog> log;
  std::optional<InstallerRunner> runner;
  std::optional<FakeInstallerLifecycle> lifecycle;
  // Declared last and so destroyed first: a migration still held here is released while the
  // service exists.
  RecoveryRecord record;
};

// Expects a non-null pointer to a std::exception; another type would escape this function.
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The conflict field says which outcome is expected, not which error is thrown: the plain row with
// a conflict error has it set to false.
struct BranchCase {
  const char* name;
  bool managed;
  std::exception_ptr installError;
  bool conflict;
};

// Keeping the new state takes both a managed identity and a connection conflict. A conflict in
// plain mode restores, as does a validation or other error in managed mode.
TEST_F(RecoveryTest, ManagedConnectionConflictKeepsTheNewStateAndEveryOtherFailureRestores) {
  const std::vector<BranchCase> cases = {
      {"managed, conflict", true,
       std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false)), true},
      {"managed, conflict already marked failed", true,
       std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(true)), true},
      {"managed, validation error", true, std::make_exception_ptr(config::ValidationError("broken")), false},
      {"managed, other error", true, std::make_exception_ptr(std::runtime_error("disk")), false},
      {"plain, conflict", false,
       std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false)), false},
      {"plain, validation error", false, std::make_exception_ptr(config::ValidationError("broken")), false},
  };
  for (const BranchCase& row : cases) {
    SCOPED_TRACE(row.name);
    startOver(row.managed ? config::DesktopProductIdentity::test() : plainIdentity());
    beginMigration();

    std::exception_ptr thrown = recover(row.installError);

    // Either way, what reaches the caller is the install error itself, not a copy.
    EXPECT_EQ(thrown, row.installError);
    // When the steps succeed, neither branch writes to the log.
    EXPECT_THAT(log->lines(), IsEmpty());
    if (row.conflict) {
      // Both branches begin by turning the Tunnel off and stopping Core; they part at the
      // migration, which is committed here and rolled back below.
      EXPECT_THAT(service->calls(), ElementsAre("setTunnelEnabled(false)", "stop", "migration.commit"));
      EXPECT_TRUE(newFilesKept());
    } else {
      EXPECT_THAT(service->calls(), ElementsAre("setTunnelEnabled(false)", "stop", "migration.rollback"));
      EXPECT_TRUE(filesRestored());
    }
  }
}

struct ConflictStepCase {
  const char* failingCall;
  std::string_view logLine;
};

// Steps of the conflict branch are independent: a failure is logged and the next step still runs.
// The error goes in with recoveryFailed false and comes out with it true, which also changes its
// message.
TEST_F(RecoveryTest, AFailedConflictStepIsLoggedTheLaterStepsStillRunAndRecoveryIsMarkedFailed) {
  const std::vector<ConflictStepCase> cases = {
      {"setTunnelEnabled(false)", "Tessel 本地连接冲突后 Tunnel 未能停用：boom"},
      {"stop", "Tessel 本地连接冲突后 Core 未能停止：boom"},
      {"migration.commit", "Tessel 本地连接冲突后旧结构清理未能完成：boom"},
  };
  for (const ConflictStepCase& row : cases) {
    SCOPED_TRACE(row.failingCall);
    startOver(config::DesktopProductIdentity::test());
    beginMigration();
    service->failOn(row.failingCall, std::make_exception_ptr(config::ValidationError("boom")));

    std::exception_ptr thrown =
        recover(std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false)));

    // The fake records a call even when it is told to fail, so the list is the same for each row.
    EXPECT_THAT(service->calls(), ElementsAre("setTunnelEnabled(false)", "stop", "migration.commit"));
    EXPECT_THAT(log->lines(), ElementsAre(std::string(row.logLine)));
    try {
      std::rethrow_exception(thrown);
    } catch (const config::ManagedRuntimeError& error) {
      EXPECT_TRUE(error.recoveryFailed());
      EXPECT_STREQ(error.what(),
                   "Another application is using the connection required by the local service, and the "
                   "background service could not be fully stopped.");
    } catch (...) {
      ADD_FAILURE() << "not a ManagedRuntimeError: " << messageOf(thrown);
    }
    // Even an incomplete cleanup does not fall back to restoring the old files.
    EXPECT_TRUE(newFilesKept());
  }
}

// Two failures give two log lines, in step order. beginMigration is not called, so there is
// nothing to commit and the list ends at "stop".
TEST_F(RecoveryTest, EveryFailedConflictStepGetsItsOwnLineAndNoMigrationMeansNoCommit) {
  useIdentity(config::DesktopProductIdentity::test());
  // A runtime_error here and a ValidationError below are logged alike, each with its own text
  // after the prefix.
  service->failOn("setTunnelEnabled(false)", std::make_exception_ptr(std::runtime_error("launchd gone")));
  service->failOn("stop", std::make_exception_ptr(config::ValidationError("Kestrel Core: busy")));

  std::exception_ptr thrown =
      recover(std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false)));

  EXPECT_THAT(service->calls(), ElementsAre("setTunnelEnabled(false)", "stop"));
  EXPECT_THAT(log->lines(), ElementsAre("Tessel 本地连接冲突后 Tunnel 未能停用：launchd gone",
                                        "Tessel 本地连接冲突后 Core 未能停止：Kestrel Core: busy"));
  EXPECT_EQ(messageOf(thrown),
            "Another application is using the connection required by the local service, and the "
            "background service could not be fully stopped.");
}

// The three flags are copied into the recovery record; calls is the full sequence they should lead
// to.
struct RegistrationCase {
  bool coreRegistered;
  bool coreAwaitedApproval;
  bool tunnelRegistered;
  std::vector<std::string> calls;
};

// Agents restart only after the rollback. Core registered or merely awaiting approval both lead to
// "start(false)", and a registered Tunnel leads to "setTunnelEnabled(true)". With Core and Tunnel
// both registered, the two calls follow in that order.
TEST_F(RecoveryTest, TheRestoreBringsBackExactlyTheAgentsThatWereRegisteredCoreFirst) {
  const std::vector<RegistrationCase> cases = {
      {false, false, false, {"setTunnelEnabled(false)", "stop", "migration.rollback"}},
      {true, false, false, {"setTunnelEnabled(false)", "stop", "migration.rollback", "start(false)"}},
      {false, true, false, {"setTunnelEnabled(false)", "stop", "migration.rollback", "start(false)"}},
      {false, false, true, {"setTunnelEnabled(false)", "stop", "migration.rollback", "setTunnelEnabled(true)"}},
      {true, false, true,
       {"setTunnelEnabled(false)", "stop", "migration.rollback", "start(false)", "setTunnelEnabled(true)"}},
  };
  for (const RegistrationCase& row : cases) {
    SCOPED_TRACE(::testing::Message() << "core " << row.coreRegistered << ", approval "
                                      << row.coreAwaitedApproval << ", tunnel " << row.tunnelRegistered);
    startOver(config::DesktopProductIdentity::test());
    beginMigration();
    // Set after startOver, which resets the record and would wipe these flags.
    record.coreWasRegistered = row.coreRegistered;
    record.coreAwaitedApproval = row.coreAwaitedApproval;
    record.tunnelWasRegistered = row.tunnelRegistered;
    auto installError = std::make_exception_ptr(config::ValidationError("install broke"));

    EXPECT_EQ(recover(installError), installError);
    EXPECT_THAT(service->calls(), ElementsAreArray(row.calls));
    EXPECT_TRUE(filesRestored());
  }
}

// One failure in the restore chain, with the calls that should remain and the text the combined
// error should carry.
struct RestoreStepCase {
  const char* name;
  // Sets up the failure of one restore step.
  std::function<void(RecoveryTest&)> fail;
  std::vector<std::string> calls;
  // The restore step's own text, or its start when it carries the system's words.
  std::string stepError;
  // Tells whether the chain got as far as rewriting kestrel.env before it failed.
  bool kestrelEnvRestored;
};

// Unlike the conflict branch, the restore chain stops at its first failure. If "stop" fails, the
// files are not rewritten and no agent is started again, yet "migration.rollback" still appears in
// the calls.
TEST_F(RecoveryTest, AFailedRestoreStepEndsTheChainWithBothErrorsAndTheMigrationRollsBack) {
  auto failCall = [](const char* call) {
    return [call](RecoveryTest& test) {
      test.service->failOn(call, std::make_exception_ptr(config::ValidationError("boom")), 1);
    };
  };
  const std::vector<RestoreStepCase> cases = {
      {"1 Tunnel off", failCall("setTunnelEnabled(false)"), {"setTunnelEnabled(false)", "migration.rollback"},
       "boom", false},
      {"2 stop", failCall("stop"), {"setTunnelEnabled(false)", "stop", "migration.rollback"}, "boom", false},
      {"3 files: the second file cannot be written",
       [](RecoveryTest& test) {
         // A directory with something in it takes the file's place, so the atomic replacement of
         // cloudflared.env fails. kestrel.env is written before it, which is why this row still
         // expects that file restored.
         std::filesystem::remove(test.paths.tunnelEnvironmentFile());
         writeFile(test.paths.tunnelEnvironmentFile() / "occupied", "x");
       },
       {"setTunnelEnabled(false)", "stop", "migration.rollback"},
       "Unable to atomically replace cloudflared.env: ", true},
      {"4 rollback", failCall("migration.rollback"), {"setTunnelEnabled(false)", "stop", "migration.rollback"},
       "boom", true},
      {"5 start", failCall("start(false)"),
       {"setTunnelEnabled(false)", "stop", "migration.rollback", "start(false)"}, "boom", true},
      {"6 Tunnel on", failCall("setTunnelEnabled(true)"),
       {"setTunnelEnabled(false)", "stop", "migration.rollback", "start(false)", "setTunnelEnabled(true)"},
       "boom", true},
  };
  for (const RestoreStepCase& row : cases) {
    SCOPED_TRACE(row.name);
    startOver(config::DesktopProductIdentity::test());
    beginMigration();
    // Both agents count as registered, so the chain has all six steps and the last two rows have a
    // call to fail.
    record.coreWasRegistered = true;
    record.tunnelWasRegistered = true;
    // Must follow startOver, which replaces both the service and the files that a row tampers
    // with.
    row.fail(*this);

    std::exception_ptr thrown = recover(std::make_exception_ptr(config::ValidationError("install broke")));

    // The migration the chain did not reach is rolled back when the recovery lets go of it.
    EXPECT_THAT(service->calls(), ElementsAreArray(row.calls));
    // The record must not hold the migration after recovery, or it could be settled a second time.
    EXPECT_FALSE(record.migration);
    try {
      std::rethrow_exception(thrown);
    } catch (const config::ValidationError& error) {
      // The combined text is a fixed sentence, the install error, "; " and the step's error, for
      // example "install broke; boom". Only the start is compared because the file step ends in
      // words from the system.
      EXPECT_THAT(error.message,
                  StartsWith("Failed to apply configuration, and restoring the pre-install state also failed: "
                             "install broke; " +
                             row.stepError));
      // Where the step's text is fully known, the end is checked too, so nothing may follow it.
      if (row.stepError == "boom") {
        EXPECT_THAT(error.message, ::testing::EndsWith("; boom"));
      }
    } catch (...) {
      ADD_FAILURE() << "not a ValidationError: " << messageOf(thrown);
    }
    EXPECT_EQ(readFile(paths.configurationFile()) == "KESTREL_PORT='42372'\n# before\n", row.kestrelEnvRestored);
    // A failed restore step is reported through the thrown error alone, not through the log.
    EXPECT_THAT(log->lines(), IsEmpty());
  }
}

TEST_F(RecoveryTest, APlainRestoreRunsTheSameChainWithoutAMigration) {
  useIdentity(plainIdentity());
  record.coreWasRegistered = true;
  // The conflict error is chosen on purpose: in plain mode it must still lead to the restore, and
  // the caller gets this same exception back.
  auto installError = std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false));

  EXPECT_EQ(recover(installError), installError);
  // Without a migration the chain goes straight from "stop" and the file restore to starting Core,
  // with no rollback call. The Tunnel was not marked as registered, so it stays off.
  EXPECT_THAT(service->calls(), ElementsAre("setTunnelEnabled(false)", "stop", "start(false)"));
  EXPECT_TRUE(filesRestored());
}

}  // namespace
}  // namespace tessel::install
