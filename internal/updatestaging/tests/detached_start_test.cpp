#include "internal/updatestaging/detached_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "base/testing/temporary_folder.h"
#include "platform/file_descriptor.h"

namespace tessel::updatestaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The session and parent of a process, from /proc/<pid>/stat.
struct ProcessStat {
  pid_t parent = 0;
  pid_t session = 0;
};

ProcessStat statOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  char state;
  ProcessStat stat;
  pid_t group;
  rest >> state >> stat.parent >> group >> stat.session;
  return stat;
}

std::string commandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The open descriptors of `pid` and what each names.
std::map<std::string, fs::path> descriptorsOf(pid_t pid) {
  std::map<std::string, fs::path> descriptors;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    descriptors[entry.path().filename()] = fs::read_symlink(entry.path(), error);
  }
  return descriptors;
}

// The program started here outlives its intermediate parent; this process adopts it as the
// system's reaper would, so the test can end it and reap it by pid.
class DetachedStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t start(const fs::path& program, const std::vector<std::string>& arguments) {
    pid_t pid = startDetached(program, arguments);
    started_.push_back(pid);
    return pid;
  }

 private:
  std::vector<pid_t> started_;
};

TEST_F(DetachedStartTest, RunsTheProgramByItsPathInASessionOfItsOwnWithOnlyTheNullDevice) {
  tessel::testing::TemporaryFolder folder;
  // A descriptor of this process left inheritable must not reach the program.
  platform::FileDescriptor leaked(::open((folder.path() / "leak").c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_TRUE(leaked);

  pid_t pid = start("/usr/bin/sleep", {"30"});
  // The C library opens and closes files of its own while the program starts; an inherited
  // descriptor would stay for good, so the set must settle on the null device alone.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The program has run once its command line is its own (before the exec it is not).
  const std::string commandLine("/usr/bin/sleep\0" "30\0", 18);
  std::map<std::string, fs::path> descriptors = descriptorsOf(pid);
  while ((descriptors.size() != 3 || commandLineOf(pid) != commandLine) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    descriptors = descriptorsOf(pid);
  }
  EXPECT_EQ(descriptors, (std::map<std::string, fs::path>{
                             {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));

  EXPECT_EQ(commandLineOf(pid), commandLine);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), "/usr/bin/sleep");
  ProcessStat stat = statOf(pid);
  EXPECT_NE(stat.session, ::getsid(0));
  // Not the session's leader: the intermediate child was, and it is gone.
  EXPECT_NE(stat.session, pid);
  EXPECT_NE(::kill(stat.session, 0), 0);
}

TEST_F(DetachedStartTest, AProgramThatCannotRunIsAnErrorAndLeavesNothing) {
  tessel::testing::TemporaryFolder folder;
  fs::path notExecutable = folder.path() / "plain";
  std::ofstream(notExecutable) << "data";
  struct Case {
    fs::path program;
    int error;
  };
  for (const Case& c : {Case{folder.path() / "missing", ENOENT}, Case{notExecutable, EACCES},
                        Case{"usr/bin/sleep", EINVAL}}) {
    try {
      startDetached(c.program, {"30"});
      ADD_FAILURE() << c.program;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error) << c.program;
    }
  }
  // The failed programs (adopted here) end by themselves: every child is reaped within the bound.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) >= 0 && std::chrono::steady_clock::now() < deadline) {
    if (reaped == 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(reaped, -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tessel::updatestaging
