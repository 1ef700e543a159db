/*
 * Runs the recovery of an interrupted update against a made-up installation and compares the
 * outcome, the log, the codesign calls and what the fake arbiter recorded. Control goes through
 * stages in order: the journal is judged, the arbiter copy it names is checked and then passed to
 * codesign, the copy is run, and the journal is read again to decide the outcome. The tables
 * follow that order, with one for journals that need nothing, one for refused copies and one for
 * runs. The last tests cover the separate question of whether a deferred tunnel recovery is
 * permitted.
 */
#include "update/transaction_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/testing/file_checks.h"
#include "update/arbiter_copy_run.h"
#include "update/tests/recovery_world.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DesktopUpdateTransactionRecovery::Outcome;
using State = DesktopUpdateTransactionState;
using testing::kTransactionID;
using testing::RecoveryWorld;

// The canonical path follows this text, so a copy reached through a link is logged under the
// link's target.
constexpr std::string_view kUntrusted = "Kestrel update recovery: source Arbiter path is not trusted: ";
constexpr std::string_view kChanged =
    "Kestrel update recovery: durable transaction changed or disappeared during recovery.";
constexpr std::string_view kDeadline =
    "Kestrel update recovery: source Arbiter exceeded the recovery deadline.";

using Lines = std::vector<std::string>;

// Without an inspection the recovery judges the journal on disk itself. The executor is new for
// each call, so no queued work carries over between recoveries.
Outcome recoverIfNeeded(const RecoveryWorld& world, std::optional<Inspection> inspection = {}) {
  base::ManualExecutor executor;
  executor.setOutsideWorkTimeout(60s);
  return base::runTask(executor, DesktopUpdateTransactionRecovery::recoverIfNeeded(
                                     world.paths, std::move(inspection), world.settings));
}

// A journal that needs no recovery: nothing is checked or started.
TEST(TransactionRecoveryTest, JournalsWithoutAnOpenTransactionStartNothing) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWorld&)> arrange;
    Outcome expected;
    std::size_t logLines;
  };
  std::vector<Case> cases = {
      {"absent", [](RecoveryWorld&) {}, Outcome::noTransaction(), 0},
      {"failed",
       [](RecoveryWorld& w) { w.writeJournal(w.journal("failed")); },
       Outcome::terminal(kTransactionID, State::failed), 0},
      {"committed",
       [](RecoveryWorld& w) { w.writeJournal(w.journal("committed")); },
       Outcome::terminal(kTransactionID, State::committed), 0},
      {"open to others",
       [](RecoveryWorld& w) {
         // The content is good and the mode alone changes, after the write, so the block comes
         // from the file's mode.
         w.writeJournal(w.journal());
         ::chmod(DesktopUpdateTransactionRecovery::journalPath(w.paths).c_str(), 0644);
       },
       Outcome::blocked(), 1},
      {"another identity's",
       [](RecoveryWorld& w) {
         base::Json journal = w.journal();
         journal["macos"]["product_namespace"] = "app.tessel";
         w.writeJournal(journal);
       },
       Outcome::blocked(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWorld world;
    c.arrange(world);
    EXPECT_EQ(recoverIfNeeded(world), c.expected);
    EXPECT_EQ(world.logLines().size(), c.logLines);
    EXPECT_FALSE(world.arbiterRun());
    EXPECT_TRUE(world.codesignCalls().empty());
  }
}

TEST(TransactionRecoveryTest, GivenInspectionIsUsedAndAMalformedOneBlocks) {
  RecoveryWorld world;
  world.writeJournal(world.journal());
  // The journal on disk is open, but the caller's inspection decides.
  EXPECT_EQ(recoverIfNeeded(world, Inspection{Inspection::Kind::absent, std::nullopt}),
            Outcome::noTransaction());
  // A terminal or non-terminal result without its transaction contradicts itself, so there is
  // nothing to check or run and the recovery blocks.
  EXPECT_EQ(recoverIfNeeded(world, Inspection{Inspection::Kind::nonTerminal, std::nullopt}),
            Outcome::blocked());
  EXPECT_EQ(recoverIfNeeded(world, Inspection{Inspection::Kind::terminal, std::nullopt}),
            Outcome::blocked());
  EXPECT_FALSE(world.arbiterRun());
}

TEST(TransactionRecoveryTest, OpenTransactionRunsTheVerifiedCopyOnItsOwn) {
  RecoveryWorld world;
  world.writeJournal(world.journal("trial"));
  // The fake arbiter has no knobs set here. It leaves the journal in trial and no exit status is
  // logged, which the recovery reads as another arbiter being at work.
  EXPECT_EQ(recoverIfNeeded(world), Outcome::liveArbiter(kTransactionID));
  EXPECT_EQ(world.logLines(), Lines{});

  const std::string copy = world.copy().string();
  // Two calls with different jobs: the first checks the signature against a requirement naming the
  // identifier, and the second prints the copy's own designated requirement, so that a signature
  // which satisfies the first but carries further clauses is still caught.
  EXPECT_EQ(world.codesignCalls(),
            (std::vector<Lines>{
                {"--verify", "--strict", "-R=identifier \"app.tessel.test.arbiter\"", copy},
                {"-d", "-r-", copy}}));
  std::optional<base::Json> run = world.arbiterRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->at("program"), copy);
  EXPECT_EQ(run->at("arguments"), (Lines{"--root", world.root.string(), "--transaction-id",
                                         kTransactionID, "--recover-if-unlocked"}));
  // A session of its own detaches the copy from the terminal and process group of the program that
  // starts it.
  EXPECT_EQ(run->at("ownSession"), true);
  EXPECT_EQ(run->at("nullStreams"), true);
  EXPECT_EQ(world.journalOnDisk(), world.journal("trial"));
}

// A check of the copy that fails: blocked, the copy never started, codesign run only as far as
// the checks got.
struct CheckCase {
  const char* name;
  // Changes the world and the transaction handed to the recovery (the journal on disk stays the
  // valid one).
  std::function<void(RecoveryWorld&, base::Json&)> arrange;
  // The expected log line, given the world; none for a silent refusal.
  std::function<std::optional<std::string>(const RecoveryWorld&)> line = {};
  // Tells how far the checks got: 0 means refused before codesign, 1 at the signature check and 2
  // at the printed requirement.
  std::size_t codesignRuns = 0;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

void setPlan(base::Json& transaction, const char* key, base::Json value) {
  transaction["macos"][key] = std::move(value);
}

// Returns a function and not a string, because the paths lie in the world's temporary folder and
// are unknown while the table is built.
std::function<std::optional<std::string>(const RecoveryWorld&)> untrusted(
    std::function<fs::path(const RecoveryWorld&)> canonical) {
  return [canonical](const RecoveryWorld& world) {
    return std::string(kUntrusted) + canonical(world).string();
  };
}

// The folder name has the shape of a transaction id, 32 lower-case hex digits, but belongs to no
// journal in these tests.
fs::path otherCopy(const RecoveryWorld& world) {
  return world.root / "update" / "arbiters" / std::string(32, 'e') / "kestrel-arbiter";
}

class ArbiterCopyCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ArbiterCopyCheckTest, BlocksWithoutStartingTheCopy) {
  RecoveryWorld world;
  const base::Json valid = world.journal();
  world.writeJournal(valid);
  base::Json transaction = valid;
  // The journal is written before this runs, so a case changes what is handed over and perhaps the
  // copy, while the disk keeps the valid journal compared at the end.
  GetParam().arrange(world, transaction);

  EXPECT_EQ(world.recover(transaction), Outcome::blocked());
  Lines expected;
  if (GetParam().line) {
    if (std::optional<std::string> line = GetParam().line(world)) expected.push_back(*line);
  }
  EXPECT_EQ(world.logLines(), expected);
  EXPECT_EQ(world.codesignCalls().size(), GetParam().codesignRuns);
  EXPECT_FALSE(world.arbiterRun());
  EXPECT_EQ(world.journalOnDisk(), valid);
}

// A missing plan, an unresolvable path and a copy that is misplaced, misnamed, linked from outside
// or not executable are logged. Mismatches of id, identity, target and digest are refused in
// silence, as are failures in codesign.
INSTANTIATE_TEST_SUITE_P(
    Checks, ArbiterCopyCheckTest,
    ::testing::Values(
        CheckCase{"NoPlatformPlan", [](RecoveryWorld&, base::Json& t) { t.erase("macos"); },
                  [](const RecoveryWorld&) {
                    return std::string(
                        "Kestrel update recovery: non-terminal macOS transaction has no platform "
                        "plan.");
                  }},
        CheckCase{"MissingCopy", [](RecoveryWorld& w, base::Json&) { fs::remove(w.copy()); },
                  [](const RecoveryWorld&) {
                    return std::string(
                        "Kestrel update recovery: source Arbiter path could not be resolved "
                        "safely.");
                  }},
        CheckCase{"CopyInAnotherTransactionsFolder",
                  [](RecoveryWorld& w, base::Json& t) {
                    // A complete arbiter is installed there, so its folder is what disqualifies
                    // it.
                    w.installArbiter(otherCopy(w));
                    setPlan(t, "source_arbiter_path", otherCopy(w).string());
                  },
                  untrusted(otherCopy)},
        CheckCase{"CopyNamedOtherwise",
                  [](RecoveryWorld& w, base::Json& t) {
                    fs::path renamed = w.copy().parent_path() / "arbiter";
                    w.installArbiter(renamed);
                    setPlan(t, "source_arbiter_path", renamed.string());
                  },
                  untrusted([](const RecoveryWorld& w) { return w.copy().parent_path() / "arbiter"; })},
        CheckCase{"CopyNotExecutable",
                  [](RecoveryWorld& w, base::Json&) { ::chmod(w.copy().c_str(), 0644); },
                  untrusted([](const RecoveryWorld& w) { return w.copy(); })},
        CheckCase{"CopyLinkedFromElsewhere",
                  [](RecoveryWorld& w, base::Json&) {
                    // The link is in the expected place, but the path is resolved before it is
                    // judged, so the outside file is what counts.
                    fs::path outside = w.paths.home / "kestrel-arbiter";
                    w.installArbiter(outside);
                    fs::remove(w.copy());
                    fs::create_symlink(outside, w.copy());
                  },
                  untrusted([](const RecoveryWorld& w) { return w.paths.home / "kestrel-arbiter"; })},
        CheckCase{"PathThroughALinkToTheRightCopy",
                  [](RecoveryWorld& w, base::Json& t) {
                    // Resolving this path gives the right copy, yet the journal's path itself goes
                    // through a link, and that alone blocks, without a log line.
                    fs::path link = w.root / "update" / "arbiters" / "link";
                    fs::create_directory_symlink(w.copy().parent_path(), link);
                    setPlan(t, "source_arbiter_path", (link / "kestrel-arbiter").string());
                  }},
        CheckCase{"UpperCaseTransactionID",
                  [](RecoveryWorld& w, base::Json& t) {
                    // The id, folder and plan agree with each other in upper case, so the letter
                    // case of the id is what remains to refuse.
                    std::string upper = "0123456789ABCDEF0123456789ABCDEF";
                    fs::path copy = w.root / "update" / "arbiters" / upper / "kestrel-arbiter";
                    w.installArbiter(copy);
                    t["transaction_id"] = upper;
                    setPlan(t, "source_arbiter_path", copy.string());
                  }},
        CheckCase{"OtherNamespace",
                  [](RecoveryWorld&, base::Json& t) { setPlan(t, "product_namespace", "app.tessel"); }},
        CheckCase{"NoNamespace", [](RecoveryWorld&, base::Json& t) { t["macos"].erase("product_namespace"); }},
        CheckCase{"OtherTargetBundle",
                  [](RecoveryWorld&, base::Json& t) {
                    setPlan(t, "target_app_path", "/Applications/Tessel Test.app");
                  }},
        CheckCase{"DigestOfAppendedByte",
                  [](RecoveryWorld& w, base::Json&) {
                    // The byte is added after the journal recorded the digest. codesign is not
                    // reached, so the digest is compared first.
                    std::ofstream(w.copy(), std::ios::app) << '\0';
                  }},
        CheckCase{"DigestAbsent",
                  [](RecoveryWorld&, base::Json& t) { t["macos"].erase("source_arbiter_sha256"); }},
        CheckCase{"DigestInUpperCase",
                  [](RecoveryWorld&, base::Json& t) {
                    std::string digest = t["macos"]["source_arbiter_sha256"];
                    for (char& c : digest) c = static_cast<char>(std::toupper(c));
                    setPlan(t, "source_arbiter_sha256", digest);
                  }},
        CheckCase{"NamedPipeAsTheCopy",
                  [](RecoveryWorld& w, base::Json&) {
                    // Opening a pipe for reading normally waits for a writer. None exists here, so
                    // a blocking open would hang the recovery where it has to refuse.
                    fs::remove(w.copy());
                    ASSERT_EQ(::mkfifo(w.copy().c_str(), 0755), 0);
                  }},
        CheckCase{"SignedAsAnotherIdentity",
                  [](RecoveryWorld& w, base::Json& t) {
                    w.installArbiter(w.copy(), "app.tessel.arbiter");
                    // The journal is taken again so that its digest fits the reinstalled copy;
                    // otherwise the digest would refuse it before codesign ran.
                    t = w.journal();
                  },
                  {}, 1},
        CheckCase{"RequirementWithAnExtraClause",
                  [](RecoveryWorld& w, base::Json& t) {
                    // The identifier still satisfies the first codesign call; the added clause
                    // shows up in the requirement printed by the second, hence two runs.
                    w.installArbiter(w.copy(), "app.tessel.test.arbiter", std::string(40, 'a'));
                    t = w.journal();
                  },
                  {}, 2},
        CheckCase{"CodesignHangsPastItsBound",
                  [](RecoveryWorld& w, base::Json&) {
                    w.settings.timings.codesignTimeout = 0.5s;
                    w.toolKnobs({{"codesign", {{"hang", true}}}});
                  },
                  {}, 1}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(ArbiterCopyCheckTest, CopyOfAnotherUserIsRefusedOnItsDescriptor) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the copy away";
  RecoveryWorld world;
  world.writeJournal(world.journal());
  // Content, mode and place stay good, so ownership is what is refused, without a log line and
  // before codesign.
  ASSERT_EQ(::chown(world.copy().c_str(), 65534, 65534), 0);
  EXPECT_EQ(world.recover(), Outcome::blocked());
  EXPECT_EQ(world.logLines(), Lines{});
  EXPECT_TRUE(world.codesignCalls().empty());
  EXPECT_FALSE(world.arbiterRun());
}

TEST(TransactionRecoveryTest, DotSegmentsThatNameTheCopyArePermitted) {
  RecoveryWorld world;
  base::Json transaction = world.journal();
  // The path goes up from the transaction's folder and back into it, then through a dot, and so
  // reduces to the copy's own path by its text. The refused path through a link can be reduced
  // only by following the link.
  setPlan(transaction, "source_arbiter_path",
          (world.copy().parent_path() / ".." / kTransactionID / "." / "kestrel-arbiter").string());
  world.writeJournal(transaction);
  EXPECT_EQ(world.recover(), Outcome::liveArbiter(kTransactionID));
}

// What the verified copy does, and the outcome the journal then gives.
struct RunCase {
  const char* name;
  std::string stateBefore;
  // Tells the fake arbiter what to do before it ends: state and id rewrite the journal, remove
  // deletes it, exit sets the status and hang keeps it running.
  base::Json knobs;
  Outcome expected;
  Lines lines;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class ArbiterCopyRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ArbiterCopyRunTest, JournalAfterTheRunDecides) {
  RecoveryWorld world;
  world.writeJournal(world.journal(GetParam().stateBefore));
  world.arbiterKnobs(GetParam().knobs);

  // A copy that hangs is ended after a short limit; the others get a long one they never need.
  const bool hangs = GetParam().knobs.value("hang", false);
  const auto limit = hangs ? 1s : 60s;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(world.recover(limit), GetParam().expected);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(world.logLines(), GetParam().lines);

  std::optional<base::Json> run = world.arbiterRun();
  ASSERT_TRUE(run);
  EXPECT_GE(took, hangs ? 1s : 0s);
  // Thirty seconds is half the long limit, so a recovery that waited for the limit although the
  // copy had exited would fail here.
  EXPECT_LT(took, 30s);
  // No copy outlives the recovery, hung or not.
  EXPECT_EQ(::kill(run->at("pid").get<pid_t>(), 0), -1);
  // Signal 0 tests for the process without sending anything. ESRCH means there is none, whereas
  // EPERM would mean one exists that may not be signalled.
  EXPECT_EQ(errno, ESRCH);
}

const std::string kStatusLine = "Kestrel update recovery: source Arbiter exited with status ";

// A terminal state in the journal outweighs the exit status: rolled_back with exit 1 counts as
// recovered, while exit 1 with the journal still staged blocks. The same holds after a hang, where
// a committed journal gives recovered although the deadline is logged too. With the journal
// removed during a hang, both lines are expected, the deadline first.
INSTANTIATE_TEST_SUITE_P(
    Runs, ArbiterCopyRunTest,
    ::testing::Values(
        RunCase{"LiveArbiterHoldsTheLock", "trial", base::Json::object(),
                Outcome::liveArbiter(kTransactionID), {}},
        RunCase{"RolledBackThenExitOne", "trial", {{"state", "rolled_back"}, {"exit", 1}},
                Outcome::recovered(kTransactionID, State::rolledBack), {}},
        RunCase{"CommittedThenExitZero", "staged", {{"state", "committed"}},
                Outcome::recovered(kTransactionID, State::committed), {}},
        RunCase{"FailedThenExitTwo", "trial", {{"state", "failed"}, {"exit", 2}},
                Outcome::recovered(kTransactionID, State::failed), {}},
        RunCase{"ExitOneStillStaged", "staged", {{"exit", 1}}, Outcome::blocked(),
                {kStatusLine + "1 while transaction remained staged."}},
        RunCase{"ExitThreeStillRollingBack", "rolling_back", {{"exit", 3}}, Outcome::blocked(),
                {kStatusLine + "3 while transaction remained rolling_back."}},
        RunCase{"JournalRemoved", "trial", {{"remove", true}}, Outcome::blocked(),
                {std::string(kChanged)}},
        RunCase{"JournalOfAnotherTransaction", "trial",
                {{"id", std::string(32, 'f')}, {"state", "committed"}}, Outcome::blocked(),
                {std::string(kChanged)}},
        RunCase{"HangsWithTheJournalOpen", "trial", {{"hang", true}}, Outcome::blocked(),
                {std::string(kDeadline)}},
        RunCase{"HangsAfterCommitting", "trial", {{"state", "committed"}, {"hang", true}},
                Outcome::recovered(kTransactionID, State::committed), {std::string(kDeadline)}},
        RunCase{"HangsAfterTheJournalWentAway", "trial", {{"remove", true}, {"hang", true}},
                Outcome::blocked(), {std::string(kDeadline), std::string(kChanged)}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(ArbiterCopyRunTest, NegativeTimeoutStillLooksOnceAndEndsTheCopy) {
  RecoveryWorld world;
  world.writeJournal(world.journal("trial"));
  world.arbiterKnobs({{"hang", true}});
  auto started = std::chrono::steady_clock::now();
  // A limit of minus five seconds has passed before the wait begins. The recovery must still end
  // the copy and return, well within 20 seconds, with the deadline as the one line logged.
  EXPECT_EQ(world.recover(-5s), Outcome::blocked());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(world.logLines(), Lines{std::string(kDeadline)});
}

// The fake arbiter with its program interpreter renamed to one that does not exist: signed and
// verified like any copy, but the kernel cannot start it.
fs::path withoutInterpreter(const fs::path& folder) {
  std::string bytes = tessel::testing::readFile(TESSEL_RECOVERY_FAKE_ARBITER);
  const std::string interpreter = "/ld-linux-x86-64.so.2";
  std::size_t at = bytes.find(interpreter);
  // Not a failure: the empty path tells the caller to skip, as on a platform whose programs name
  // another loader.
  if (at == std::string::npos) return {};
  // Both names are 21 characters long, so nothing after them in the program file moves and its
  // offsets stay valid.
  bytes.replace(at, interpreter.size(), "/ld-missing-x86-64.so");
  fs::path program = folder / "unstartable";
  tessel::testing::writeFile(program, bytes, 0755);
  return program;
}

TEST(ArbiterCopyRunTest, VerifiedCopyThatCannotStartIsLoggedAndBlocks) {
  RecoveryWorld world;
  fs::path unstartable = withoutInterpreter(world.paths.home);
  if (unstartable.empty()) GTEST_SKIP() << "the fake arbiter names no x86-64 interpreter";
  world.installArbiter(world.copy(), "app.tessel.test.arbiter", std::nullopt, unstartable);
  // Written after the install, since the journal carries the digest of the copy as it then is.
  world.writeJournal(world.journal("trial"));

  EXPECT_EQ(world.recover(), Outcome::blocked());
  // The copy exists, but the kernel also reports ENOENT when the interpreter a program names is
  // missing.
  EXPECT_EQ(world.logLines(),
            Lines{"Kestrel update recovery: unable to start source Arbiter: " +
                  std::error_code(ENOENT, std::generic_category()).message()});
  EXPECT_EQ(world.codesignCalls().size(), 2u);
  EXPECT_EQ(world.journalOnDisk(), world.journal("trial"));
}

TEST(ArbiterCopyRunTest, ProgramThatCannotStartThrowsItsErrno) {
  testing::RecoveryWorld world;
  fs::path text = world.paths.home / "not-a-program";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the file is run.
  std::ofstream(text) << "plain text\n";
  ::chmod(text.c_str(), 0755);
  // A missing file gives ENOENT. The text file is executable but has neither a program header nor
  // a #! line, which gives ENOEXEC.
  for (const auto& [program, code] : std::vector<std::pair<fs::path, int>>{
           {world.paths.home / "missing", ENOENT}, {text, ENOEXEC}}) {
    try {
      runArbiterCopy(program, {}, 1s, 0.1s);
      ADD_FAILURE() << program << " started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), code) << program;
    }
  }
}

TEST(TransactionRecoveryTest, CanonicalPathResolvesLinksAndRefusesMissingPaths) {
  RecoveryWorld world;
  fs::path link = world.paths.home / "link";
  fs::create_directory_symlink(world.root, link);
  using DesktopUpdateTransactionRecovery::canonicalPath;
  // The link and the dot-dot both disappear: link/update/../update becomes root/update.
  EXPECT_EQ(canonicalPath(link / "update" / ".." / "update"), world.root / "update");
  EXPECT_EQ(canonicalPath(world.root / "missing"), std::nullopt);
  EXPECT_EQ(canonicalPath(""), std::nullopt);
}

// The freeze record an update leaves once the first start has released it.
DesktopUpdateServiceState releasedRecord() {
  DesktopUpdateServiceState record;
  record.coreEnabled = true;
  record.tunnelEnabled = true;
  record.productNamespace = "app.tessel.test";
  record.sourceCommit = testing::kSourceCommit;
  // Set to false outright, because a record without the flag is treated as not released.
  record.updateLocked = false;
  return record;
}

TEST(DeferredTunnelPermissionTest, OnlyACommittedUpdateOfTheRunningBuildPermitsIt) {
  struct Case {
    const char* name;
    std::function<void(DesktopUpdateServiceState&, base::Json&, std::string&)> change;
    bool permitted;
    bool writeJournal = true;
  };
  using Record = DesktopUpdateServiceState;
  // The first row meets all the conditions, and each later row breaks one of them, so a refusal
  // points to that condition.
  std::vector<Case> cases = {
      {"released committed update", [](Record&, base::Json&, std::string&) {}, true},
      {"still locked", [](Record& r, base::Json&, std::string&) { r.updateLocked = true; }, false},
      {"lock flag absent", [](Record& r, base::Json&, std::string&) { r.updateLocked.reset(); }, false},
      {"Core not enabled", [](Record& r, base::Json&, std::string&) { r.coreEnabled = false; }, false},
      {"schema 2", [](Record& r, base::Json&, std::string&) { r.schemaVersion = 2; }, false},
      {"other identity",
       [](Record& r, base::Json&, std::string&) { r.productNamespace = "app.tessel"; }, false},
      {"no identity", [](Record& r, base::Json&, std::string&) { r.productNamespace.reset(); }, false},
      {"no source commit", [](Record& r, base::Json&, std::string&) { r.sourceCommit.reset(); }, false},
      {"record of another source",
       [](Record& r, base::Json&, std::string&) { r.sourceCommit = std::string(40, '3'); }, false},
      {"rolled back", [](Record&, base::Json& j, std::string&) { j["state"] = "rolled_back"; }, false},
      {"still in trial", [](Record&, base::Json& j, std::string&) { j["state"] = "trial"; }, false},
      {"journal without target commit",
       [](Record&, base::Json& j, std::string&) { j["macos"].erase("target_commit"); }, false},
      {"running build is not the target",
       [](Record&, base::Json&, std::string& running) { running = testing::kSourceCommit; }, false},
      {"journal missing", [](Record&, base::Json&, std::string&) {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWorld world;
    DesktopUpdateServiceState record = releasedRecord();
    base::Json journal = world.journal("committed");
    std::string running = testing::kTargetCommit;
    c.change(record, journal, running);
    if (c.writeJournal) world.writeJournal(journal);
    EXPECT_EQ(DesktopUpdateTransactionRecovery::permitsDeferredTunnelRecovery(world.paths, running,
                                                                             record),
              c.permitted);
  }
}

TEST(DeferredTunnelPermissionTest, UntrustedJournalPermitsNothing) {
  RecoveryWorld world;
  world.writeJournal(world.journal("committed"));
  ::chmod(DesktopUpdateTransactionRecovery::journalPath(world.paths).c_str(), 0644);
  // Only the mode differs from the permitted row of the table. The call answers false and does not
  // throw.
  EXPECT_FALSE(DesktopUpdateTransactionRecovery::permitsDeferredTunnelRecovery(
      world.paths, testing::kTargetCommit, releasedRecord()));
}

}  // namespace
}  // namespace tessel::update
