/*
 * Runs the open tool on a bundle whose main executable is a probe that reports its own arguments,
 * environment, session and descriptors as JSON, then compares that report with what was asked for.
 * The fixture builds the bundle and makes the test process a child subreaper. A test that starts
 * the probe waits for the report, takes the pid from it and hands it to a StartedProgram, which
 * matters because the probe otherwise waits until something kills it. Knobs and call records lie
 * under the fixture's home folder, which open finds through HOME.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/file_descriptor.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/platform-tools/tests/tool_process.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::runTool;
using testing::ToolRun;
using testing::writeFile;

// Kills and reaps a program open started. The test process is a child subreaper, so the
// program, orphaned when open exits, becomes its child and can be waited for.
class StartedProgram {
 public:
  StartedProgram() = default;
  ~StartedProgram() {
    // With no adopted pid there is nothing to end. The guard also matters for kill itself, where 0
    // means the caller's whole process group and -1 nearly all processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Repeats when a signal interrupts the wait; any other failure, such as no such child, ends
    // the loop.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Two copies would kill and wait for the same pid, which may belong to another process by the
  // second time.
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  void adopt(pid_t pid) { pid_ = pid; }

 private:
  pid_t pid_ = 0;
};

class OpenToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setting belongs to the process, so repeating it for each test does no harm. If it fails,
    // the test body does not run.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::create_directories(contents() / "MacOS");
    fs::create_directories(home());
    // CFBundleExecutable has to match the file name in executable(), space included.
    writeFile(contents() / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>app.tessel.test</string>"
              "<key>CFBundleExecutable</key><string>Tessel Test</string></dict></plist>");
    fs::copy_file(TESSEL_OPEN_PROBE_PATH, executable());
    fs::permissions(executable(), fs::perms(0755));
  }

  // runTool reads until both output pipes close, so an app that kept open's stdout or stderr would
  // hold the run up to this ten-second limit although open itself had ended.
  ToolRun open(const std::vector<std::string>& arguments, std::vector<std::string> environment) {
    std::vector<std::string> argv = {"open"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(platform::buildToolPaths().open, argv, environment, std::chrono::seconds(10));
  }

  // The probe's report, once it has written one.
  Json waitForReport(const fs::path& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The probe writes under a temporary name and renames the file into place, so once the name
    // exists the content is whole.
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the deadline passed without a report, readFile throws and the test fails here.
    return base::parseJson(testing::readFile(file));
  }

  fs::path bundle() const { return folder_.path() / "Tessel Test.app"; }
  fs::path contents() const { return bundle() / "Contents"; }
  fs::path executable() const { return contents() / "MacOS" / "Tessel Test"; }
  fs::path home() const { return folder_.path() / "home"; }

 private:
  tessel::testing::TemporaryFolder folder_;
};

TEST_F(OpenToolTest, StartsTheAppDetachedWithACleanEnvironment) {
  recordCallsIn(home() / ".tessel-standins");
  // A descriptor open inherits must not reach the app.
  int leaked[2];
  // Plain pipe leaves both ends open across exec, so open does inherit them. With close-on-exec
  // set the test would prove nothing.
  ASSERT_EQ(::pipe(leaked), 0);
  platform::FileDescriptor leakedRead(leaked[0]), leakedWrite(leaked[1]);
  fs::path report = home() / "report.json";
  StartedProgram program;

  auto started = std::chrono::steady_clock::now();
  // The --env value with a space checks that it arrives in one piece. CALLER_VARIABLE is the one
  // entry that has to disappear on the way.
  ToolRun run = open({"-g", "-n", "--env", "TESSEL_OPEN_PROBE_OUTPUT=" + report.string(), "--env",
                      "CFFIXED_USER_HOME=/fixed home", bundle().string(), "--args",
                      "--background"},
                     {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "USER=tester",
                      "DISPLAY=:99", "XDG_RUNTIME_DIR=/run/user/4242",
                      "CALLER_VARIABLE=must not pass"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The probe does not end by itself, so a quick return shows that open did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  Json probe = waitForReport(report);
  pid_t pid = probe["pid"].get<pid_t>();
  program.adopt(pid);

  // argv[0] is the executable's full path, and of open's own arguments just those after --args are
  // passed on.
  EXPECT_EQ(probe["argv"], Json({executable().string(), "--background"}));
  // A session id equal to the pid means that the app leads a session of its own, apart from the
  // caller's.
  EXPECT_EQ(probe["sid"], pid);
  // The whole set is compared, so a leaked pipe end would show as an extra number.
  EXPECT_EQ(probe["descriptors"],
            Json({{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
  Json environment = probe["environment"];
  // Also compared whole: a surplus variable fails the test just as a missing one does.
  EXPECT_EQ(environment,
            Json({{"HOME", home().string()},
                  {"PATH", "/usr/bin:/bin"},
                  {"USER", "tester"},
                  {"DISPLAY", ":99"},
                  {"XDG_RUNTIME_DIR", "/run/user/4242"},
                  {"TESSEL_OPEN_PROBE_OUTPUT", report.string()},
                  {"CFFIXED_USER_HOME", "/fixed home"}}));

  // open has ended (runTool waited for it) while the app still runs.
  EXPECT_EQ(::kill(pid, 0), 0);
  std::vector<Json> calls = recordedCalls(home() / ".tessel-standins");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["program"], "open");
  // The recorded pid is that of the app, the same one the probe reported for itself.
  EXPECT_EQ(calls[0]["launched_pid"], pid);
}

// Covers short options joined in one argument. No report path is given, so the probe falls back to
// open-probe.json under HOME.
TEST_F(OpenToolTest, LoginHelperForm) {
  StartedProgram program;
  ToolRun run = open({"-gj", bundle().string(), "--args", "--background"},
                     {"HOME=" + home().string(), "PATH=/usr/bin:/bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  Json probe = waitForReport(home() / "open-probe.json");
  program.adopt(probe["pid"].get<pid_t>());
  EXPECT_EQ(probe["argv"], Json({executable().string(), "--background"}));
  EXPECT_EQ(probe["sid"], probe["pid"]);
}

TEST_F(OpenToolTest, KillParentKnobKillsTheCallerOnceTheAppRuns) {
  writeKnobs(home() / ".tessel-standins", Json{{"open", {{"kill_parent", true}}}});
  StartedProgram program;
  // The texts and pointer lists are built before the fork, so that the child has nothing to
  // allocate before execve, and they stay alive while the pointers are in use.
  std::string tool = platform::buildToolPaths().open;
  std::string homeVariable = "HOME=" + home().string();
  std::string pathVariable = "PATH=/usr/bin:/bin";
  std::string bundlePath = bundle().string();
  std::string name = "open", background = "-g", fresh = "-n";
  std::vector<char*> argv = {name.data(), background.data(), fresh.data(), bundlePath.data(), nullptr};
  std::vector<char*> envp = {homeVariable.data(), pathVariable.data(), nullptr};
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  platform::FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
  // The caller runs open as its child and reports open's pid, so the test can reap it.
  pid_t caller = ::fork();
  if (caller == 0) {
    pid_t child = ::fork();
    if (child == 0) {
      ::execve(tool.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    (void)!::write(writeEnd.get(), &child, sizeof child);
    ::waitpid(child, nullptr, 0);
    ::_exit(0);
  }
  // With the parent's write end closed, the read below gets end-of-file instead of blocking if the
  // caller dies before it sends the pid.
  writeEnd.reset();
  pid_t openPid = 0;
  ASSERT_EQ(::read(readEnd.get(), &openPid, sizeof openPid), static_cast<ssize_t>(sizeof openPid));
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  // Left alone, the caller would end with exit status 0 once open is done, so death by SIGKILL
  // shows that the knob took effect.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // open, orphaned, is reaped here unless it was gone before its parent; the app runs on.
  if (::waitpid(openPid, &status, 0) == openPid) EXPECT_TRUE(WIFEXITED(status)) << status;
  Json probe = waitForReport(home() / "open-probe.json");
  // The app has outlived both open and the caller, so it still has to be killed and reaped here.
  program.adopt(probe["pid"].get<pid_t>());
}

TEST_F(OpenToolTest, FailuresToStart) {
  std::vector<std::string> environment = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"};
  // Takes away the execute bits while the file stays, so starting fails with EACCES, whose text
  // the test looks for in stderr.
  fs::permissions(executable(), fs::perms(0644));
  ToolRun notExecutable = open({"-g", "-n", bundle().string()}, environment);
  EXPECT_EQ(notExecutable.status, 1);
  EXPECT_NE(notExecutable.err.find("Permission denied"), std::string::npos) << notExecutable.err;

  fs::remove(executable());
  // Three more ways to fail with 1: a bundle without its executable, a folder that is no bundle,
  // and a path that does not exist.
  EXPECT_EQ(open({"-g", "-n", bundle().string()}, environment).status, 1);
  EXPECT_EQ(open({"-g", "-n", home().string()}, environment).status, 1);
  EXPECT_EQ(open({"-g", (home() / "Missing.app").string()}, environment).status, 1);
  // No report means that no probe ran, which is why this test needs no StartedProgram.
  EXPECT_FALSE(fs::exists(home() / "open-probe.json"));

  // Wrong forms, not failed starts: no bundle, an unknown option, --env without a NAME=value pair
  // or with an empty name, and an app argument without --args before it.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {"-g", "-n"},
           {"-a", "Tessel", bundle().string()},
           {"--env", bundle().string()},
           {"--env", "=x", bundle().string()},
           {"-g", bundle().string(), "--background"},
       }) {
    EXPECT_EQ(open(arguments, environment).status, 64);
  }
}

}  // namespace
}  // namespace tessel::standins
