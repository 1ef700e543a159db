/*
 * Covers finding an app's processes, the arguments for opening it and stopping it. Parsing is
 * tested on fixed ps text with a made-up pid and user, so it does not depend on the machine. The
 * open arguments are read from this process's environment, which ScopedVariable changes and puts
 * back. The termination tests start real children from copies of sleep, and therefore have to reap
 * them to learn that they ended.
 */
#include "internal/updateplatform/app_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/clock.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateplatform/tests/script_tool.h"
#include "internal/updateplatform/tests/started_processes.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

// The expected pids stand in the order of the output lines, not sorted.
struct PSCase {
  const char* name;
  const char* output;
  std::vector<pid_t> expected;
};

TEST(ProcessIDsFromPSOutput, KeepsThisUsersProcessesAtTheExecutable) {
  const std::string exe = "/Applications/Tessel Test.app/Contents/MacOS/Tessel Test";
  const pid_t self = 4000;
  const uid_t user = 501;
  // Each line holds pid, user and command. As the path itself contains blanks, a blank after it is
  // taken as the start of arguments: "Tessel Test Helper2" therefore counts as the executable
  // (103), while "Tessel TestHelper" runs on without a blank and is dropped (104). In the last
  // case 9 comes before 8 because the listing has them so.
  const std::vector<PSCase> cases{
      {"bare command", "  101 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test\n", {101}},
      {"with arguments", "102 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test --background\n", {102}},
      {"name extended without a blank",
       "103 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test Helper2\n"
       "104 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel TestHelper\n",
       {103}},
      {"another user's instance", "105 0 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test\n", {}},
      {"this process", "4000 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test\n", {}},
      {"malformed lines",
       "abc 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test\n"
       "106 x /Applications/Tessel Test.app/Contents/MacOS/Tessel Test\n"
       "107\n\n107 501\n",
       {}},
      {"other programs and order",
       "7 501 /usr/bin/sleep 5\n9 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test\n"
       "8 501 /Applications/Tessel Test.app/Contents/MacOS/Tessel Test -n\n",
       {9, 8}},
  };
  for (const PSCase& c : cases) {
    EXPECT_EQ(processIDsFromPSOutput(c.output, exe, self, user), c.expected) << c.name;
  }
  // The executable is compared in its cleaned form.
  EXPECT_EQ(processIDsFromPSOutput("5 501 /A/B.app/Contents/MacOS/B\n", "/A/./B.app//Contents/MacOS/B/", self, user),
            std::vector<pid_t>{5});
}

// Sets or clears one environment variable for the length of a test.
class ScopedVariable {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned. A null value clears the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was not set before is removed again, not left behind as an empty one.
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(MacOSOpenArguments, ForwardsOnlyNonBlankVariablesInOrder) {
  {
    // A HOME of blanks and an unset variable are both left out, so just one --env pair remains.
    // The inner block restores all three variables before the second round sets them anew.
    ScopedVariable home("HOME", "   ");
    ScopedVariable fixed("CFFIXED_USER_HOME", "/Users/t");
    ScopedVariable skip("KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION", nullptr);
    EXPECT_EQ(macOSOpenArguments("/A/Tessel.app"),
              (std::vector<std::string>{"-g", "-n", "--env", "CFFIXED_USER_HOME=/Users/t", "/A/Tessel.app", "--args",
                                        "--background"}));
  }
  ScopedVariable home("HOME", "/h");
  // An empty value is dropped just as the blank one above was. The two remaining pairs keep HOME
  // first.
  ScopedVariable fixed("CFFIXED_USER_HOME", "");
  ScopedVariable skip("KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION", "1");
  EXPECT_EQ(macOSOpenArguments("/A/Tessel.app"),
            (std::vector<std::string>{"-g", "-n", "--env", "HOME=/h", "--env", "KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION=1",
                                      "/A/Tessel.app", "--args", "--background"}));
}

// Real processes running a copy of sleep at an app-like path that contains blanks.
class TerminateExecutable : public ::testing::Test {
 protected:
  // The second copy's path is the first one's with "Helper" added, so a plain prefix comparison
  // would take it for the app.
  void SetUp() override {
    fs::create_directories(folder_.path() / "Tessel Test.app/Contents/MacOS");
    executable_ = (folder_.path() / "Tessel Test.app/Contents/MacOS/Tessel Test").string();
    fs::copy_file("/bin/sleep", executable_);
    fs::copy_file("/bin/sleep", executable_ + "Helper");
  }
  // Thirty seconds is longer than the limits used below, so a child does not end by itself while a
  // test waits on it.
  pid_t start(const std::string& program, bool ignoreTerm) { return started_.start(program, {"30"}, ignoreTerm); }

  // Whether `pid` has ended (and reaps it), waiting up to a second.
  static bool ended(pid_t pid) {
    // 100 rounds of 10,000 microseconds make the second. The processes are children of this test,
    // so a killed one stays a zombie until waitpid collects it.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
      ::usleep(10000);
    }
    return false;
  }

  // Members are built in this order, so the clock exists before the context that takes it. They
  // are destroyed in reverse, so started_ goes before the folder that holds its programs.
  base::SteadyClock clock_;
  context::Context ctx_{clock_};
  platform::ToolPaths tools_ = platform::buildToolPaths();
  tessel::testing::TemporaryFolder folder_;
  std::string executable_;
  scripted::StartedProcesses started_;
};

TEST_F(TerminateExecutable, StopsEveryInstanceAndSparesOtherPrograms) {
  const pid_t first = start(executable_, false);
  const pid_t second = start(executable_, false);
  const pid_t helper = start(executable_ + "Helper", false);
  // Three children run, but the listing must count two: the helper is left out before a signal is
  // sent.
  EXPECT_EQ(processIDsAtExecutable(ctx_, tools_, executable_).size(), 2u);
  terminateMacOSExecutable(ctx_, tools_, executable_, std::chrono::seconds(5));
  EXPECT_TRUE(ended(first));
  EXPECT_TRUE(ended(second));
  // With WNOHANG, waitpid returns 0 for a child that is still running.
  EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), 0) << "the helper whose name extends the executable was stopped";
}

TEST_F(TerminateExecutable, KillsAnInstanceThatIgnoresSigterm) {
  const pid_t stubborn = start(executable_, true);
  const auto began = std::chrono::steady_clock::now();
  terminateMacOSExecutable(ctx_, tools_, executable_, std::chrono::milliseconds(300));
  // The lower bound shows that the process had its full 300 ms to react to SIGTERM before it was
  // killed.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  EXPECT_TRUE(ended(stubborn));
}

TEST_F(TerminateExecutable, ReportsAProcessThatOutlivesTheKill) {
  // A listing that keeps naming a process no signal can reach.
  platform::ToolPaths tools = tools_;
  // The script prints one line in the form the parser expects, with this user's id so that the
  // line is not filtered out. The pid fits a 32-bit pid_t but lies far above those a system hands
  // out.
  tools.ps = scripted::writeScriptTool(
      folder_.path(), "ps", "echo \"2147483000 $(id -u) " + executable_ + "\"");
  try {
    terminateMacOSExecutable(ctx_, tools, executable_, std::chrono::milliseconds(200));
    FAIL() << "no error";
  } catch (const base::Error& error) {
    // The limit appears in the message as 200ms, and the app is called Kestrel.app whatever the
    // executable's path.
    EXPECT_STREQ(error.what(), "Kestrel.app did not exit within 200ms");
  }
}

}  // namespace
}  // namespace tessel::updateplatform
