/*
 * Runs the hdiutil, ditto and codesign tools as separate processes and checks their exit statuses
 * and what they leave on disk. A source folder is built, packed into an image in the test process,
 * attached at an empty mount folder, copied out with ditto and detached. That order is needed
 * because the copy reads through the mount and detach empties it. Failing calls are covered too: 1
 * stands for work that failed, 64 for an argument vector the tool does not accept.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/code_signing.h"
#include "platform/read_only_volume.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/platform-tools/disk_image.h"
#include "standins/platform-tools/tests/tool_process.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runTool;
using testing::ToolRun;
using testing::writeFile;

// Release staging runs its tools with PATH alone.
const std::vector<std::string> kStagingEnvironment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};

// Puts the program name in front, because runTool passes argv on as it stands. The default
// environment has no HOME, so a test that uses knobs or recorded calls has to pass one that has.
ToolRun hdiutil(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = kStagingEnvironment) {
  std::vector<std::string> argv = {"hdiutil"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runTool(platform::buildToolPaths().hdiutil, argv, environment);
}

ToolRun ditto(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ditto"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runTool(platform::buildToolPaths().ditto, argv, kStagingEnvironment);
}

// Uses lstat, so a symbolic link is described itself rather than the file it points to.
struct stat lstatOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The staging sequence as the update client runs it: verify, attach, copy out, detach.
TEST(ImageToolsTest, StagingSequence) {
  tessel::testing::TemporaryFolder folder;
  fs::path source = folder.path() / "source";
  fs::path contents = source / "Tessel.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  writeFile(contents / "MacOS" / "Tessel", "program");
  // An unusual mode on purpose: a file created afresh under a common umask would get 0644 or 0755,
  // so finding 0751 in the copy shows that the mode was carried over.
  fs::permissions(contents / "MacOS" / "Tessel", fs::perms(0751));
  fs::create_symlink("MacOS/Tessel", contents / "Main");
  // The first entry is the access time, the second the modification time. The 42 nanoseconds show
  // up a copy that keeps whole seconds alone.
  timespec old[2] = {{1600000000, 42}, {1600000000, 42}};
  ::utimensat(AT_FDCWD, (contents / "MacOS" / "Tessel").c_str(), old, 0);
  fs::path image = folder.path() / "Tessel-1.2.3.dmg";
  // The mode, link and times have to be in place by now, as the image is packed from the source as
  // it stands here.
  packDiskImage(source, image);
  fs::path mount = folder.path() / "mount";
  fs::create_directory(mount);

  EXPECT_EQ(hdiutil({"verify", image.string()}).status, 0);
  ToolRun attach =
      hdiutil({"attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(), image.string()});
  // Fatal, since the steps below read through the mount; the tool's stderr is shown to explain a
  // failure.
  ASSERT_EQ(attach.status, 0) << attach.err;
  EXPECT_EQ(platform::attachedDiskImage(mount), image);

  fs::path staged = folder.path() / "Tessel.app";
  ToolRun copy = ditto({(mount / "Tessel.app").string(), staged.string()});
  ASSERT_EQ(copy.status, 0) << copy.err;
  struct stat program = lstatOf(staged / "Contents" / "MacOS" / "Tessel");
  // The mask drops the file type bits: a regular file with this mode has st_mode 0100751, which
  // leaves 0751.
  EXPECT_EQ(program.st_mode & 07777, 0751u);
  EXPECT_EQ(program.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(program.st_mtim.tv_nsec, 42);
  EXPECT_EQ(fs::read_symlink(staged / "Contents" / "Main"), "MacOS/Tessel");
  EXPECT_EQ(readFile(staged / "Contents" / "MacOS" / "Tessel"), "program");

  EXPECT_EQ(hdiutil({"detach", mount.string()}).status, 0);
  // is_empty throws for a missing path, so this also shows that detach leaves the mount folder
  // itself in place.
  EXPECT_TRUE(fs::is_empty(mount));
  // Nothing is attached any more, so a second detach fails with 1 rather than passing quietly.
  EXPECT_EQ(hdiutil({"detach", mount.string()}).status, 1);
  // Read again after the detach, to show that the staged copy has its own bytes and does not
  // depend on the mount.
  EXPECT_EQ(readFile(staged / "Contents" / "MacOS" / "Tessel"), "program");
}

// The requirement travels as one argv entry, for example -R=identifier "app.tessel.test". No shell
// is involved, so the inner quotes reach the tool and the space does not split the entry.
ToolRun codesignVerify(const fs::path& bundle, const std::string& identifier) {
  return runTool(platform::buildToolPaths().codesign,
                 {"codesign", "--verify", "--deep", "--strict",
                  "-R=identifier \"" + identifier + "\"", bundle.string()},
                 kStagingEnvironment);
}

// A signed bundle keeps its signature through the image, the attach and the copy out; a
// change on the way is caught.
TEST(ImageToolsTest, SignedBundleSurvivesStaging) {
  tessel::testing::TemporaryFolder folder;
  fs::path bundle = folder.path() / "source" / "Tessel Test.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Helpers");
  fs::create_directories(bundle / "Contents" / "Resources" / "en.lproj");
  writeFile(bundle / "Contents" / "Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
            "<string>Tessel Test</string></dict></plist>");
  writeFile(bundle / "Contents" / "Resources" / "en.lproj" / "Localizable.strings", "\"a\" = \"b\";");
  // A link inside the resources, so that signing, packing and copying have one to carry.
  fs::create_symlink("en.lproj", bundle / "Contents" / "Resources" / "Base.lproj");
  fs::copy_file(TESSEL_OPEN_PROBE_PATH, bundle / "Contents" / "MacOS" / "Tessel Test");
  fs::copy_file(TESSEL_OPEN_PROBE_PATH, bundle / "Contents" / "Helpers" / "kestrel");
  // The helper is signed before the bundle around it: the outer signature covers what the bundle
  // holds, so signing the helper later would change sealed content.
  platform::signCode(bundle / "Contents" / "Helpers" / "kestrel", {.identifier = "app.tessel.core"});
  platform::signCode(bundle, {.identifier = "app.tessel.test"});
  fs::path image = folder.path() / "Tessel-Test.dmg";
  // The parent folder is packed, not the bundle, so the bundle appears by name at the root of the
  // mount.
  packDiskImage(bundle.parent_path(), image);
  fs::path mount = folder.path() / "mount";
  fs::create_directory(mount);

  ASSERT_EQ(hdiutil({"attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(),
                     image.string()})
                .status,
            0);
  ToolRun onImage = codesignVerify(mount / "Tessel Test.app", "app.tessel.test");
  EXPECT_EQ(onImage.status, 0) << onImage.err;
  // The signature is sound but the requirement names another identifier, hence 3 and not 1. The
  // one asked for is a prefix of the real one, so a match on the beginning alone would be caught.
  EXPECT_EQ(codesignVerify(mount / "Tessel Test.app", "app.tessel").status, 3);
  fs::path staged = folder.path() / "Tessel Test.app";
  ASSERT_EQ(ditto({(mount / "Tessel Test.app").string(), staged.string()}).status, 0);
  ToolRun copied = codesignVerify(staged, "app.tessel.test");
  EXPECT_EQ(copied.status, 0) << copied.err;
  ASSERT_EQ(hdiutil({"detach", mount.string()}).status, 0);

  // A resource is changed, not a program. The identifier still fits, so the expected status is 1
  // for a broken signature and not 3.
  writeFile(staged / "Contents" / "Resources" / "en.lproj" / "Localizable.strings", "changed");
  EXPECT_EQ(codesignVerify(staged, "app.tessel.test").status, 1);
}

TEST(ImageToolsTest, RefusalsAndArgumentVectors) {
  tessel::testing::TemporaryFolder folder;
  fs::path image = folder.path() / "broken.dmg";
  writeFile(image, "not an image");
  fs::path mount = folder.path() / "mount";
  fs::create_directory(mount);

  EXPECT_EQ(hdiutil({"verify", image.string()}).status, 1);
  EXPECT_EQ(hdiutil({"attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(),
                     image.string()})
                .status,
            1);
  // A failed attach must not leave half of its content behind.
  EXPECT_TRUE(fs::is_empty(mount));
  // Several of these also name the broken image, yet 64 is expected and not 1: the form of the
  // call decides the status.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {"create", image.string()},
           {"verify"},
           {"verify", image.string(), image.string()},
           {"attach", image.string()},
           {"attach", "-mountpoint"},
           {"attach", "-readwrite", "-mountpoint", mount.string(), image.string()},
           {"detach", "-force", mount.string()},
       }) {
    // The empty vector has no first argument to show, so it is printed as an empty text.
    EXPECT_EQ(hdiutil(arguments).status, 64) << (arguments.empty() ? "" : arguments[0]);
  }
  // Two plain paths are the accepted form; none, one, three, or two behind an option are refused.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"a"}, {"-V", "a", "b"}, {"a", "b", "c"}}) {
    EXPECT_EQ(ditto(arguments).status, 64);
  }
  // The form is right here, so the missing source counts as failed work and gives 1.
  EXPECT_EQ(ditto({(folder.path() / "missing").string(), (folder.path() / "x").string()}).status,
            1);
}

TEST(ImageToolsTest, KnobsFailOrDelayButNeverPassABadImage) {
  tessel::testing::TemporaryFolder folder;
  fs::path home = folder.path() / "home";
  fs::path state = home / ".tessel-standins";
  recordCallsIn(state);
  fs::path image = folder.path() / "broken.dmg";
  writeFile(image, "not an image");
  fs::path mount = folder.path() / "mount";
  fs::create_directory(mount);
  // HOME leads the tool to the state folder below it, where this test puts knobs and reads
  // recorded calls.
  std::vector<std::string> withHome = testing::toolEnvironment(home);

  // The knobs ask for exit 0 and a delay, but the broken image must still give 1.
  writeKnobs(state, {{"hdiutil", {{"exit", 0}, {"verify", {{"delay", 0.05}}}}}});
  EXPECT_EQ(hdiutil({"verify", image.string()}, withHome).status, 1);
  writeKnobs(state, {{"hdiutil", {{"attach", {{"exit", 2}}}}}});
  // Without the knob this image gives 1, so a 2 can come from the knob alone.
  EXPECT_EQ(hdiutil({"attach", "-mountpoint", mount.string(), image.string()}, withHome).status,
            2);
  // The exit knob sits under attach, so verify is back to its own result.
  EXPECT_EQ(hdiutil({"verify", image.string()}, withHome).status, 1);
  // The failed attach still lets the caller's clean-up detach run; an unmarked folder gives 1.
  EXPECT_EQ(hdiutil({"detach", mount.string()}, withHome).status, 1);

  std::vector<base::Json> calls = recordedCalls(state);
  // The runs above in order are verify, attach, verify and detach. Index 1 is therefore the
  // attach, recorded even though a knob made it fail.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1]["argv"],
            base::Json({"hdiutil", "attach", "-mountpoint", mount.string(), image.string()}));
}

}  // namespace
}  // namespace tessel::standins
