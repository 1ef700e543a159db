/*
 * Tests process lookups against real child processes and, where an answer has to be chosen,
 * against small shell scripts in place of launchctl and ps. The lookups are a launchd job's pid,
 * the children of a pid, the executable behind a pid, and whether a pid still exists. One test
 * takes a single process from running through deleted executable and zombie to reaped, so its
 * steps depend on their order.
 */
#include "internal/updateplatform/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/clock.h"
#include "base/error.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateplatform/tests/script_tool.h"
#include "internal/updateplatform/tests/started_processes.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

class ProcessTable : public ::testing::Test {
 protected:
  pid_t startSleep(const std::string& program) { return started_.start(program, {"30"}); }

  // A launchctl that prints `output` and exits with `status`.
  platform::ToolPaths launchctlAnswering(const std::string& output, int status) {
    // Works on a copy, so tools_ keeps the real launchctl.
    platform::ToolPaths tools = tools_;
    // The output becomes printf's format inside single quotes. The "\\n" of a C++ literal reaches
    // the shell as \n and is printed as a line break; a percent sign or single quote in a case
    // would break the script.
    tools.launchctl = scripted::writeScriptTool(folder_.path(), "launchctl",
                                                "printf '" + output + "'\nexit " + std::to_string(status));
    return tools;
  }

  base::SteadyClock clock_;
  context::Context ctx_{clock_};
  platform::ToolPaths tools_ = platform::buildToolPaths();
  tessel::testing::TemporaryFolder folder_;
  scripted::StartedProcesses started_;
};

TEST_F(ProcessTable, LaunchdPIDReadsThePIDLine) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    pid_t pid;
    // Null means that the call must return; otherwise pid is unused, because the call has to throw
    // this text.
    const char* error;
  };
  // A result of 0 stands for no process, whether the job is loaded without one or exit status 113
  // says it is not loaded. A pid line that reads 0 is an error instead, and so is exit status 1.
  const std::vector<Case> cases{
      {"running job", "gui/0/app.tessel.test.core-v2 = {\\n\\tstate = running\\n\\tpid = 4242\\n}\\n", 0, 4242, nullptr},
      {"first pid line wins", "  pid = 7\\npid = 8\\n", 0, 7, nullptr},
      {"loaded without a process", "state = waiting\\n", 0, 0, nullptr},
      {"not loaded", "Could not find service\\n", 113, 0, nullptr},
      {"bad pid line", "pid = 12abc\\n", 0, 0, "invalid Tessel launchd PID"},
      {"zero pid", "pid = 0\\n", 0, 0, "invalid Tessel launchd PID"},
      {"other failure", "", 1, 0, "Tessel service registration could not be inspected"},
  };
  for (const Case& c : cases) {
    const platform::ToolPaths tools = launchctlAnswering(c.output, c.status);
    try {
      EXPECT_EQ(tesselLaunchdPID(ctx_, tools, "gui/0/app.tessel.test.core-v2"), c.pid) << c.name;
      // Reached only when nothing was thrown, so it fails a case that expected an error.
      EXPECT_EQ(c.error, nullptr) << c.name;
    } catch (const base::Error& error) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << error.what();
      EXPECT_STREQ(error.what(), c.error) << c.name;
    }
  }
}

TEST_F(ProcessTable, ChildPIDsListsChildrenInOrder) {
  const pid_t first = startSleep("/bin/sleep");
  const pid_t second = startSleep("/bin/sleep");
  const std::vector<pid_t> children = tesselChildPIDs(ctx_, tools_, ::getpid());
  // Gives the position in the list, or the list's size when the pid is absent, which is why the
  // checks below compare with size(). Positions are used because the test process may have other
  // children too.
  const auto at = [&](pid_t pid) { return std::find(children.begin(), children.end(), pid) - children.begin(); };
  ASSERT_LT(at(first), static_cast<long>(children.size()));
  ASSERT_LT(at(second), static_cast<long>(children.size()));
  EXPECT_LT(at(first), at(second));
  EXPECT_TRUE(tesselChildPIDs(ctx_, tools_, first).empty());
}

TEST_F(ProcessTable, ChildPIDsRefusesAMalformedChildField) {
  platform::ToolPaths tools = tools_;
  // The rows are child pid, then parent pid. The second names the requested parent 42 but has x7
  // as its child, so it cannot be skipped as another parent's row.
  tools.ps = scripted::writeScriptTool(folder_.path(), "ps", "echo '  1 0'\necho ' x7 42'");
  EXPECT_THROW(
      {
        try {
          tesselChildPIDs(ctx_, tools, 42);
        } catch (const base::Error& error) {
          // The text is checked here and the error thrown again, so that EXPECT_THROW can check
          // its type; without the rethrow it would report that nothing was thrown.
          EXPECT_STREQ(error.what(), "invalid Tessel child PID");
          throw;
        }
      },
      base::Error);
}

TEST_F(ProcessTable, ExecutableOfLiveGoneZombieAndDeletedProcesses) {
  const fs::path copy = folder_.path() / "sleeper";
  // A private copy can be deleted while it runs without touching the system's own program.
  fs::copy_file("/bin/sleep", copy);
  const pid_t live = startSleep(copy.string());
  EXPECT_EQ(tesselProcessExecutable(live), copy.string());

  // The process lives on, but its path no longer names a file. That must give a different error
  // from a process that is gone.
  fs::remove(copy);
  EXPECT_THROW(
      {
        try {
          tesselProcessExecutable(live);
        } catch (const base::Error& error) {
          EXPECT_STREQ(error.what(), "Tessel service executable path is unavailable");
          throw;
        }
      },
      base::Error);

  ::kill(live, SIGKILL);
  ::usleep(100000);
  // A zombie, not yet reaped, has no executable any more: no such process.
  try {
    tesselProcessExecutable(live);
    FAIL() << "zombie has an executable";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ESRCH);
    EXPECT_EQ(base::kindOf(error), base::ErrorKind::noSuchProcess);
  }
  // The pid stays in the process table until its parent waits for it, so existence and having an
  // executable differ for a zombie.
  EXPECT_TRUE(processExists(live)) << "a zombie still answers a probe";
  ::waitpid(live, nullptr, 0);
  // Reaped by hand above, so the number may be given to an unrelated process and must leave the
  // fixture's list.
  started_.forget(live);
  EXPECT_FALSE(processExists(live));
}

// An old pid owned by another user answers the probe with EPERM, which still means alive. The
// probe runs in a child dropped to another uid, so the kernel refuses it the signal.
TEST_F(ProcessTable, ProbeOfAnotherUsersProcessCountsAsAlive) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to create processes of two other users";
  const pid_t target = started_.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                          "/bin/sleep", "30"});
  const pid_t prober = ::fork();
  if (prober == 0) {
    // The child reports by exit status, since a failed check in it would not reach the parent's
    // test result. It leaves through _exit to avoid running the parent's cleanup; 126 means that
    // the uid could not be changed.
    if (::setuid(65533) != 0) ::_exit(126);
    errno = 0;
    // Confirms that the kernel really refuses the signal. Without this, a probe that was simply
    // permitted would pass and prove nothing.
    const bool eperm = ::kill(target, 0) != 0 && errno == EPERM;
    ::_exit(!eperm ? 3 : processExists(target) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(prober, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no EPERM met; 1: EPERM taken for gone";
}

}  // namespace
}  // namespace tessel::updateplatform
