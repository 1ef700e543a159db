/*
 * Checks the JSON text of the update service state and the update handoff, and the way both are
 * written to disk. The first tests encode and decode in memory: exact text, round trips, and which
 * input is refused. The later ones write into a temporary home and look at modes and folder
 * entries, on success and on two failures, where an exact set of entries proves that no temporary
 * file stays behind.
 */
#include "update/update_state_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/validation_error.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using testing::entriesOf;
using testing::modeOf;
using testing::readFile;

TEST(UpdateStateFiles, AbsentMembersAreLeftOutAndAFalseLockIsKept) {
  // The exact text fixes the key order, the final newline and schema version 1, which is written
  // although the caller sets none.
  EXPECT_EQ(encodeUpdateServiceState({}),
            "{\"core_enabled\":false,\"schema_version\":1,\"tunnel_enabled\":false}\n");
  EXPECT_EQ(encodeUpdateHandoff({.targetVersion = "1.2.0"}),
            "{\"schema_version\":1,\"target_version\":\"1.2.0\"}\n");

  // The lock is optional, so false and absent are different values: if the encoder dropped false,
  // decoding would give none and the round trip below would not compare equal.
  DesktopUpdateServiceState unlocked{.coreEnabled = true, .updateLocked = false};
  EXPECT_EQ(base::parseJson(encodeUpdateServiceState(unlocked))["update_locked"], false);
  EXPECT_EQ(decodeUpdateServiceState(encodeUpdateServiceState(unlocked)), unlocked);
}

TEST(UpdateStateFiles, EveryMemberSurvivesARoundTrip) {
  // Members get values unlike their defaults, so one that is lost makes the comparison fail; the
  // differing pids 41 and 42 also expose a swap.
  const DesktopUpdateServiceState state{.coreEnabled = true,
                                        .tunnelEnabled = true,
                                        .productNamespace = "app.tessel.test",
                                        .sourceCommit = std::string(40, 'a'),
                                        .updateLocked = true,
                                        .oldCorePID = 41,
                                        .oldTunnelPID = 42};
  EXPECT_EQ(decodeUpdateServiceState(encodeUpdateServiceState(state)), state);
  const DesktopUpdateHandoff handoff{.transactionID = std::string(32, 'b'),
                                     .targetVersion = "1.2.0",
                                     .coreRegistration = "requires_approval",
                                     .tunnelRegistration = "unavailable",
                                     .productNamespace = "app.tessel",
                                     .sourceCommit = std::string(40, 'c'),
                                     .corePID = 7,
                                     .tunnelPID = 8};
  EXPECT_EQ(decodeUpdateHandoff(encodeUpdateHandoff(handoff)), handoff);
}

TEST(UpdateStateFiles, DecodingTakesUnknownAndNullMembersAndRefusesWrongTypes) {
  // Schema version 2 is decoded and handed on as it stands, the unknown "later" is passed over,
  // and a null pid or commit reads as none.
  DesktopUpdateServiceState extra = decodeUpdateServiceState(
      R"({"schema_version":2,"core_enabled":true,"tunnel_enabled":false,"later":[1],)"
      R"("old_core_pid":null,"source_commit":null})");
  EXPECT_EQ(extra.schemaVersion, 2);
  EXPECT_TRUE(extra.coreEnabled);
  EXPECT_EQ(extra.oldCorePID, std::nullopt);
  EXPECT_EQ(extra.sourceCommit, std::nullopt);

  // In order: a number for a boolean, no core_enabled, no schema_version, a fractional pid, a
  // string for the lock, and an array in place of the object. Only the refusal is fixed here, not
  // the exception's type.
  const char* refused[] = {
      R"({"schema_version":1,"core_enabled":1,"tunnel_enabled":false})",
      R"({"schema_version":1,"tunnel_enabled":false})",
      R"({"core_enabled":true,"tunnel_enabled":false})",
      R"({"schema_version":1,"core_enabled":true,"tunnel_enabled":false,"old_core_pid":4.5})",
      R"({"schema_version":1,"core_enabled":true,"tunnel_enabled":false,"update_locked":"yes"})",
      R"([1])",
  };
  for (const char* json : refused) {
    EXPECT_ANY_THROW(decodeUpdateServiceState(json)) << json;
  }
  // target_version is the handoff's required member: it may be neither absent nor a number.
  EXPECT_ANY_THROW(decodeUpdateHandoff(R"({"schema_version":1})"));
  EXPECT_ANY_THROW(decodeUpdateHandoff(R"({"schema_version":1,"target_version":3})"));
}

TEST(UpdateStateFiles, AWriteLeavesAnOwnerOnlyFileInAnOwnerOnlyFolderAndNoTemporary) {
  testing::TemporaryFolder home;
  const fs::path folder = home.path() / "Application Support" / "Tessel";
  fs::create_directories(folder);
  // The folder starts at 0744, so the 0700 expected below shows that a write also tightens a
  // folder that already exists.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  writeUpdateServiceState({.coreEnabled = true}, folder / "update-services.json");
  writeUpdateHandoff({.targetVersion = "1.2.0"}, folder / "update-handoff.json");

  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(folder / "update-services.json"), 0600);
  EXPECT_EQ(modeOf(folder / "update-handoff.json"), 0600);
  EXPECT_EQ(entriesOf(folder),
            (std::set<std::string>{"update-handoff.json", "update-services.json"}));
  EXPECT_TRUE(decodeUpdateServiceState(readFile(folder / "update-services.json")).coreEnabled);
}

TEST(UpdateStateFiles, AMissingFolderIsCreatedOwnerOnly) {
  testing::TemporaryFolder home;
  // Neither "a" nor "b" exists, so the write has to create more than one level.
  const fs::path file = home.path() / "a" / "b" / "update-services.json";
  writeUpdateServiceState({}, file);
  EXPECT_EQ(modeOf(file.parent_path()), 0700);
  EXPECT_EQ(modeOf(file), 0600);
}

TEST(UpdateStateFiles, AFolderThatCannotBeMadeFailsWithoutATemporary) {
  testing::TemporaryFolder home;
  // A regular file in the folder's place makes creating the folder fail, so the error is the
  // filesystem's own and comes before anything is written.
  testing::writeFile(home.path() / "blocker", "a file where the folder should be");
  EXPECT_THROW(writeUpdateServiceState({}, home.path() / "blocker" / "update-services.json"),
               fs::filesystem_error);
  EXPECT_EQ(entriesOf(home.path()), std::set<std::string>{"blocker"});
}

TEST(UpdateStateFiles, AFailedRenameNamesTheRecordAndTheSystemsReasonAndLeavesNoTemporary) {
  testing::TemporaryFolder home;
  // A folder with content at the destination cannot be replaced by a file, so the failure comes at
  // the last step, when a temporary would already exist.
  fs::create_directories(home.path() / "update-handoff.json" / "occupied");
  try {
    writeUpdateHandoff({.targetVersion = "1.2.0"}, home.path() / "update-handoff.json");
    FAIL() << "the rename over a folder succeeded";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, "Unable to save Kestrel update handoff confirmation: Is a directory");
  }
  EXPECT_EQ(entriesOf(home.path()), std::set<std::string>{"update-handoff.json"});
}

}  // namespace
}  // namespace tessel::update
