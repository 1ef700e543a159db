// The stand-in Core's update verbs, run as the app runs them: the installed test bundle's own
// kestrel in a test HOME, with the staging library's real copies, journal, lock and arbiter.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/case_name.h"
#include "base/testing/file_checks.h"
#include "cmd/kestrel-arbiter/tests/staged_bundles.h"
#include "config/product_identity.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/crash_points.h"
#include "internal/updateengine/validate.h"
#include "internal/updateplatform/plan.h"
#include "platform/child_process.h"
#include "platform/file_descriptor.h"
#include "platform/info_plist.h"
#include "standins/common/standin_state.h"
#include "update/update_command.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using arbitercmd::testing::StagedBundles;
using base::Json;
using update::UpdateProgressEvent;

// The knobs of this HOME: the stand-in Core's and the hooked arbiter's, which hangs where the
// trial would begin, so a started arbiter keeps running, holding the lock, until the test ends it.
void writeHomeKnobs(const Json& kestrel = Json::object()) {
  // The arbiter's hang is written along with the Core's knobs on each call, so a test that sets
  // knobs of its own after the constructor still gets an arbiter that stops there.
  writeKnobs(*standinStateFolder(),
             {{"kestrel", kestrel},
              {"kestrel-arbiter", {{"points", {{updateengine::kBeforeTrialJournal, "hang"}}}}}});
}

// The freeze record the app leaves before it runs the update command.
Json freezeRecord() {
  // A record the update command accepts. The two enabled flags differ, so a mix-up of Core and
  // Tunnel would show in the journal. The pids of 0 name no old process; refusal cases put living
  // ones in their place.
  return {{"schema_version", 1},
          {"core_enabled", true},
          {"tunnel_enabled", false},
          {"product_namespace", config::DesktopProductIdentity::test().productNamespace},
          {"source_commit", arbitercmd::testing::kSourceCommit},
          {"update_locked", true},
          {"old_core_pid", 0},
          {"old_tunnel_pid", 0}};
}

fs::path recordPath(const StagedBundles& world) { return world.root / "update-services.json"; }

// The mode is part of what the command checks: the same record written with 0644 is refused.
void writeRecord(const StagedBundles& world, const Json& record, mode_t mode = 0600) {
  tessel::testing::writeFile(recordPath(world), base::writeJson(record), mode);
}

// Runs the kestrel inside the installed app, not the one in the staged bundle, and waits for its
// end. Standard input is null, so the verb can't wait for typed input, and the deadline of 60 s
// bounds a hang.
platform::ChildProcessResult runCore(const StagedBundles& world, const std::vector<std::string>& arguments) {
  platform::ChildProcessRequest request;
  request.executable = (world.request.installedApp / "Contents" / "Helpers" / "kestrel").string();
  request.arguments = arguments;
  request.input.kind = platform::ChildInput::Kind::null;
  request.deadline = std::chrono::steady_clock::now() + 60s;
  return platform::runChildProcess(request);
}

platform::ChildProcessResult stageWithCore(const StagedBundles& world) {
  return runCore(world, {"tessel-update", "--staged-app", world.request.newApp.string()});
}

struct Progress {
  std::vector<UpdateProgressEvent> events;
  std::vector<std::string> warnings;
};

// The command's standard output read as the app reads it.
Progress decode(std::string output) {
  Progress progress;
  update::consumeUpdateProgressLines(
      output, [&](const UpdateProgressEvent& event) { progress.events.push_back(event); }, progress.warnings);
  return progress;
}

// Flattens each event to its type plus its stage, if it has one: a stage event for checking
// becomes "stage checking", a completed event without a stage just "completed". Types other than
// the three named come out as "progress".
std::vector<std::string> typesAndStages(const Progress& progress) {
  std::vector<std::string> seen;
  for (const UpdateProgressEvent& event : progress.events) {
    std::string text = event.type == UpdateProgressEvent::Type::stage       ? "stage"
                       : event.type == UpdateProgressEvent::Type::completed ? "completed"
                       : event.type == UpdateProgressEvent::Type::failed    ? "failed"
                                                                            : "progress";
    if (event.stage == UpdateProgressEvent::Stage::checking) text += " checking";
    if (event.stage == UpdateProgressEvent::Stage::installing) text += " installing";
    if (event.stage == UpdateProgressEvent::Stage::restarting) text += " restarting";
    seen.push_back(text);
  }
  return seen;
}

// A bundle whose Info.plist lacks the key yields an empty string, which matches no expected
// commit.
std::string commitOf(const fs::path& bundle) {
  return base::stringMember(platform::readInfoPlist(bundle / "Contents" / "Info.plist"), "TesselSourceCommit")
      .value_or("");
}

// Probes by trying to take the lock. A lock it does get is released at once, so that the probe
// doesn't keep the transaction for itself.
bool lockHeldElsewhere(const updateengine::Store& store) {
  std::optional<processlock::Lock> lock = processlock::TryAcquire(updateengine::TransactionLockPath(store));
  if (lock) lock->Release();
  return !lock;
}

// The processes running `program`, found through /proc (a detached arbiter is nobody's child here).
std::vector<pid_t> processesRunning(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Entries of /proc that are not all digits, such as "self" or "meminfo", are no process
    // folders.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // A process that ends during the scan, or whose link may not be read, gives an empty path and
    // so no match. `program` therefore must not be empty itself. Its file must also still exist,
    // because Linux marks the link of a deleted program.
    if (fs::read_symlink(entry.path() / "exe", error) == program) found.push_back(std::stoi(name));
  }
  return found;
}

// Kills `pid` and waits until it has ended.
bool killAndAwait(pid_t pid) {
  // The pidfd is opened before the kill and stays bound to this very process, even if its pid is
  // given out again. waitpid is no choice here, as the arbiter is not this process's child.
  platform::FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ::kill(pid, SIGKILL);
  // No handle is taken to mean that the process had already ended.
  if (!handle) return true;
  pollfd ended{handle.get(), POLLIN, 0};
  // A pidfd becomes readable when its process ends. After 10 s without that, poll returns 0 and
  // the answer is false.
  return ::poll(&ended, 1, 10000) == 1;
}

// Builds an installed and a staged app with the hooked arbiter and writes the default knobs before
// the test body runs. A test leaves a freeze record or a journal, runs the Core's verb, and reads
// the result from its output, the journal and /proc.
class UpdateTransactionVerbsTest : public ::testing::Test {
 protected:
  UpdateTransactionVerbsTest() : world_(TESSEL_HOOKED_ARBITER_PROGRAM) { writeHomeKnobs(); }

  ~UpdateTransactionVerbsTest() override {
    // Runs before world_ is destroyed, so an arbiter is gone before its files are. Without a
    // journal the id is empty and the path becomes update/arbiters/kestrel-arbiter, a place where
    // no arbiter copy is put, so nothing is killed.
    for (pid_t pid : processesRunning(arbiterCopyOf(journalID()))) killAndAwait(pid);
  }

  // An empty string stands for a journal that is absent or can't be read, which lets the refusal
  // tests compare before and after without handling exceptions.
  std::string journalID() const {
    try {
      return world_.store.ReadTransaction().transactionID;
    } catch (const std::exception&) {
      return "";
    }
  }
  fs::path arbiterCopyOf(const std::string& id) const {
    return world_.root / "update" / "arbiters" / id / "kestrel-arbiter";
  }

  StagedBundles world_;
};

// Follows a whole takeover: the progress the command prints, the journal it leaves, the arbiter
// that outlives it, and the trial copy that no longer needs the staging folder.
TEST_F(UpdateTransactionVerbsTest, StagedAppIsTakenOverByARunningArbiter) {
  writeRecord(world_, freezeRecord());

  platform::ChildProcessResult result = stageWithCore(world_);
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.error, "");

  Progress progress = decode(result.output);
  EXPECT_EQ(progress.warnings, std::vector<std::string>{});
  EXPECT_EQ(typesAndStages(progress),
            (std::vector<std::string>{"stage checking", "stage installing", "stage restarting", "completed"}));

  updateengine::Transaction journal = world_.store.ReadTransaction();
  EXPECT_NO_THROW(updateengine::Validate(journal));
  EXPECT_NO_THROW(updateplatform::ValidateTesselPlan(world_.root, journal));
  EXPECT_TRUE(std::regex_match(journal.transactionID, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(journal.state, updateengine::kStateStaged);
  EXPECT_EQ(journal.macOS->targetAppPath, world_.request.installedApp.string());
  EXPECT_TRUE(journal.macOS->appWasRunning);
  // This flag and the tunnel's below agree with the freeze record's core_enabled true and
  // tunnel_enabled false.
  EXPECT_TRUE(journal.macOS->coreWasEnabled);
  EXPECT_FALSE(journal.macOS->tunnelEnabled);
  EXPECT_EQ(journal.macOS->targetCommit, arbitercmd::testing::kTargetCommit);

  // The command has returned; its arbiter runs on, holding the transaction.
  for (auto limit = std::chrono::steady_clock::now() + 30s; !lockHeldElsewhere(world_.store);) {
    // The command may return before its arbiter has the lock, so the loop polls every 25 ms and
    // gives up after 30 s.
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no arbiter took the transaction";
    std::this_thread::sleep_for(25ms);
  }
  // Looked up once the lock is held, when the arbiter is sure to be running from its own copy.
  std::vector<pid_t> arbiters = processesRunning(journal.macOS->sourceArbiterPath);
  ASSERT_EQ(arbiters.size(), 1u);
  // getsid(0) is the session of this test. An arbiter sharing it would still belong to the session
  // of its caller.
  EXPECT_NE(::getsid(arbiters[0]), ::getsid(0)) << "the arbiter leads a session of its own";

  // The app deletes its staging folder once the Core has taken over: the trial is a copy.
  fs::remove_all(world_.request.newApp);
  EXPECT_EQ(commitOf(journal.macOS->trialAppPath), arbitercmd::testing::kTargetCommit);

  // The destructor would kill it too, but without checking that it ended.
  EXPECT_TRUE(killAndAwait(arbiters[0]));
}

// ---------------------------------------------------------------------------------------------
// Refusals: nothing staged, no arbiter, a failed event and the reason on standard error.

struct RefusalCase {
  // Names the case in the test's name and in failure output.
  std::string name;
  // Sets the HOME up as the case wants it; may hand back a lock the test holds meanwhile.
  std::function<std::optional<processlock::Lock>(StagedBundles&)> arrange;
  // A part of the expected message, searched for anywhere in standard error.
  std::string reason;
  // Whether the checks of the app's freeze passed and the staging itself refused.
  bool refusedByStaging = false;
};

// googletest finds this by argument type; without it a failure would show the parameter as raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class StagedAppRefusalTest : public UpdateTransactionVerbsTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StagedAppRefusalTest, StagesNothing) {
  // Kept in a local until the test ends, so that a lock the case hands back stays held while the
  // command runs.
  std::optional<processlock::Lock> held = GetParam().arrange(world_);
  // Read after arrange(), because one case stages a transaction of its own, and that journal has
  // to survive the refusal unchanged.
  std::string journalBefore = journalID();

  platform::ChildProcessResult result = stageWithCore(world_);

  EXPECT_EQ(result.status, 1);
  // rfind with position 0 matches at the very start or not at all, so this tests a prefix.
  EXPECT_EQ(result.error.rfind("kestrel: tessel-update: ", 0), 0u) << result.error;
  EXPECT_NE(result.error.find(GetParam().reason), std::string::npos) << result.error;
  Progress progress = decode(result.output);
  EXPECT_EQ(progress.warnings, std::vector<std::string>{});
  std::vector<std::string> expected{"stage checking", "failed"};
  // Gives {"stage checking", "stage installing", "failed"}: a refusal by the staging library comes
  // one stage later than one by the freeze checks.
  if (GetParam().refusedByStaging) expected.insert(expected.begin() + 1, "stage installing");
  EXPECT_EQ(typesAndStages(progress), expected);
  EXPECT_EQ(journalID(), journalBefore);
  // One entry is the installed app alone. A transaction staged by arrange() has already put its
  // trial copy beside it, which makes two; a third would come from the refused command. The
  // arbiters folder below is counted likewise, with 0 or 1.
  EXPECT_EQ(tessel::testing::entriesOf(world_.request.installedApp.parent_path()).size(),
            journalBefore.empty() ? 1u : 2u)
      << "no trial copy beside the installed app";
  EXPECT_EQ(tessel::testing::entriesOf(world_.root / "update" / "arbiters").size(), journalBefore.empty() ? 0u : 1u);
}

// Changes one member of an otherwise acceptable record, so that the refusal can be put down to
// that member.
Json recordWith(const char* key, Json value) {
  Json record = freezeRecord();
  record[key] = std::move(value);
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Freeze, StagedAppRefusalTest,
    ::testing::Values(
        RefusalCase{"no freeze record", [](StagedBundles&) { return std::optional<processlock::Lock>(); },
                    "the app left no private freeze record"},
        RefusalCase{"record not locked",
                    [](StagedBundles& world) {
                      writeRecord(world, recordWith("update_locked", false));
                      return std::optional<processlock::Lock>();
                    },
                    "does not lock the Core"},
        RefusalCase{"record readable by others",
                    [](StagedBundles& world) {
                      writeRecord(world, freezeRecord(), 0644);
                      return std::optional<processlock::Lock>();
                    },
                    "the app left no private freeze record"},
        RefusalCase{"record of the other product",
                    [](StagedBundles& world) {
                      writeRecord(world, recordWith("product_namespace", config::DesktopProductIdentity::production().productNamespace));
                      return std::optional<processlock::Lock>();
                    },
                    "belongs to another product"},
        RefusalCase{"old Core still running",
                    [](StagedBundles& world) {
                      // The test's own pid is certain to be running while the command checks it.
                      writeRecord(world, recordWith("old_core_pid", ::getpid()));
                      return std::optional<processlock::Lock>();
                    },
                    "old_core_pid still runs"},
        RefusalCase{"old Tunnel still running",
                    [](StagedBundles& world) {
                      writeRecord(world, recordWith("old_tunnel_pid", ::getppid()));
                      return std::optional<processlock::Lock>();
                    },
                    "old_tunnel_pid still runs"},
        RefusalCase{"transaction lock held",
                    [](StagedBundles& world) {
                      writeRecord(world, freezeRecord());
                      // The test itself plays the running arbiter by holding the lock; there is no
                      // journal yet.
                      return processlock::TryAcquire(updateengine::TransactionLockPath(world.store));
                    },
                    "an update arbiter is still running", true},
        RefusalCase{"transaction still open",
                    [](StagedBundles& world) {
                      writeRecord(world, freezeRecord());
                      // Leaves a staged journal with its lock free, so here the refusal has to
                      // come from the transaction's state and not from the lock.
                      world.stage();
                      return std::optional<processlock::Lock>();
                    },
                    "has not ended", true}),
    tessel::testing::NamedCase());

// ---------------------------------------------------------------------------------------------
// The verb's knobs.

TEST_F(UpdateTransactionVerbsTest, KnobsBreakTheProgressStreamAndKeepTheArbiterFromStarting) {
  writeRecord(world_, freezeRecord());
  // Written after the constructor's knobs and before the command runs, which is when they have to
  // be in place.
  writeHomeKnobs({{"verbs", {{"tessel-update --staged-app", {{"malformed_progress", true}, {"start_arbiter", false}}}}}});

  platform::ChildProcessResult result = stageWithCore(world_);

  ASSERT_EQ(result.status, 0) << result.error;
  Progress progress = decode(result.output);
  // The malformed lines turn into three warnings, while the four real events still arrive complete
  // and in order.
  EXPECT_EQ(progress.warnings.size(), 3u) << result.output;
  EXPECT_EQ(typesAndStages(progress),
            (std::vector<std::string>{"stage checking", "stage installing", "stage restarting", "completed"}));
  updateengine::Transaction journal = world_.store.ReadTransaction();
  EXPECT_EQ(journal.state, updateengine::kStateStaged);
  // Staging went through to the end: the arbiter's copy is laid out. It was just not started, so
  // the lock is free and no process runs from that path.
  EXPECT_TRUE(fs::is_regular_file(journal.macOS->sourceArbiterPath));
  EXPECT_FALSE(lockHeldElsewhere(world_.store));
  EXPECT_EQ(processesRunning(journal.macOS->sourceArbiterPath), std::vector<pid_t>{});
}

// The freeze record is valid, so the refusal comes from the knob alone. It takes effect before any
// work: no progress line, no journal and no arbiters folder.
TEST_F(UpdateTransactionVerbsTest, AnExitKnobRefusesAtOnce) {
  writeRecord(world_, freezeRecord());
  writeHomeKnobs({{"verbs", {{"tessel-update --staged-app", {{"exit", 1}, {"stderr", "refused by knob\n"}}}}}});

  platform::ChildProcessResult result = stageWithCore(world_);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.error, "refused by knob\n");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(journalID(), "");
  EXPECT_FALSE(fs::exists(world_.root / "update" / "arbiters"));
}

// ---------------------------------------------------------------------------------------------
// Finalize.

struct FinalizeCase {
  std::string name;
  std::string_view state;
  std::string_view phase;
  int status;
  // Whether the trial app and the arbiter's folder should be gone afterwards; the test expects
  // both to share one fate.
  bool cleanedUp;
};

void PrintTo(const FinalizeCase& c, std::ostream* out) { *out << c.name; }

class FinalizeTest : public UpdateTransactionVerbsTest, public ::testing::WithParamInterface<FinalizeCase> {};

// Stages a real transaction, then writes the wanted state and phase straight into its journal, so
// that a state is reached without an arbiter running to it.
TEST_P(FinalizeTest, CleansUpOnlyAnEndedTransaction) {
  updateengine::Transaction journal = world_.stage();
  journal.state = GetParam().state;
  journal.phase = GetParam().phase;
  world_.store.WriteTransaction(journal);
  // Read after the change above, as the text finalize has to leave untouched.
  std::string journalText = tessel::testing::readFile(world_.store.TransactionPath());

  platform::ChildProcessResult result = runCore(world_, {"tessel-update", "--finalize"});

  EXPECT_EQ(result.status, GetParam().status) << result.error;
  EXPECT_EQ(fs::exists(journal.macOS->trialAppPath), !GetParam().cleanedUp);
  EXPECT_EQ(fs::exists(fs::path(journal.macOS->sourceArbiterPath).parent_path()), !GetParam().cleanedUp);
  // The installed app has to stay in every case, also where the rest is cleaned up.
  EXPECT_TRUE(fs::exists(world_.request.installedApp / "Contents" / "Info.plist"));
  // Cleaning up removes the copies but not the journal, which must stay the same to the byte.
  EXPECT_EQ(tessel::testing::readFile(world_.store.TransactionPath()), journalText);
}

// Committed and rolled back count as ended and are cleaned up with status 0. Failed does not: like
// the states still under way it gives status 1 and keeps the trial app and the arbiter.
INSTANTIATE_TEST_SUITE_P(
    States, FinalizeTest,
    ::testing::Values(FinalizeCase{"committed", updateengine::kStateCommitted, updateengine::kPhaseCommit, 0, true},
                      FinalizeCase{"rolled back", updateengine::kStateRolledBack, updateengine::kPhaseRollback, 0,
                                   true},
                      FinalizeCase{"failed", updateengine::kStateFailed, updateengine::kPhaseRollback, 1, false},
                      FinalizeCase{"staged", updateengine::kStateStaged, updateengine::kPhaseStage, 1, false},
                      FinalizeCase{"trial", updateengine::kStateTrial, updateengine::kPhaseHealth, 1, false},
                      FinalizeCase{"rolling back", updateengine::kStateRollingBack, updateengine::kPhaseRollback, 1,
                                   false}),
    tessel::testing::NamedCase());

// Having nothing to finalize is a success, and merely looking for a journal must not create the
// update folder.
TEST_F(UpdateTransactionVerbsTest, FinalizeWithoutAJournalSucceedsAndCreatesNothing) {
  platform::ChildProcessResult result = runCore(world_, {"tessel-update", "--finalize"});

  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_FALSE(fs::exists(world_.root / "update"));
}

// The journal says committed, which finalize would otherwise clean up, so the held lock is the one
// reason for the refusal.
TEST_F(UpdateTransactionVerbsTest, FinalizeLeavesATransactionWhoseLockIsHeld) {
  updateengine::Transaction journal = world_.stage();
  journal.state = updateengine::kStateCommitted;
  journal.phase = updateengine::kPhaseCommit;
  world_.store.WriteTransaction(journal);
  std::optional<processlock::Lock> held = processlock::TryAcquire(updateengine::TransactionLockPath(world_.store));
  // Without the lock in hand the refusal below would not be put to the test, so the test stops
  // here.
  ASSERT_TRUE(held);

  platform::ChildProcessResult result = runCore(world_, {"tessel-update", "--finalize"});

  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(fs::exists(journal.macOS->trialAppPath));
  EXPECT_TRUE(fs::exists(journal.macOS->sourceArbiterPath));
}

}  // namespace
}  // namespace tessel::standins
