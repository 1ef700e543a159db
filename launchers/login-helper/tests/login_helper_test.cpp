#include "launchers/login-helper/login_helper.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "launchers/login-helper/tests/helper_fixture.h"
#include "platform/plist_writer.h"

extern char** environ;

namespace tessel::login_helper {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::HelperRun;

// The app of the process tests. The helper looks at every process of this user, tests running
// beside this one included, so its identifier is this test's own.
Json testApp() {
  return {{"CFBundleIdentifier", testing::uniqueIdentifier("app.tessel.test")},
          {"CFBundleDisplayName", "Tessel Test"},
          {"CFBundleExecutable", "Tessel Test"}};
}

using tessel::testing::writeFile;

TEST(LoginHelperTest, AppBundleOfHelper) {
  tessel::testing::TemporaryFolder folder;
  fs::path root = fs::canonical(folder.path());
  fs::path inBundle = root / "Tessel.app" / "Contents" / "Helpers" / "KestrelLoginHelper";
  fs::path outside = root / "home" / "KestrelLoginHelper";
  fs::path upper = root / "Tessel.APP" / "Contents" / "Helpers" / "KestrelLoginHelper";
  fs::path linkedOut = root / "Linked.app" / "Contents" / "Helpers" / "KestrelLoginHelper";
  for (const fs::path& file : {inBundle, outside, upper}) writeFile(file, "x");
  fs::create_symlink(inBundle, root / "home" / "shortcut");
  fs::create_directories(linkedOut.parent_path());
  fs::create_symlink(outside, linkedOut);

  struct Case {
    fs::path executable;
    std::optional<fs::path> bundle;
  };
  for (const Case& c : std::vector<Case>{
           {inBundle, root / "Tessel.app"},
           // The link is resolved first, so the bundle is the one the file lies in.
           {root / "home" / "shortcut", root / "Tessel.app"},
           {linkedOut, std::nullopt},
           {outside, std::nullopt},
           {upper, std::nullopt},
           {root / "Missing.app" / "Contents" / "Helpers" / "KestrelLoginHelper", std::nullopt},
       }) {
    EXPECT_EQ(appBundleOfHelper(c.executable), c.bundle) << c.executable;
  }
}

TEST(LoginHelperTest, OpenHelperBundle) {
  tessel::testing::TemporaryFolder folder;
  struct Case {
    std::string name;
    // The Info.plist's text; none leaves it out.
    std::optional<std::string> plist;
    std::optional<HelperBundle> expected;
  };
  fs::path bundle = folder.path() / "Tessel.app";
  auto plist = [](const Json& info) { return platform::writePlistXml(info); };
  for (const Case& c : std::vector<Case>{
           {"named",
            plist({{"CFBundleIdentifier", "app.tessel.test"}, {"CFBundleDisplayName", "Tessel"}}),
            HelperBundle{bundle, "app.tessel.test", "Tessel"}},
           {"no display name", plist({{"CFBundleIdentifier", "app.tessel"}}),
            HelperBundle{bundle, "app.tessel", "App"}},
           {"display name not a string",
            plist({{"CFBundleIdentifier", "app.tessel"}, {"CFBundleDisplayName", 7}}),
            HelperBundle{bundle, "app.tessel", "App"}},
           {"no identifier", plist({{"CFBundleDisplayName", "Tessel"}}), std::nullopt},
           {"identifier not a string", plist({{"CFBundleIdentifier", true}}), std::nullopt},
           {"malformed", "<plist><dict><key>CFBundleIdentifier</key>", std::nullopt},
           {"no Info.plist", std::nullopt, std::nullopt},
       }) {
    fs::remove_all(bundle);
    fs::create_directories(bundle / "Contents");
    if (c.plist) writeFile(bundle / "Contents" / "Info.plist", *c.plist);
    EXPECT_EQ(openHelperBundle(bundle), c.expected) << c.name;
  }
}

// Whole runs of the helper program from fixture bundles. The opener and the app are recorder
// programs; the test process reaps what the helper leaves behind.
class LoginHelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::becomeSubreaper();
    root_ = fs::canonical(folder_.path());
    testing::installProgram(TESSEL_LOGIN_HELPER_RECORDER_PATH, opener());
  }

  // The recording opener; it stays up until killed.
  fs::path opener() const { return root_ / "tools" / "opener"; }
  fs::path missingOpener() const { return root_ / "tools" / "missing"; }

  fs::path bundle(const std::string& name, const Json& info) {
    return testing::makeAppBundle(root_, name, info, TESSEL_LOGIN_HELPER_PROBE_PATH);
  }

  HelperRun runProbe(const fs::path& helper, const fs::path& opener) {
    return testing::runHelper(helper, {opener.string()}, root_);
  }

  static fs::path helperOf(const fs::path& bundle) {
    return bundle / "Contents" / "Helpers" / "KestrelLoginHelper";
  }

  // Starts the bundle's app directly, as a user would, and waits until it runs.
  pid_t startApp(const fs::path& bundle) {
    fs::path executable =
        bundle / "Contents" / "MacOS" / testApp()["CFBundleExecutable"].get<std::string>();
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    reaper_.adopt(pid);
    EXPECT_EQ(testing::waitForRecords(executable, 1).size(), 1u);
    return pid;
  }

  fs::path root_;
  testing::ProcessReaper reaper_;

 private:
  tessel::testing::TemporaryFolder folder_;
};

// Every row is refused before the opener: the missing opener would otherwise print a line.
TEST_F(LoginHelperProcessTest, NoBundleExitsOneSilently) {
  Json noIdentifier = testApp();
  noIdentifier.erase("CFBundleIdentifier");
  fs::path outside = root_ / "home" / "KestrelLoginHelper";
  testing::installProgram(TESSEL_LOGIN_HELPER_PROBE_PATH, outside);
  fs::path realOutside = root_ / "home" / "copy" / "KestrelLoginHelper";
  testing::installProgram(TESSEL_LOGIN_HELPER_PATH, realOutside);

  struct Case {
    std::string name;
    fs::path helper;
    std::vector<std::string> arguments;
  };
  for (const Case& c : std::vector<Case>{
           {"copied outside any bundle", outside, {missingOpener().string()}},
           {"the built helper outside any bundle", realOutside, {}},
           {".APP", helperOf(bundle("Tessel Test.APP", testApp())), {missingOpener().string()}},
           {"no CFBundleIdentifier", helperOf(bundle("Anonymous.app", noIdentifier)),
            {missingOpener().string()}},
       }) {
    EXPECT_EQ(testing::runHelper(c.helper, c.arguments, root_), (HelperRun{1, "", ""}))
        << c.name;
  }
}

TEST_F(LoginHelperProcessTest, AppOfTheIdentifierRunningOpensNothing) {
  fs::path app = bundle("Tessel Test.app", testApp());
  // Another copy of the app, with the same identifier, is the one that runs.
  startApp(bundle("Elsewhere.app", testApp()));

  EXPECT_EQ(runProbe(helperOf(app), missingOpener()), (HelperRun{0, "", ""}));
  EXPECT_EQ(runProbe(helperOf(app), opener()), (HelperRun{0, "", ""}));
  EXPECT_TRUE(testing::recordsOf(opener()).empty());
}

TEST_F(LoginHelperProcessTest, StartsTheOpenerAndExitsWithoutWaiting) {
  fs::path app = bundle("Tessel Test.app", testApp());
  // An app of another identifier does not count.
  Json other = testApp();
  other["CFBundleIdentifier"] = other["CFBundleIdentifier"].get<std::string>() + ".other";
  startApp(bundle("Tessel.app", other));

  // The helper has exited while the opener, which never ends by itself, still runs.
  EXPECT_EQ(runProbe(helperOf(app), opener()), (HelperRun{0, "", ""}));
  std::vector<Json> records = testing::waitForRecords(opener(), 1);
  ASSERT_EQ(records.size(), 1u);
  pid_t openerPid = records[0]["pid"].get<pid_t>();
  reaper_.adopt(openerPid);
  EXPECT_EQ(records[0]["arguments"], Json({"-gj", app.string(), "--args", "--background"}));
  EXPECT_TRUE(testing::isRunning(openerPid));
  // Its own process group: launchd's clean-up of the helper's group leaves it alone.
  EXPECT_EQ(::getpgid(openerPid), openerPid);
}

TEST_F(LoginHelperProcessTest, OpenerThatCannotStart) {
  Json unnamed = testApp();
  unnamed.erase("CFBundleDisplayName");
  fs::path notExecutable = root_ / "tools" / "not-executable";
  writeFile(notExecutable, "#!/bin/sh\n");
  fs::permissions(notExecutable, fs::perms(0644));

  struct Case {
    std::string name;
    Json info;
    fs::path opener;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"Named.app", testApp(), missingOpener(),
            "Tessel Test menu helper failed: No such file or directory\n"},
           {"Unnamed.app", unnamed, missingOpener(),
            "App menu helper failed: No such file or directory\n"},
           {"Denied.app", testApp(), notExecutable,
            "Tessel Test menu helper failed: Permission denied\n"},
       }) {
    EXPECT_EQ(runProbe(helperOf(bundle(c.name, c.info)), c.opener), (HelperRun{1, "", c.err}))
        << c.name;
  }
}

}  // namespace
}  // namespace tessel::login_helper
