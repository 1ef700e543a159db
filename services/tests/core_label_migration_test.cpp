// The Core agent's move from "<ns>.core" to "<ns>.core-v2": its record file on a real folder, and
// the move itself on a faked machine in virtual time.
#include "base/testing/file_checks.h"
#include "services/core_label_migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "config/validation_error.h"
#include "platform/service_management.h"
#include "services/messages.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAgentBehaviour;
using testing::FakeAgentCall;
using testing::FakeLaunchdWorld;
using testing::FakeListener;

// The same port is spelled out in the KESTREL_PORT text given to installRuntime and in the
// listener addresses below, so a change here has to be made there too.
constexpr int kPort = 8765;
// These are plain integers because setAgentStatus is also given 7 below, a status outside the
// four. The statusAfterRegister literals use the same numbering, so 2 there means
// kRequiresApproval.
constexpr int kNotRegistered = 0;
constexpr int kEnabled = 1;
constexpr int kRequiresApproval = 2;
constexpr int kNotFound = 3;

// Replaces the content of an existing file but keeps its mode. The stream is a temporary, closed
// at the end of the statement, so the bytes can be read back by the next line.
void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

using tessel::testing::readFile;

// The message of the ValidationError `call` throws; a marker when it throws none.
template <class Call>
std::string validationMessage(Call call) {
  // Any exception other than a ValidationError leaves this helper and fails the calling test by
  // itself.
  try {
    call();
  } catch (const config::ValidationError& error) {
    return error.message;
  }
  return "<no ValidationError>";
}

// ---- The record ----

class CoreLabelMigrationRecord : public ::testing::Test {
 protected:
  ::tessel::testing::TemporaryFolder folder;
  // Built from `folder`, so it has to stay declared after it: members are initialised in order of
  // declaration.
  fs::path record = folder.path() / "core-service-label-migration-v2";
};

TEST_F(CoreLabelMigrationRecord, IsWrittenAsExactBytesAndReadBack) {
  // A missing file reads as nullopt, which is not the same as false: false is a recorded move
  // whose approval was still awaited.
  EXPECT_EQ(pendingCoreLabelMigration(record), std::nullopt);

  writeCoreLabelMigration(true, record);
  EXPECT_EQ(readFile(record), "enabled\n");
  EXPECT_EQ(pendingCoreLabelMigration(record), true);

  // The second write goes over an existing record and has to replace it whole, with no bytes of
  // "enabled" left over.
  writeCoreLabelMigration(false, record);
  EXPECT_EQ(readFile(record), "requiresApproval\n");
  EXPECT_EQ(pendingCoreLabelMigration(record), false);
  // Nothing but the record is left in the folder: the temporary was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(CoreLabelMigrationRecord, IsOwnerOnlyFromItsCreationWhateverTheUmaskOrTheFileItReplaces) {
  writeBytes(record, "enabled\n");
  // A write that reopened the old file would keep this wider mode, and the 0600 check below would
  // fail.
  fs::permissions(record, fs::perms(0644));
  // With an empty umask the mode asked for at creation arrives unfiltered, so a file created with
  // 0666 would show as 0666. The umask belongs to the whole process, so it is put back before the
  // first assertion can leave the test.
  const mode_t previous = ::umask(0);
  writeCoreLabelMigration(false, record);
  ::umask(previous);

  struct stat status {};
  // lstat does not follow links, so the type and mode checked here are those of the record itself.
  ASSERT_EQ(::lstat(record.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // The mask keeps the setuid, setgid and sticky bits besides the nine permission bits, so none of
  // them may be set either.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(CoreLabelMigrationRecord, AnyOtherContentIsInvalid) {
  // Near misses of the two valid byte strings: a missing, doubled or CRLF line end, stray spaces,
  // other case. The empty file belongs here too: unlike a missing file, it is an error and not
  // "nothing pending".
  const std::vector<std::string> contents = {
      "enabled",    "enabled\n ", "enabled \n",           "enabled\n\n",
      "ENABLED\n",  "",           "requiresApproval",     " requiresApproval\n",
      "\xff\xfe\n", "enabled\r\n", std::string(4096, 'x'),
  };
  for (const std::string& content : contents) {
    writeBytes(record, content);
    EXPECT_EQ(validationMessage([&] { pendingCoreLabelMigration(record); }),
              kMigrationRecordInvalid)
        << "content: " << content.substr(0, 20);
  }
}

TEST_F(CoreLabelMigrationRecord, ALinkAFolderOrAPipeIsInvalidAndNeverWaitedOn) {
  const fs::path target = folder.path() / "target";
  // The target holds valid bytes, so the refusal below can come only from the record being a link
  // and not from what it leads to.
  writeBytes(target, "enabled\n");

  fs::create_symlink(target, record);
  EXPECT_EQ(validationMessage([&] { pendingCoreLabelMigration(record); }), kMigrationRecordInvalid);
  fs::remove(record);

  // A check that follows links would report this dangling one as absent. It has to raise the error
  // instead of passing for "no move pending".
  fs::create_symlink(folder.path() / "missing", record);
  EXPECT_EQ(validationMessage([&] { pendingCoreLabelMigration(record); }), kMigrationRecordInvalid);
  fs::remove(record);

  fs::create_directory(record);
  EXPECT_EQ(validationMessage([&] { pendingCoreLabelMigration(record); }), kMigrationRecordInvalid);
  fs::remove(record);

  // A pipe without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] {
    return validationMessage([&] { pendingCoreLabelMigration(record); });
  });
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read of a pipe hangs";
  EXPECT_EQ(read.get(), kMigrationRecordInvalid);
}

// ---- The move ----

// A machine with the runtime installed (both Core definitions in the bundle, kestrel.env on port
// 8765) and a controller over it.
class CoreLabelMigration : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so the controller is created before the runtime is
  // installed in the world. Tests may likewise change the installation after the controller
  // exists.
  CoreLabelMigration() { world.installRuntime("KESTREL_PORT=8765\n"); }

  // Bypasses writeCoreLabelMigration on purpose, so that a test can also place content which that
  // function would not write.
  void writeRecord(const std::string& bytes) { writeBytes(record, bytes); }
  std::optional<std::string> recordContent() const {
    // symlink_status does not follow links, so nullopt means that there is no entry of that name
    // at all, not even a dangling link.
    if (!fs::exists(fs::symlink_status(record))) return std::nullopt;
    return readFile(record);
  }

  // A former Core agent with the given status; loaded and running when `running`.
  void legacyAgent(int status, bool running) {
    // The agent's status and its launchd job are set separately in the fake, which lets a test
    // combine them freely, even in ways that contradict each other.
    world.setAgentStatus(legacyPlist, status);
    if (running) world.runJob(legacyLabel, world.newPid());
  }

  // The calls that change a registration, without the status reads.
  std::vector<FakeAgentCall> changes() const {
    // Works on a copy, so the world's own log still holds the status reads for tests that check
    // them.
    std::vector<FakeAgentCall> calls = world.agentCalls();
    std::erase_if(calls, [](const FakeAgentCall& call) { return call.operation == "status"; });
    return calls;
  }

  // Makes the new Core healthy and owned at `offset` (virtual time), as launchd would once the
  // agent it registered has started its job.
  void coreComesUpAt(std::chrono::nanoseconds offset) {
    // This only schedules the start. Call it before the move, because the virtual time that
    // triggers it passes while the move is waiting.
    world.clock().at(offset, [this] { world.startCore(kPort); });
  }

  // Has to stay the first member: the controller and the record path are initialised from it, and
  // members are destroyed in reverse order, so it outlives them.
  FakeLaunchdWorld world;
  std::shared_ptr<ServiceController> controller =
      makeServiceController(world.paths(), world.platform());
  const std::string legacyLabel = "app.tessel.test.core";
  const std::string legacyPlist = "app.tessel.test.core.plist";
  const fs::path record = coreLabelMigrationRecordFile(world.paths());
};

// Pins the path because an interrupted move is found again only through this file. Under another
// name or folder, a record already on disk would go unnoticed.
TEST_F(CoreLabelMigration, TheRecordLivesInApplicationSupport) {
  EXPECT_EQ(record, world.paths().applicationSupportDirectory() / "core-service-label-migration-v2");
}

TEST_F(CoreLabelMigration, NothingToMoveReturnsFalseAtOnceWithoutLookingAtTheBundle) {
  world.setAgentStatus(legacyPlist, kNotFound);
  // The bundle's definitions are gone: step 2 must not reach the precondition checks.
  fs::remove_all(world.paths().agentDefinitionsDirectory());

  EXPECT_FALSE(controller->migrateLegacyCoreRegistrationIfNeeded());

  // One status read of the former agent and one launchctl print of its job settle the question.
  // The status alone is not enough, since a job can be loaded while its agent is not found. The
  // new agent is not asked about at all.
  EXPECT_EQ(world.agentCalls(), (std::vector<FakeAgentCall>{{"status", legacyPlist}}));
  ASSERT_EQ(world.runsOf(FakeLaunchdWorld::kLaunchctlPath).size(), 1u);
  EXPECT_EQ(world.runsOf(FakeLaunchdWorld::kLaunchctlPath)[0].arguments,
            (std::vector<std::string>{"print", "gui/501/" + legacyLabel}));
  // No virtual time has passed, so a start with nothing to move is not delayed by any wait.
  EXPECT_EQ(world.clock().elapsed(), 0ns);
  EXPECT_EQ(recordContent(), std::nullopt);
}

TEST_F(CoreLabelMigration, AnApprovedLegacyCoreIsMovedAndStartedUnderTheNewLabel) {
  legacyAgent(kEnabled, true);
  // An approved move waits for a healthy Core before it returns. Without this scheduled start it
  // would fail, as in the case "approved Core never healthy" further down.
  coreComesUpAt(200ms);

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());

  EXPECT_EQ(world.agentStatus(legacyPlist), kNotRegistered);
  EXPECT_EQ(world.job(legacyLabel), std::nullopt);
  EXPECT_EQ(world.agentStatus(world.corePlist()), kEnabled);
  ASSERT_TRUE(world.job(world.coreLabel()).has_value());
  EXPECT_EQ(recordContent(), std::nullopt);
  // Pins the order of the first two changes: the former agent is unregistered before the new one
  // is registered. Later registration calls are left open, hence the lower bound on the size.
  const std::vector<FakeAgentCall> calls = changes();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], (FakeAgentCall{"unregister", legacyPlist}));
  EXPECT_EQ(calls[1], (FakeAgentCall{"register", world.corePlist()}));
  EXPECT_TRUE(controller->coreReadyForCurrentApp(std::nullopt, 1.0));

  // The move is done: the next call has nothing to do.
  EXPECT_FALSE(controller->migrateLegacyCoreRegistrationIfNeeded());
}

TEST_F(CoreLabelMigration, AnApprovalAwaitingTheUserIsCarriedOverWithoutStartingACore) {
  legacyAgent(kRequiresApproval, false);
  // 2 is kRequiresApproval: the new agent also ends up waiting for the user, which matches what
  // the former one had.
  world.setAgentBehaviour(world.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 2});

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());

  EXPECT_EQ(world.agentStatus(legacyPlist), kNotRegistered);
  EXPECT_EQ(world.agentStatus(world.corePlist()), kRequiresApproval);
  EXPECT_EQ(world.job(world.coreLabel()), std::nullopt);
  EXPECT_EQ(changes(), (std::vector<FakeAgentCall>{{"unregister", legacyPlist},
                                                   {"register", world.corePlist()}}));
  for (const auto& run : world.runsOf(FakeLaunchdWorld::kLaunchctlPath)) {
    EXPECT_EQ(run.arguments[0], "print") << "no kickstart for an agent awaiting approval";
  }
  EXPECT_EQ(recordContent(), std::nullopt);
}

TEST_F(CoreLabelMigration, ANewAgentThatComesUpEnabledCompletesAMoveThatAwaitedApproval) {
  legacyAgent(kRequiresApproval, false);
  // 1 is kEnabled, more than the former agent had. That is accepted, while the reverse, an
  // approved record with a new agent awaiting approval, is a conflict. No healthy Core is
  // scheduled here, yet the move returns true.
  world.setAgentBehaviour(world.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 1});

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());

  // The enabled registration is kept, not torn down, and the record is gone, so no later start
  // repeats the move.
  EXPECT_EQ(world.agentStatus(world.corePlist()), kEnabled);
  EXPECT_EQ(changes(), (std::vector<FakeAgentCall>{{"unregister", legacyPlist},
                                                   {"register", world.corePlist()}}));
  EXPECT_EQ(recordContent(), std::nullopt);
  EXPECT_FALSE(controller->migrateLegacyCoreRegistrationIfNeeded());
}

TEST_F(CoreLabelMigration, ConflictsAndUnverifiableLegacyStatesFailBeforeAnyRecordIsWritten) {
  struct Case {
    const char* name;
    int legacyStatus;
    bool legacyRunning;
    int newStatus;
    bool newRunning;
    std::string_view message;
  };
  // One sign of the new registration is enough for a conflict: status enabled without a job, or a
  // loaded job without a registration. A former job that is loaded while its status is 0 or 3
  // contradicts itself, and 7 is no known status.
  const std::vector<Case> cases = {
      {"both enabled", kEnabled, true, kEnabled, false, kMigrationBothRegistrationsExist},
      {"new label loaded", kEnabled, true, kNotRegistered, true, kMigrationBothRegistrationsExist},
      {"legacy loaded but gone", kNotRegistered, true, kNotRegistered, false,
       kMigrationLegacyJobUnverifiable},
      {"legacy not found but loaded", kNotFound, true, kNotFound, false,
       kMigrationLegacyJobUnverifiable},
      {"legacy unknown status", 7, false, kNotRegistered, false,
       kMigrationLegacyStatusUnverifiable},
  };
  for (const Case& c : cases) {
    // A new world for each case, hiding the fixture's, so that jobs, statuses and the call log of
    // one case cannot reach the next.
    FakeLaunchdWorld world;
    world.installRuntime("KESTREL_PORT=8765\n");
    auto controller = makeServiceController(world.paths(), world.platform());
    world.setAgentStatus(legacyPlist, c.legacyStatus);
    if (c.legacyRunning) world.runJob(legacyLabel, world.newPid());
    world.setAgentStatus(world.corePlist(), c.newStatus);
    if (c.newRunning) world.runJob(world.coreLabel(), world.newPid());

    EXPECT_EQ(validationMessage([&] { controller->migrateLegacyCoreRegistrationIfNeeded(); }),
              c.message)
        << c.name;
    EXPECT_FALSE(fs::exists(coreLabelMigrationRecordFile(world.paths()))) << c.name;
    // Status reads are the only agent calls allowed, so both registrations are as the case set
    // them up.
    for (const FakeAgentCall& call : world.agentCalls()) {
      EXPECT_EQ(call.operation, "status") << c.name;
    }
  }
}

TEST_F(CoreLabelMigration, AMissingLegacyDefinitionStopsTheMoveBeforeAnythingChanges) {
  legacyAgent(kEnabled, true);
  // Removes the former definition alone. The agent itself is enabled and running, so the move has
  // work to do and must stop at its precondition check.
  fs::remove(world.paths().agentDefinitionsDirectory() / legacyPlist);

  const std::string message =
      validationMessage([&] { controller->migrateLegacyCoreRegistrationIfNeeded(); });

  EXPECT_NE(message.find("Legacy Core"), std::string::npos) << message;
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(recordContent(), std::nullopt);
  EXPECT_EQ(world.agentStatus(legacyPlist), kEnabled);
}

TEST_F(CoreLabelMigration, AMoveInterruptedAfterTheStartFinishesOnceTheNewCoreIsHealthy) {
  // Stands for an earlier call that wrote the record, moved the registration and ended before the
  // new Core was seen healthy.
  writeRecord("enabled\n");
  world.setAgentStatus(world.corePlist(), kEnabled);
  coreComesUpAt(2s);

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());

  // The new agent is already enabled, so the resumed move just waits for health and does not
  // register it again.
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(recordContent(), std::nullopt);
  // The Core comes up at 2 s, so the move cannot finish earlier. Ending before 3 s shows that it
  // notices health within a second.
  EXPECT_GE(world.clock().elapsed(), 2s);
  EXPECT_LT(world.clock().elapsed(), 3s);
}

TEST_F(CoreLabelMigration, AResumedMoveWhoseNewCoreStaysUnhealthyFailsAfterThirtySeconds) {
  writeRecord("enabled\n");
  world.setAgentStatus(world.corePlist(), kEnabled);

  EXPECT_EQ(validationMessage([&] { controller->migrateLegacyCoreRegistrationIfNeeded(); }),
            kMigrationNewCoreNotHealthy);

  // The limit is 30 s of virtual time, with up to one second left for the last polling step.
  EXPECT_GE(world.clock().elapsed(), 30s);
  EXPECT_LT(world.clock().elapsed(), 31s);
  // The record outlives the timeout, so a later call can resume the move.
  EXPECT_EQ(recordContent(), "enabled\n");
}

TEST_F(CoreLabelMigration, AResumedMoveWhoseAgentAwaitsApprovalAsRecordedFinishes) {
  // The recorded approval and the new agent's status agree, which completes the move. No Core is
  // started in this test, so none is waited for.
  writeRecord("requiresApproval\n");
  world.setAgentStatus(world.corePlist(), kRequiresApproval);

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());

  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(recordContent(), std::nullopt);
}

TEST_F(CoreLabelMigration, AnApprovedRecordWithANewAgentAwaitingApprovalIsAConflict) {
  // The record says the user had approved the former agent, but the new one still awaits approval.
  // Finishing here would lose that approval silently, so the call fails and keeps the record.
  writeRecord("enabled\n");
  world.setAgentStatus(world.corePlist(), kRequiresApproval);

  EXPECT_EQ(validationMessage([&] { controller->migrateLegacyCoreRegistrationIfNeeded(); }),
            kMigrationBothRegistrationsExist);
  EXPECT_EQ(recordContent(), "enabled\n");
}

TEST_F(CoreLabelMigration, AnInvalidRecordFailsEveryCallBeforeAnythingElse) {
  // Only the line end is missing, which already makes the record invalid.
  writeRecord("enabled");
  legacyAgent(kEnabled, true);

  // The second call shows that the first neither removed nor repaired the file. The enabled former
  // agent is not even asked for its status.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(validationMessage([&] { controller->migrateLegacyCoreRegistrationIfNeeded(); }),
              kMigrationRecordInvalid);
  }
  EXPECT_TRUE(world.agentCalls().empty());
  EXPECT_EQ(recordContent(), "enabled");
}

TEST_F(CoreLabelMigration, TheRecordCarriesTheApprovalOnceTheLegacyAgentIsGone) {
  // An earlier call recorded "awaiting approval", removed the former agent and stopped.
  writeRecord("requiresApproval\n");
  world.setAgentBehaviour(world.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 2});

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());

  // There is no unregister, as the former agent is already gone. The approval to carry over can
  // then come only from the record.
  EXPECT_EQ(changes(), (std::vector<FakeAgentCall>{{"register", world.corePlist()}}));
  EXPECT_EQ(recordContent(), std::nullopt);
}

TEST_F(CoreLabelMigration, AnOldCoreOnlyOnIPv6DoesNotHoldUpTheMove) {
  legacyAgent(kRequiresApproval, false);
  world.setAgentBehaviour(world.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 2});
  world.addListener(FakeListener{kPort, 4001, "IPv6", "[::1]:8765"});
  world.addListener(FakeListener{kPort, 4001, "IPv4", "127.0.0.2:8765"});

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());
  EXPECT_EQ(world.clock().elapsed(), 0ns);
  EXPECT_EQ(world.runsOf(FakeLaunchdWorld::kLsofPath).size(), 1u);
}

TEST_F(CoreLabelMigration, TheMoveWaitsForTheOldCoreToLetGoOfItsPort) {
  legacyAgent(kRequiresApproval, false);
  world.setAgentBehaviour(world.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 2});
  world.addListener(FakeListener{kPort, 4001, "IPv4", "*:8765"});
  // The port is freed at 1.5 s, and the upper bound of 1.7 s below means that the move has to
  // notice this within 200 ms.
  world.clock().at(1500ms, [this] { world.removeListenersOf(4001); });

  EXPECT_TRUE(controller->migrateLegacyCoreRegistrationIfNeeded());
  EXPECT_GE(world.clock().elapsed(), 1500ms);
  EXPECT_LT(world.clock().elapsed(), 1700ms);
}

TEST_F(CoreLabelMigration, EveryFailureOnceTheRecordIsWrittenKeepsIt) {
  struct Case {
    const char* name;
    // Receives the world of its own case. The fixture's world is not the one under test here.
    std::function<void(FakeLaunchdWorld&)> arrange;
    // The expected message; empty for a platform error.
    std::string_view message;
    bool approved = false;
  };
  const std::vector<Case> cases = {
      {"legacy unregister refused",
       [&](FakeLaunchdWorld& w) {
         w.setAgentBehaviour(legacyPlist, FakeAgentBehaviour{.unregisterError = "refused"});
       },
       ""},
      {"legacy stays loaded",
       [&](FakeLaunchdWorld& w) {
         // 60 s outlasts the time the move waits for the job to unload, so it gives up while the
         // former label is still loaded.
         w.setAgentBehaviour(legacyPlist, FakeAgentBehaviour{.unloadDelay = 60s});
       },
       "System state did not settle after unregistering the background service."},
      {"configuration missing",
       [&](FakeLaunchdWorld& w) { fs::remove(w.paths().configurationFile()); },
       kMigrationConfigurationUnreadable},
      {"port never released",
       [&](FakeLaunchdWorld& w) { w.addListener(FakeListener{kPort, 4001, "IPv4", "0.0.0.0:8765"}); },
       kMigrationPortNotReleased},
      {"lsof unusable",
       [&](FakeLaunchdWorld& w) { w.scriptLsof(platform::ProcessExecution{2, "lsof: boom\n"}); },
       kMigrationPortReleaseUnverifiable},
      {"register refused",
       [&](FakeLaunchdWorld& w) {
         w.setAgentBehaviour(w.corePlist(), FakeAgentBehaviour{.registerError = "refused"});
       },
       ""},
      {"new agent not runnable",
       [&](FakeLaunchdWorld& w) {
         // 0 is kNotRegistered: the register call itself succeeds but leaves an agent that can
         // neither run nor be approved.
         w.setAgentBehaviour(w.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 0});
       },
       kMigrationApprovalNotPreserved},
      {"approved Core never healthy", [](FakeLaunchdWorld&) {}, "", true},
  };
  for (const Case& c : cases) {
    FakeLaunchdWorld world;
    world.installRuntime("KESTREL_PORT=8765\n");
    auto controller = makeServiceController(world.paths(), world.platform());
    world.setAgentStatus(legacyPlist, c.approved ? kEnabled : kRequiresApproval);
    world.runJob(legacyLabel, world.newPid());
    // Runs after the common setup, so a case can take away or override what was just installed.
    c.arrange(world);

    bool failed = false;
    try {
      controller->migrateLegacyCoreRegistrationIfNeeded();
    } catch (const config::ValidationError& error) {
      failed = true;
      // With an empty message either kind of exception passes. With a message given, it has to be
      // a ValidationError with exactly that text, since the second handler rejects any other.
      if (!c.message.empty()) {
        EXPECT_EQ(error.message, c.message) << c.name;
      }
    } catch (const std::exception& error) {
      failed = true;
      EXPECT_TRUE(c.message.empty()) << c.name << ": " << error.what();
    }
    EXPECT_TRUE(failed) << c.name;
    const fs::path record = coreLabelMigrationRecordFile(world.paths());
    ASSERT_TRUE(fs::exists(record)) << c.name;
    // The record still holds the approval the former agent had at the start. By then that agent
    // may be unregistered, and its status could no longer tell.
    EXPECT_EQ(readFile(record), c.approved ? "enabled\n" : "requiresApproval\n") << c.name;
  }
}

TEST_F(CoreLabelMigration, CoreWasApprovedForStartupCountsAPendingApproval) {
  struct Case {
    const char* name;
    int newStatus;
    std::optional<std::string> recordBytes;
    int legacyStatus;
    bool expected;
  };
  // The rows show an order of precedence. An enabled new agent gives true, and one awaiting
  // approval or of unknown status gives false, whatever the record says. With the new agent at 0
  // or 3 the record decides, even against an enabled former agent, and an invalid record gives
  // false. Without a record, the former agent's status counts.
  const std::vector<Case> cases = {
      {"new enabled", kEnabled, std::nullopt, kNotFound, true},
      {"new enabled, record awaiting", kEnabled, "requiresApproval\n", kNotFound, true},
      {"new awaiting approval", kRequiresApproval, "enabled\n", kEnabled, false},
      {"new unknown status", 7, "enabled\n", kEnabled, false},
      {"pending approved move", kNotRegistered, "enabled\n", kNotRegistered, true},
      {"pending unapproved move", kNotFound, "requiresApproval\n", kEnabled, false},
      {"invalid record", kNotRegistered, "enabled", kEnabled, false},
      {"legacy enabled", kNotFound, std::nullopt, kEnabled, true},
      {"legacy awaiting approval", kNotRegistered, std::nullopt, kRequiresApproval, false},
      {"nothing at all", kNotRegistered, std::nullopt, kNotRegistered, false},
  };
  for (const Case& c : cases) {
    // The cases share the fixture's world, so the record of the previous one has to go first. Both
    // statuses are set anew for each case.
    fs::remove(record);
    world.setAgentStatus(world.corePlist(), c.newStatus);
    world.setAgentStatus(legacyPlist, c.legacyStatus);
    if (c.recordBytes) writeRecord(*c.recordBytes);
    EXPECT_EQ(controller->coreWasApprovedForStartup(), c.expected) << c.name;
  }
  fs::remove(record);
  fs::create_directory(record);
  // Not registered, so the answer depends on more than the new agent. The folder in place of the
  // record has to give false and not an exception.
  world.setAgentStatus(world.corePlist(), kNotRegistered);
  EXPECT_FALSE(controller->coreWasApprovedForStartup()) << "a folder as the record";
}

}  // namespace
}  // namespace tessel::services
