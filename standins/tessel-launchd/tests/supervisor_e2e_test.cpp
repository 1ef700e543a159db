// The supervisor's state machine with real processes, driven directly: this test process is the
// jobs' parent and plays the daemon's event loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "standins/tessel-launchd/supervisor.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"
#include "standins/tessel-launchd/tests/test_bundle.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Reads the state letter from the process's stat line. In "42 (test-job) Z" the closing bracket is
// at index 12 and the letter at 14. The search runs from the end because the name may hold
// brackets itself. For a process that is gone the file cannot be read, the text is empty and the
// answer is false.
bool alive(pid_t pid) {
  // Our own child: a zombie is not alive, and waitpid is the supervisor's to call.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

class SupervisorTest : public ::testing::Test {
 protected:
  // A job that starts on load and has half a second to obey SIGTERM. Its throttle of 0.3 counts as
  // a full second, as ThrottleBelowOneSecondCountsAsOne shows. Tests change the returned copy
  // before they load it.
  JobDefinition job(const std::string& label, std::vector<std::string> arguments = {"test-job"}) {
    return JobDefinition{
        .label = label,
        .plist = bundle_ / "Contents/Library/LaunchAgents" / (label + ".plist"),
        .bundle = bundle_,
        .program = kTestJobProgram,
        .programArguments = std::move(arguments),
        .runAtLoad = true,
        .throttleInterval = 0.3,
        .exitTimeOut = 0.5,
        .environmentVariables = {{"TEST_JOB_REPORT", reportFile(bundle_, label).string()}}};
  }

  // Plays the event loop until `condition` holds or `timeout` passes.
  bool runUntil(const std::function<bool()>& condition,
                milliseconds timeout = milliseconds(10000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Nothing happens to a job between two rounds: ends are noticed by reapChildren, and kills and
    // respawns that are due by runDueTimers. A condition that is always false just lets the time
    // pass with the loop running.
    while (std::chrono::steady_clock::now() < deadline) {
      supervisor_.reapChildren();
      supervisor_.runDueTimers();
      if (condition()) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  // Dereferences the snapshot, so the label must be loaded.
  JobState state(const std::string& label) { return supervisor_.snapshot(label)->state; }

  // The jobs get this HOME, so its teardown finds and checks them.
  testing::LaunchdTestEnvironment environment_;
  fs::path bundle_ = makeTestBundle(environment_.home());
  // Declared before supervisor_, whose callback appends to it, so it exists first and is destroyed
  // last.
  std::vector<std::string> log_;
  Supervisor supervisor_{UserSession{.home = environment_.home().string(), .user = "tester"},
                         [this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(SupervisorTest, SigkillFollowsSigtermAfterExitTimeOut) {
  supervisor_.load(job("stubborn", {"test-job", "--ignore-term"}));
  // Load has already started the process when it returns, so the pid can be read without running
  // the loop.
  pid_t pid = *supervisor_.snapshot("stubborn")->pid;
  // The program must be up and ignoring SIGTERM before the unload, or the first signal would end
  // it.
  ASSERT_TRUE(waitForReport(reportFile(bundle_, "stubborn"), pid));
  auto start = std::chrono::steady_clock::now();
  supervisor_.unload("stubborn");
  EXPECT_EQ(state("stubborn"), JobState::stopping);
  // 300 ms is inside the 500 ms of exitTimeOut, so the process has to survive this stretch and the
  // job has to stay loaded.
  EXPECT_FALSE(runUntil([&] { return !alive(pid); }, milliseconds(300)));
  EXPECT_TRUE(supervisor_.isLoaded("stubborn"));
  EXPECT_TRUE(runUntil([&] { return !supervisor_.isLoaded("stubborn"); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(500));
  EXPECT_FALSE(alive(pid));
}

TEST_F(SupervisorTest, StopReachesTheWholeProcessGroup) {
  supervisor_.load(job("family", {"test-job", "--child"}));
  pid_t pid = *supervisor_.snapshot("family")->pid;
  auto report = waitForReport(reportFile(bundle_, "family"), pid);
  ASSERT_TRUE(report);
  // The job's child is no child of this process, so the test learns its pid from the report and
  // its end from /proc.
  pid_t child = report->at("child").get<pid_t>();
  supervisor_.unload("family");
  // The job ending is not enough: a signal sent to the leader alone would leave the child running.
  EXPECT_TRUE(runUntil([&] { return !supervisor_.isLoaded("family") && !alive(child); }));
}

TEST_F(SupervisorTest, KickstartWithKillRestartsOnceTheOldProcessIsReaped) {
  supervisor_.load(job("job"));
  pid_t first = *supervisor_.snapshot("job")->pid;
  supervisor_.kickstart("job", false);
  EXPECT_EQ(supervisor_.snapshot("job")->pid, first);
  supervisor_.kickstart("job", true);
  // The kickstart only begins the stop. The new process comes once the loop has reaped the old
  // one, so the two do not run side by side.
  EXPECT_EQ(state("job"), JobState::stopping);
  EXPECT_TRUE(runUntil([&] {
    auto snapshot = supervisor_.snapshot("job");
    return snapshot->state == JobState::running && snapshot->pid != first;
  }));
  EXPECT_FALSE(alive(first));
  // The snapshot of the running job still tells how the process before it ended.
  EXPECT_EQ(supervisor_.snapshot("job")->lastTerminatingSignal, SIGTERM);
}

TEST_F(SupervisorTest, KeepAliveRespawnsOnlyWhenItsConditionHolds) {
  JobDefinition failing = job("failing", {"test-job", "--exit", "1"});
  // Respawns only after an unsuccessful exit: the job with exit code 1 comes back, the one with 0
  // rests after its single start.
  failing.keepAlive = KeepAlive{.successfulExit = false};
  JobDefinition succeeding = job("succeeding", {"test-job", "--exit", "0"});
  succeeding.keepAlive = KeepAlive{.successfulExit = false};
  supervisor_.load(failing);
  supervisor_.load(succeeding);
  // Three starts are one at the load and two respawns a second apart each, so about 2 s of the 10
  // s allowed.
  EXPECT_TRUE(runUntil([&] { return supervisor_.snapshot("failing")->startAttempts >= 3; }));
  EXPECT_TRUE(runUntil([&] { return state("succeeding") == JobState::notRunning; }));
  EXPECT_EQ(supervisor_.snapshot("succeeding")->startAttempts, 1u);
  EXPECT_EQ(supervisor_.snapshot("succeeding")->lastExitStatus, 0);
}

// The throttle runs from spawn to spawn: a job that outlived it comes back at once.
TEST_F(SupervisorTest, JobThatRanPastItsThrottleIsRespawnedAtOnce) {
  JobDefinition crashing = job("crashing");
  crashing.keepAlive = KeepAlive{.always = true};
  crashing.throttleInterval = 1;
  supervisor_.load(crashing);
  pid_t first = *supervisor_.snapshot("crashing")->pid;
  ASSERT_TRUE(waitForReport(reportFile(bundle_, "crashing"), first));
  // Outlasts the throttle of 1 s before the job is killed, so no wait is left over from its spawn.
  runUntil([] { return false; }, milliseconds(1200));
  ::kill(first, SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] {
    auto snapshot = supervisor_.snapshot("crashing");
    return snapshot->state == JobState::running && snapshot->pid != first;
  }));
  // Below the full second that a throttle counted from the end of the process would take.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, milliseconds(600));
}

// ThrottleInterval 0 (or any value below a second) still leaves a second between spawns.
TEST_F(SupervisorTest, ThrottleBelowOneSecondCountsAsOne) {
  JobDefinition quick = job("quick", {"test-job", "--exit", "1"});
  quick.keepAlive = KeepAlive{.always = true};
  quick.throttleInterval = 0;
  supervisor_.load(quick);
  // Spawns are due at about 0, 1 and 2 s, which makes three in 2.5 s. Two are accepted if the
  // machine is slow; without a least interval there would be far more.
  runUntil([] { return false; }, milliseconds(2500));
  auto attempts = supervisor_.snapshot("quick")->startAttempts;
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, 3u);
}

TEST_F(SupervisorTest, FailedStartsAreReportedAndKeptAliveJobsRetried) {
  // Takes away the execute permission, so that the start itself fails although the definition is
  // valid.
  fs::permissions(bundle_ / kTestJobProgram, fs::perms::owner_read | fs::perms::owner_write);
  JobDefinition kept = job("kept");
  kept.keepAlive = KeepAlive{.always = true};
  supervisor_.load(kept);
  auto snapshot = supervisor_.snapshot("kept");
  // The load does not throw: the failure is kept in the snapshot and a retry is scheduled. The
  // explicit kickstart below hands the same failure to its caller instead.
  EXPECT_EQ(snapshot->state, JobState::spawnScheduled);
  ASSERT_TRUE(snapshot->lastStartError);
  EXPECT_NE(snapshot->lastStartError->find("Permission denied"), std::string::npos)
      << *snapshot->lastStartError;
  try {
    supervisor_.kickstart("kept", false);
    ADD_FAILURE() << "started a program that cannot be executed";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EACCES);
  }
  // Once the program can run again, the scheduled retry starts it.
  fs::permissions(bundle_ / kTestJobProgram, fs::perms::owner_all);
  EXPECT_TRUE(runUntil([&] { return state("kept") == JobState::running; }));

  // A program that now leads out of the bundle is refused at the start, not only at the load.
  JobDefinition moved = job("moved");
  moved.runAtLoad = false;
  supervisor_.load(moved);
  // The path in the definition stays the same, but it is now a link to a program outside the
  // bundle. Only resolving it again at the start can notice that.
  fs::rename(bundle_ / kTestJobProgram, environment_.home() / "test-job");
  fs::create_symlink(environment_.home() / "test-job", bundle_ / kTestJobProgram);
  EXPECT_THROW(supervisor_.kickstart("moved", false), DefinitionError);
  EXPECT_EQ(state("moved"), JobState::notRunning);
}

TEST_F(SupervisorTest, UnloadAllCapsTheWaitAndNamesTheRunningPids) {
  JobDefinition slow = job("slow", {"test-job", "--ignore-term"});
  // Much longer than the cap given to unloadAll, so the cap and not the job's own limit has to end
  // the wait.
  slow.exitTimeOut = 30;
  supervisor_.load(slow);
  JobDefinition idle = job("idle");
  idle.runAtLoad = false;
  supervisor_.load(idle);
  pid_t pid = *supervisor_.snapshot("slow")->pid;
  ASSERT_TRUE(waitForReport(reportFile(bundle_, "slow"), pid));
  // The list holds only the job that still had a process when the 0.2 s were over. The idle one
  // has nothing to wait for and is unloaded at once.
  EXPECT_EQ(supervisor_.unloadAll(0.2), std::vector<pid_t>{pid});
  EXPECT_FALSE(supervisor_.isLoaded("idle"));
  // Done within 3 s although the job ignores SIGTERM and has an exitTimeOut of 30 s, so unloadAll
  // must have shortened that limit too. The loop still has to run to reap the process.
  EXPECT_TRUE(runUntil([&] { return supervisor_.empty(); }, milliseconds(3000)));
}

}  // namespace
}  // namespace tessel::standins::launchd
