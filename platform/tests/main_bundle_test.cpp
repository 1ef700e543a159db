/*
 * Checks how an app bundle is located from an executable's path and how its Info.plist is read.
 * Path rules are tested on plain strings, and reading is tested on a bundle folder whose plist is
 * rewritten between calls. The live tests cannot use the test binary's own location, so they copy
 * a small probe program into various folders, run it through outputOf, and parse the JSON it
 * prints about its own bundle.
 */
#include "platform/main_bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/file_descriptor.h"

// Handed to posix_spawn so that the probe runs with the same environment as the test.
extern char** environ;

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The identifier goes into the XML unescaped, so callers must pass text without markup characters
// such as & or <.
std::string plistWithIdentifier(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string></dict></plist>\n";
}

using tessel::testing::writeFile;

TEST(MainBundleTest, BundleContainingExecutable) {
  struct Case {
    fs::path executable;
    std::optional<fs::path> bundle;
  };
  // The executable must sit directly in Contents/MacOS or Contents/Helpers, spelled in that case,
  // under a folder with a name before ".app". Dot segments are resolved first:
  // "/a/b/../Tessel.app/Contents/./MacOS/Tessel" loses "b/.." and "./", which leaves
  // "/a/Tessel.app". A trailing slash leaves no file name, so it gives no bundle.
  for (const Case& c : std::vector<Case>{
           {"/Applications/Tessel.app/Contents/MacOS/Tessel", fs::path("/Applications/Tessel.app")},
           {"/h/Tessel Test.app/Contents/Helpers/kestrel", fs::path("/h/Tessel Test.app")},
           {"/a/b/../Tessel.app/Contents/./MacOS/Tessel", fs::path("/a/Tessel.app")},
           {"Tessel.app/Contents/MacOS/Tessel", fs::path("Tessel.app")},
           {"/a/Tessel.app/Contents/Resources/tool", std::nullopt},
           {"/a/Tessel.app/Contents/MacOS/sub/Tessel", std::nullopt},
           {"/a/Tessel.app/contents/MacOS/Tessel", std::nullopt},
           {"/a/Tessel/Contents/MacOS/Tessel", std::nullopt},
           {"/a/.app/Contents/MacOS/Tessel", std::nullopt},
           {"/a/Tessel.app/Contents/MacOS/", std::nullopt},
           {"/usr/bin/tessel", std::nullopt},
           {"Tessel", std::nullopt},
       }) {
    EXPECT_EQ(bundleContainingExecutable(c.executable), c.bundle) << c.executable;
  }
}

TEST(MainBundleTest, BundleAtPathReadsItsInfoPlistOnEachCall) {
  testing::TemporaryFolder folder;
  fs::path bundlePath = folder.path() / "Tessel Test.app";
  fs::create_directories(bundlePath / "Contents");
  // Made before Info.plist exists and kept for the whole test, so each rewrite below shows that
  // the same object reads the file again.
  std::shared_ptr<MainBundle> bundle = makeBundleAt(bundlePath);

  EXPECT_EQ(bundle->bundlePath(), bundlePath);
  EXPECT_EQ(bundle->resourcesPath(), bundlePath / "Contents" / "Resources");
  EXPECT_EQ(bundle->infoDictionary(), Json::object());
  EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);

  writeFile(bundlePath / "Contents" / "Info.plist", plistWithIdentifier("app.tessel.test"));
  EXPECT_EQ(bundle->bundleIdentifier(), "app.tessel.test");

  writeFile(bundlePath / "Contents" / "Info.plist", plistWithIdentifier("app.tessel"));
  EXPECT_EQ(bundle->bundleIdentifier(), "app.tessel");

  writeFile(bundlePath / "Contents" / "Info.plist",
             "<plist><dict><key>CFBundleIdentifier</key><integer>1</integer></dict></plist>");
  // The plist itself is valid here; an identifier that is not a string counts as no identifier.
  EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);

  writeFile(bundlePath / "Contents" / "Info.plist", "<plist><dict><key>");
  // A malformed plist is an error, unlike a missing one, which gave an empty dictionary above.
  EXPECT_THROW(bundle->infoDictionary(), PlistError);
  EXPECT_THROW(bundle->bundleIdentifier(), PlistError);
}

TEST(MainBundleTest, NoBundleHasNoPathsAndAnEmptyDictionary) {
  FixedMainBundle bundle(std::nullopt, Json::object());
  EXPECT_EQ(bundle.resourcesPath(), std::nullopt);
  EXPECT_EQ(bundle.bundleIdentifier(), std::nullopt);
}

// Runs a program with no arguments and returns what it printed; it must exit with status 0.
std::string outputOf(const fs::path& program) {
  int ends[2];
  // With close-on-exec set, the program keeps neither of these two descriptors, only the copy
  // placed on its standard output.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  // argv needs a writable char pointer, so the path is held in a local string that outlives the
  // spawn call.
  std::string programText = program.string();
  char* argv[] = {programText.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the check below uses that value and not errno.
  int error = ::posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
  // Must come before the read loop: while this process still holds a write end, read never reports
  // end of file and the loop would not finish.
  writeEnd.reset();

  std::string output;
  char buffer[4096];
  ssize_t got;
  // Zero means that the last writer has closed the pipe. An interrupted read is tried again;
  // another error stops the loop with what has arrived so far.
  while ((got = ::read(readEnd.get(), buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  // Reaps the program, retrying if a signal interrupts the wait. This follows the reading, because
  // a program blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // EXPECT is used because GoogleTest's ASSERT macros cannot return from a function that has a
  // result. After a failure the output is still returned.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " status " << status;
  return output;
}

// What a copy of the probe program reports about its own bundle.
Json probeReportAt(const fs::path& copy) {
  fs::create_directories(copy.parent_path());
  // Without an overwrite option copy_file throws if the target exists, so each copy needs a fresh
  // path.
  fs::copy_file(TESSEL_BUNDLE_PROBE_PATH, copy);
  return Json::parse(outputOf(copy));
}

TEST(MainBundleTest, LiveBundleIsFoundFromTheRunningExecutableInMacOSAndHelpers) {
  testing::TemporaryFolder folder;
  // Links in the temporary folder's path are resolved first, because the path is compared as text
  // with the one the probe reports.
  fs::path bundlePath = fs::canonical(folder.path()) / "Probe Test.app";
  fs::create_directories(bundlePath / "Contents");
  writeFile(bundlePath / "Contents" / "Info.plist", plistWithIdentifier("app.tessel.test"));

  for (const char* place : {"MacOS", "Helpers"}) {
    Json report = probeReportAt(bundlePath / "Contents" / place / "probe");
    EXPECT_EQ(report["bundlePath"], bundlePath.string()) << place;
    EXPECT_EQ(report["infoDictionary"], (Json{{"CFBundleIdentifier", "app.tessel.test"}})) << place;
  }

  writeFile(bundlePath / "Contents" / "Info.plist", "<plist>");
  // Runs the copy already in place, since probeReportAt would fail on the existing file. The probe
  // has to report the bad plist in its JSON and still exit with 0, or outputOf records a failure.
  Json report = Json::parse(outputOf(bundlePath / "Contents" / "MacOS" / "probe"));
  EXPECT_TRUE(report.contains("plistError")) << report.dump();
}

TEST(MainBundleTest, LiveBundleOutsideAnyBundleIsEmpty) {
  testing::TemporaryFolder folder;
  // The probe is first run where it was built, which is not inside a bundle.
  Json fromBuild = Json::parse(outputOf(TESSEL_BUNDLE_PROBE_PATH));
  EXPECT_EQ(fromBuild["bundlePath"], nullptr);
  EXPECT_EQ(fromBuild["infoDictionary"], Json::object());

  // A bundle-like folder without the Contents level does not count.
  Json report = probeReportAt(folder.path() / "Loose.app" / "MacOS" / "probe");
  EXPECT_EQ(report["bundlePath"], nullptr);
  EXPECT_EQ(report["infoDictionary"], Json::object());
}

}  // namespace
}  // namespace tessel::platform
