/*
 * Runs real shell scripts through NativeRunner and checks the CommandResult together with the
 * output files left on disk. The fixture gives each test its own temporary folder and a runner
 * that writes run.stdout and run.stderr there. The cases cover how a tool ends, the output cap,
 * time limits, processes that outlive the tool, and what the tool inherits. Leftover processes are
 * watched through /proc, so the tests depend on Linux.
 */
#include "pptxcheck/native_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/guarded_env.h"

namespace tessel::pptxcheck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::readFile;

// Whether `pid` is a live process (a zombie waiting for its reaper counts as ended).
bool alive(pid_t pid) {
  // A process that is gone has no stat file, so the read fails and it counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line looks like "1234 (sleep) S 1 ...", so the state letter is two characters after the
  // closing parenthesis.
  auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

bool endsWithin(pid_t pid, std::chrono::milliseconds wait) {
  for (auto until = Clock::now() + wait; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (!alive(pid)) return true;
  }
  // One last look, for a process that ended during the final 20 ms sleep.
  return !alive(pid);
}

// Stops a process a test left behind, when it is still there.
void stop(pid_t pid) {
  // The check for a positive pid matters because kill treats zero and negative values as process
  // groups or, for -1, as every process it may signal.
  if (pid > 0 && alive(pid)) ::kill(pid, SIGKILL);
}

class NativeRunnerTest : public ::testing::Test {
 protected:
  // Must be declared before runner: members are initialised in declaration order, and the runner's
  // initialiser reads this path.
  tessel::testing::TemporaryFolder folder;
  NativeRunner runner{"/bin/sh", folder.path().string(), guardedEnv(ownEnvironment())};

  // The default deadline is an hour away, so the limit decides unless a test passes an earlier
  // deadline.
  CommandResult shell(const std::string& script, std::chrono::milliseconds limit = 30s,
                      Clock::time_point deadline = Clock::now() + 1h) {
    // The name "run" becomes the stem of both output files, so a second call in the same folder
    // fails unless they are removed first.
    return runner.command(deadline, "run", {"-c", script}, limit);
  }
  std::string out() const { return readFile(folder.path() / "run.stdout"); }
};

TEST_F(NativeRunnerTest, AClean0ExitPassesWithBothStreamsInOwnerOnlyFiles) {
  CommandResult result = shell("echo answer; echo note >&2");
  EXPECT_EQ(result.status, "PASS");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.truncated);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.stdout_path, (folder.path() / "run.stdout").string());
  EXPECT_EQ(result.stderr_path, (folder.path() / "run.stderr").string());
  EXPECT_EQ(out(), "answer\n");
  EXPECT_EQ(readFile(result.stderr_path), "note\n");
  EXPECT_EQ(tessel::testing::modeOf(result.stdout_path), 0600u);
  EXPECT_EQ(tessel::testing::modeOf(result.stderr_path), 0600u);
}

TEST_F(NativeRunnerTest, HowTheToolEndedIsTheError) {
  struct Case {
    std::string script;
    int exitCode;
    std::string error;
  };
  // Only a normal exit yields its own code; death by a signal gives -1 and the signal's name. $$
  // is the shell itself, so the tool, not a child of it, receives the signal.
  const Case cases[] = {
      {"exit 3", 3, "exit status 3"},
      {"kill -KILL $$", -1, "signal: killed"},
      {"kill -TERM $$", -1, "signal: terminated"},
  };
  for (const Case& c : cases) {
    // Without these removals the second case would fail on the existing files instead of running
    // its script.
    fs::remove(folder.path() / "run.stdout");
    fs::remove(folder.path() / "run.stderr");
    CommandResult result = shell(c.script);
    EXPECT_EQ(result.status, "NOT VERIFIED") << c.script;
    EXPECT_EQ(result.exit_code, c.exitCode) << c.script;
    EXPECT_EQ(result.error, c.error) << c.script;
    EXPECT_FALSE(result.timed_out) << c.script;
  }
}

TEST_F(NativeRunnerTest, AFloodIsCutAtExactly16MiBAndKilledWithoutTimingOut) {
  // exec replaces the shell, so the endless writer is the tool process itself.
  CommandResult result = shell("exec yes flood");
  EXPECT_TRUE(result.truncated);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, "NOT VERIFIED");
  EXPECT_EQ(result.exit_code, -1);
  // The first line says how the process ended and the second why the runner ended it. A time-out
  // differs only in the second line and the timed_out flag.
  EXPECT_EQ(result.error, "signal: killed\ntool run cancelled");
  EXPECT_EQ(fs::file_size(result.stdout_path), 16u * 1024 * 1024);
}

TEST_F(NativeRunnerTest, ASleeperPastItsLimitIsKilledAsTimedOut) {
  auto started = Clock::now();
  CommandResult result = shell("exec sleep 30", 300ms);
  // Far below the 30 s sleep, so passing shows that the tool was killed and not waited for.
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.status, "NOT VERIFIED");
  EXPECT_EQ(result.error, "signal: killed\ntool run deadline exceeded");
}

TEST_F(NativeRunnerTest, AnEarlierGivenDeadlineWinsOverTheLimit) {
  auto started = Clock::now();
  // The reverse of the test above: the limit is generous and the deadline is 300 ms away.
  CommandResult result = shell("exec sleep 30", 30s, Clock::now() + 300ms);
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);
}

TEST_F(NativeRunnerTest, AGrandchildHoldingStdoutHoldsTheRunForAboutASecond) {
  auto started = Clock::now();
  // The background sleep inherits stdout and keeps it open while the shell exits at once. $!
  // prints the sleep's pid so the test can find it.
  CommandResult result = shell("sleep 30 & echo $!");
  auto took = Clock::now() - started;
  pid_t grandchild = std::stoi(out());
  // Slightly under the one-second grace period, to leave room for timer differences.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(result.exit_code, 0);
  // Exit code 0 is not enough for PASS while another process could still add to the output.
  EXPECT_EQ(result.status, "NOT VERIFIED");
  EXPECT_EQ(result.error, "tool output still open 1 s after the tool ended");
  stop(grandchild);
}

TEST_F(NativeRunnerTest, AGrandchildLeftAtATimeOutIsKilledWithTheTool) {
  // Time enough for the shell to name its grandchild before the kill, even on a busy machine.
  CommandResult result = shell("sleep 30 & echo $!; exec sleep 30", 2s);
  // Stops here if the shell was killed before it printed the pid, since std::stoi throws on empty
  // text.
  ASSERT_FALSE(out().empty());
  pid_t grandchild = std::stoi(out());
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(endsWithin(grandchild, 5s));
  stop(grandchild);
}

TEST_F(NativeRunnerTest, AnExistingOutputFileGivesAnErrorResultWithoutARun) {
  // Only the stderr file exists beforehand, so the run must be refused even though stdout could be
  // created.
  tessel::testing::writeFile(folder.path() / "run.stderr", "earlier");
  // The script would create this file, so its absence proves that the tool was not started.
  fs::path marker = folder.path() / "ran";
  CommandResult result = shell("touch '" + marker.string() + "'");
  EXPECT_EQ(result.status, "NOT VERIFIED");
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.error, "open " + result.stderr_path + ": File exists");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(readFile(result.stderr_path), "earlier");
}

TEST_F(NativeRunnerTest, AToolThatCannotStartGivesAnErrorResult) {
  // The fixture is built anew for each test, so this change does not reach the others.
  runner.tool = (folder.path() / "missing").string();
  CommandResult result = runner.command(Clock::now() + 1h, "version", {"--version"}, 30s);
  EXPECT_EQ(result.status, "NOT VERIFIED");
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.error, "fork/exec " + runner.tool + ": No such file or directory");
}

// The tool reads end of input, runs in a group of its own and sees no descriptor of the
// checker's beyond its three streams.
TEST_F(NativeRunnerTest, TheToolGetsNoInputItsOwnGroupAndOnlyThreeDescriptors) {
  // Opened without O_CLOEXEC, so the tool would see it unless the runner keeps it out.
  int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  // cat returns only at end of input. Field 5 of the stat line is the process group, which equals
  // the pid for a group leader. The listing is of the shell's descriptors, not those of ls, so the
  // directory handle of ls does not appear.
  CommandResult result = shell(
      "cat; echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\"; ls /proc/$$/fd | tr '\\n' ' '");
  ::close(inherited);
  EXPECT_EQ(result.status, "PASS");
  std::istringstream lines(out());
  std::string pid, group;
  lines >> pid >> group;
  EXPECT_EQ(pid, group);
  std::string descriptors;
  // std::ws skips the newline left after the group number. tr has turned the line breaks of ls
  // into spaces, which is why the expected text ends with one.
  std::getline(lines >> std::ws, descriptors);
  EXPECT_EQ(descriptors, "0 1 2 ");
}

TEST(GuardedEnv, DropsTheCallersGuardVariablesAndAppendsBothSetTo1) {
  // Names are matched whole: QUIRECLI_SKIP_UPDATES is one letter longer and survives. The caller's
  // values do not matter, whether "0" or empty.
  EXPECT_EQ(guardedEnv({"A=1", "QUIRECLI_SKIP_UPDATE=0", "B=2", "QUIRECLI_NO_AUTO_INSTALL=",
                        "QUIRECLI_SKIP_UPDATES=0"}),
            (std::vector<std::string>{"A=1", "B=2", "QUIRECLI_SKIP_UPDATES=0",
                                      "QUIRECLI_NO_AUTO_INSTALL=1", "QUIRECLI_SKIP_UPDATE=1"}));
  EXPECT_EQ(guardedEnv({}), (std::vector<std::string>{"QUIRECLI_NO_AUTO_INSTALL=1",
                                                       "QUIRECLI_SKIP_UPDATE=1"}));
}

TEST_F(NativeRunnerTest, TheToolGetsExactlyTheGivenEnvironment) {
  ::setenv("QUIRECLI_SKIP_UPDATE", "0", 1);
  // The environment is captured while the variable is "0" and the variable is unset straight
  // after, so the runner has a caller's value to replace and later tests do not see it.
  runner.environment = guardedEnv(ownEnvironment());
  ::unsetenv("QUIRECLI_SKIP_UPDATE");
  runner.tool = "/usr/bin/env";
  CommandResult result = runner.command(Clock::now() + 1h, "run", {}, 30s);
  EXPECT_EQ(result.status, "PASS");
  std::string expected;
  // env without arguments prints one entry per line, so this comparison also covers the order of
  // the entries.
  for (const std::string& entry : runner.environment) expected += entry + "\n";
  EXPECT_EQ(out(), expected);
  EXPECT_TRUE(out().ends_with("QUIRECLI_NO_AUTO_INSTALL=1\nQUIRECLI_SKIP_UPDATE=1\n"));
  EXPECT_EQ(out().find("QUIRECLI_SKIP_UPDATE=0"), std::string::npos);
}

}  // namespace
}  // namespace tessel::pptxcheck
