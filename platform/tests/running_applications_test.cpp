/*
 * Follows a process scan from a pid's exe link to the bundle around the executable, and from there
 * to the identifier in its Info.plist. Most cases run on a made-up process tree in a temporary
 * folder, where the test chooses pids, owners and damaged entries. The last case starts a real
 * process and scans with the default constructor. Results are compared as whole lists, so order
 * and unwanted entries count too.
 */
#include "platform/running_applications.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/plist_writer.h"

extern char** environ;

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Lays out "<root>/<name>" as a bundle whose Info.plist holds `info` (none when null).
fs::path makeBundle(const fs::path& root, const std::string& name, const Json& info) {
  fs::path bundle = root / name;
  fs::create_directories(bundle / "Contents" / "MacOS");
  if (!info.is_null()) std::ofstream(bundle / "Contents" / "Info.plist") << writePlistXml(info);
  return bundle;
}

// A process tree of made-up processes: "<root>/<pid>/exe" links to the given executable.
void addProcess(const fs::path& procRoot, const std::string& pid, const fs::path& executable) {
  fs::create_directories(procRoot / pid);
  // The executables are never created, so these links dangle and the scan has to work from the
  // link's text.
  fs::create_symlink(executable, procRoot / pid / "exe");
}

TEST(RunningApplicationsTest, ApplicationBundleOfExecutable) {
  struct Case {
    fs::path executable;
    fs::path bundle;
  };
  // An empty path means no bundle. The executable must sit directly in Contents/MacOS of a folder
  // ending in exactly ".app". Linux adds " (deleted)" to an exe link once the file is unlinked,
  // and such a process still counts as running from its bundle.
  for (const Case& c : std::vector<Case>{
           {"/h/Tessel Test.app/Contents/MacOS/Tessel Test", "/h/Tessel Test.app"},
           {"/h/Tessel.app/Contents/MacOS/Tessel (deleted)", "/h/Tessel.app"},
           {"/h/Tessel.app/Contents/Helpers/KestrelLoginHelper", ""},
           {"/h/Tessel.APP/Contents/MacOS/Tessel", ""},
           {"/h/Tessel.app/Contents/MacOS/sub/Tessel", ""},
           {"/h/Tessel.app/MacOS/Tessel", ""},
           {"/usr/bin/sleep", ""},
       }) {
    EXPECT_EQ(applicationBundleOfExecutable(c.executable), c.bundle) << c.executable;
  }
}

TEST(RunningApplicationsTest, ScanKeepsOnlyApplicationsOfTheIdentifier) {
  testing::TemporaryFolder folder;
  fs::path proc = folder.path() / "proc";
  Json wanted = {{"CFBundleIdentifier", "app.tessel"}};
  fs::path first = makeBundle(folder.path(), "Tessel.app", wanted);
  fs::path copy = makeBundle(folder.path(), "Copy.app", wanted);
  fs::path other = makeBundle(folder.path(), "Other.app", {{"CFBundleIdentifier", "app.other"}});
  fs::path anonymous = makeBundle(folder.path(), "Anonymous.app", {{"CFBundleName", "A"}});
  fs::path unsigned_ = makeBundle(folder.path(), "Bare.app", nullptr);
  fs::path broken = makeBundle(folder.path(), "Broken.app", nullptr);
  // A plist cut off in the middle must leave only this bundle out and not end the scan for the
  // others.
  std::ofstream(broken / "Contents" / "Info.plist") << "<plist><dict><key>";
  fs::path upper = makeBundle(folder.path(), "Upper.APP", wanted);

  addProcess(proc, "40", copy / "Contents" / "MacOS" / "Copy");
  addProcess(proc, "7", first / "Contents" / "MacOS" / "Tessel");
  addProcess(proc, "8", first / "Contents" / "Helpers" / "KestrelLoginHelper");
  addProcess(proc, "9", other / "Contents" / "MacOS" / "Other");
  addProcess(proc, "10", anonymous / "Contents" / "MacOS" / "Anonymous");
  addProcess(proc, "11", unsigned_ / "Contents" / "MacOS" / "Bare");
  addProcess(proc, "12", broken / "Contents" / "MacOS" / "Broken");
  addProcess(proc, "13", upper / "Contents" / "MacOS" / "Upper");
  // Neither this name nor the next is a plain decimal number. A lenient parse could read 0x20 as 0
  // or 32 and add a third entry to the expected list.
  addProcess(proc, "self", first / "Contents" / "MacOS" / "Tessel");
  addProcess(proc, "0x20", first / "Contents" / "MacOS" / "Tessel");
  // A process that has gone, or hides its executable: no exe link.
  fs::create_directories(proc / "14");

  ProcessScanRunningApplications scan(proc);
  // Expected in numeric order: as text "40" would come before "7", and 40 was also added first.
  // Pid 8 runs from the same bundle as 7 but from Helpers, so it does not appear.
  EXPECT_EQ(scan.runningApplicationsWithBundleIdentifier("app.tessel"),
            (std::vector<RunningApplication>{{7, first}, {40, copy}}));
  EXPECT_EQ(scan.runningApplicationsWithBundleIdentifier("app.other"),
            (std::vector<RunningApplication>{{9, other}}));
  // The whole identifier has to match, since "app.tessel" is only a prefix of this one.
  EXPECT_TRUE(scan.runningApplicationsWithBundleIdentifier("app.tessel.test").empty());
  // A process folder that does not exist gives an empty list and no exception.
  EXPECT_TRUE(ProcessScanRunningApplications(folder.path() / "absent")
                  .runningApplicationsWithBundleIdentifier("app.tessel")
                  .empty());
}

TEST(RunningApplicationsTest, ScanLeavesOutOtherUsersProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  testing::TemporaryFolder folder;
  fs::path proc = folder.path() / "proc";
  fs::path bundle = makeBundle(folder.path(), "Tessel.app", {{"CFBundleIdentifier", "app.tessel"}});
  addProcess(proc, "5", bundle / "Contents" / "MacOS" / "Tessel");
  addProcess(proc, "6", bundle / "Contents" / "MacOS" / "Tessel");
  // Both pids link into the same bundle, so the owner of the pid folder is the only thing that can
  // keep 6 out of the result.
  ASSERT_EQ(::lchown((proc / "6").c_str(), 65534, 65534), 0);

  EXPECT_EQ(ProcessScanRunningApplications(proc).runningApplicationsWithBundleIdentifier(
                "app.tessel"),
            (std::vector<RunningApplication>{{5, bundle}}));
}

// A real process started from inside a bundle, stopped by pid when the test ends.
class BundleProcess {
 public:
  explicit BundleProcess(const fs::path& executable) {
    std::string path = executable.string();
    std::string seconds = "60";
    // The argument vector needs writable char pointers, so both texts live in strings that last
    // through the spawn. The process ends by itself after 60 seconds if it is never killed.
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~BundleProcess() {
    // A failed spawn leaves 0 here, and kill with pid 0 would signal the test's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps the killed child so no zombie stays behind; a wait interrupted by a signal is started
    // again.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // A copy would kill and reap the same pid a second time.
  BundleProcess(const BundleProcess&) = delete;
  BundleProcess& operator=(const BundleProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST(RunningApplicationsTest, FindsARealProcessStartedFromABundle) {
  testing::TemporaryFolder folder;
  // Every process of this user is scanned, tests running beside this one included: the
  // identifiers are this test's own.
  std::string identifier = "app.tessel.scan-test." + std::to_string(::getpid());
  fs::path bundle =
      makeBundle(folder.path(), "Tessel Test.app", {{"CFBundleIdentifier", identifier}});
  fs::path executable = bundle / "Contents" / "MacOS" / "Tessel Test";
  // This must be a real copy: /proc shows the resolved file, so a symbolic link would point the
  // scan at a path outside the bundle.
  fs::copy_file("/bin/sleep", executable);
  ProcessScanRunningApplications scan;
  // The bundle on disk is not enough to be listed; a process has to run from it.
  ASSERT_TRUE(scan.runningApplicationsWithBundleIdentifier(identifier).empty());

  BundleProcess app(executable);
  ASSERT_GT(app.pid(), 0);
  // The exec has happened once /proc shows the copied executable.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code error;
  // A link that cannot be read yields an empty path, which just means "not yet". After ten seconds
  // the loop gives up and the expectation below fails.
  while (fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe", error) != executable &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The scan object was made before the process started, so each call has to look at the process
  // tree anew.
  EXPECT_EQ(scan.runningApplicationsWithBundleIdentifier(identifier),
            (std::vector<RunningApplication>{{app.pid(), bundle}}));
  EXPECT_TRUE(scan.runningApplicationsWithBundleIdentifier(identifier + ".other").empty());
}

}  // namespace
}  // namespace tessel::platform
