// The hooks of the test-only build, in this process and, through the knobs file, in another.
#include "internal/faulthooks/fault_hooks.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "internal/faulthooks/fault_plan.h"
#include "internal/fs/atomicfile/write.h"
#include "standins/common/standin_state.h"

// POSIX leaves this declaration to the program; runProbe passes it on so that the probes see the
// same HOME as the test.
extern char** environ;

namespace tessel::faulthooks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::entriesOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

// Installs a plan for one test and leaves none behind.
class FaultHooksTest : public ::testing::Test {
 protected:
  // The plan belongs to the whole process, so one left installed would act in the tests that run
  // after this one.
  ~FaultHooksTest() override { install({}); }
};

// Runs `body` in a forked child and gives its wait status.
template <typename Body>
int statusOfChild(Body body) {
  // The child starts with a copy of the installed plan and counts, and whatever it installs or
  // counts stays its own. It leaves through _exit, so it runs none of the test program's exit
  // handlers.
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(FaultHooksTest, CrashPointsFailKillHangOrDoNothingAsThePlanSays) {
  install({.points = {{"fails", FaultAction::fail}, {"kills", FaultAction::kill}, {"hangs", FaultAction::hang}}});

  EXPECT_NO_THROW(crashPoint("elsewhere"));
  try {
    crashPoint("fails");
    ADD_FAILURE() << "no fault injected";
  } catch (const base::Error& error) {
    EXPECT_STREQ(error.what(), "injected fault at fails");
  }
  // Run in a child because SIGKILL cannot be caught and would end the test program itself.
  const int killed = statusOfChild([] { crashPoint("kills"); });
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;

  const pid_t hanging = ::fork();
  if (hanging == 0) {
    crashPoint("hangs");
    ::_exit(0);
  }
  // Gives the child time to reach the crash point. waitpid with WNOHANG then returns 0 only while
  // the child is still running; had crashPoint returned, the child would have exited and its pid
  // would come back.
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(::waitpid(hanging, &status, WNOHANG), 0) << "the hanging child ended";
  ::kill(hanging, SIGKILL);
  ::waitpid(hanging, &status, 0);
}

TEST_F(FaultHooksTest, KillAfterTheNthRenameLeavesTheEarlierWritesWhole) {
  tessel::testing::TemporaryFolder folder;
  for (const char* name : {"a", "b", "c"}) writeFile(folder.path() / name, "old", 0600);

  // The plan is installed inside the child, so the test process keeps its empty plan. Renames 1
  // and 2 put "new" into a and b, and the kill follows the second one, so the write of c is not
  // begun.
  const int status = statusOfChild([&] {
    install({.killAfterRename = 2});
    for (const char* name : {"a", "b", "c"}) atomicfile::Write(folder.path() / name, "new", 0600);
  });

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(readFile(folder.path() / "a"), "new");
  EXPECT_EQ(readFile(folder.path() / "b"), "new");
  EXPECT_EQ(readFile(folder.path() / "c"), "old");
  // Three names and nothing else: the killed child left no temporary behind, because its second
  // temporary had already been renamed to b.
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(FaultHooksTest, TheNthWriteFailsAndTheCountRestartsWithEachPlan) {
  tessel::testing::TemporaryFolder folder;
  // The writes count 1, 2, 3 and only the second matches. The later install sets the count back to
  // 0, so "fourth" is write 1 under its plan; without the restart it would be write 4 and pass.
  install({.failWrite = 2});
  atomicfile::Write(folder.path() / "first", "1", 0600);
  EXPECT_THROW(atomicfile::Write(folder.path() / "second", "2", 0600), base::Error);
  atomicfile::Write(folder.path() / "third", "3", 0600);
  install({.failWrite = 1});
  EXPECT_THROW(atomicfile::Write(folder.path() / "fourth", "4", 0600), base::Error);

  // Neither "second" nor "fourth" existed before, so a failed write must leave no target and no
  // temporary.
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"first", "third"}));
}

TEST_F(FaultHooksTest, TimeScaleShortensLongWaits) {
  // No plan is installed yet in this test, so the default factor of 1 applies and the duration
  // comes back unchanged.
  EXPECT_EQ(scaled(180s), 180s);
  install({.timeScale = 0.01});
  EXPECT_EQ(scaled(180s), 1800ms);
}

TEST_F(FaultHooksTest, PlanFromKnobsTakesWhatItKnowsAndIgnoresTheRest) {
  // The "2" is a string and not a number, so killAfterRename stays 0, and "explode" is no known
  // action, so "d" is missing from the points.
  const base::Json knobs = base::parseJson(R"({
    "fail_write": 3, "kill_after_rename": "2", "time_scale": 0.5,
    "points": {"a": "kill", "b": "hang", "c": "fail", "d": "explode"}, "other": true})");

  EXPECT_EQ(planFromJson(knobs),
            (FaultPlan{.failWrite = 3,
                       .killAfterRename = 0,
                       .points = {{"a", FaultAction::kill}, {"b", FaultAction::hang}, {"c", FaultAction::fail}},
                       .timeScale = 0.5}));
  // JSON that is not an object gives the default plan instead of an error.
  EXPECT_EQ(planFromJson(base::Json::array()), FaultPlan{});
}

struct ProbeRun {
  // Stays -1 for a program that did not exit by itself, for example one ended by a signal.
  int exitStatus = -1;
  std::string stderrText;
};

// Runs `program` with `target` under this test's HOME, its stderr to a file.
ProbeRun runProbe(const fs::path& program, const fs::path& target, const fs::path& stderrFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the file as descriptor 2 in the child. O_TRUNC matters because the same file serves two
  // runs, and the second must not show the text of the first.
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string programText = program.string();
  const std::string targetText = target.string();
  // posix_spawn takes pointers to non-const char, hence the casts; the two strings must live until
  // the call returns.
  char* argv[] = {const_cast<char*>(programText.c_str()), const_cast<char*>(targetText.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been reaped by now, so its stderr file is complete when it is read.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(stderrFile)};
}

TEST(FaultKnobsTest, AHookedProgramTakesItsPlanFromTheKnobsAndTheProductBuildIgnoresThem) {
  const fs::path home = std::getenv("HOME");
  // The two entries ask for different actions, which tells them apart: "fail" ends the probe with
  // status 1 and a message, whereas "kill" would give -1 and no text.
  standins::writeKnobs(home / ".tessel-standins",
                       {{"kestrel-arbiter", {{"points", {{"probe", "fail"}}}}},
                        {"kestrel", {{"points", {{"probe", "kill"}}}}}});

  const ProbeRun hooked = runProbe(FAULT_PROBE_HOOKED, home / "hooked.json", home / "hooked.err");
  const ProbeRun product = runProbe(FAULT_PROBE_PRODUCT, home / "product.json", home / "product.err");

  EXPECT_EQ(hooked.exitStatus, 1);
  EXPECT_EQ(hooked.stderrText, "injected fault at probe\n");
  // The crash point comes before the write in the probe, so the failure there leaves no file.
  EXPECT_FALSE(fs::exists(home / "hooked.json"));
  EXPECT_EQ(product.exitStatus, 0) << product.stderrText;
  EXPECT_EQ(readFile(home / "product.json"), "written\n");

  // These knobs name no crash point, so the hooked probe gets past "probe" and fails in its first
  // atomic write instead.
  standins::writeKnobs(home / ".tessel-standins", {{"kestrel-arbiter", {{"fail_write", 1}}}});
  const ProbeRun failedWrite = runProbe(FAULT_PROBE_HOOKED, home / "hooked.json", home / "hooked.err");
  const ProbeRun productWrite = runProbe(FAULT_PROBE_PRODUCT, home / "product2.json", home / "product.err");
  // rfind with position 0 tests for a prefix; whatever follows the matched text is left open.
  EXPECT_EQ(failedWrite.stderrText.rfind("replace atomic file: injected fault at atomic write 1", 0), 0u)
      << failedWrite.stderrText;
  EXPECT_EQ(productWrite.exitStatus, 0) << productWrite.stderrText;
}

}  // namespace
}  // namespace tessel::faulthooks
