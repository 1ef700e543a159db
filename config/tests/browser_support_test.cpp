/*
 * Checks the search for an installed browser, which tries Chrome, Chromium and Edge in that order,
 * each in the system's Applications folder before the user's. The parameterized test replaces the
 * file check with a lookup in a set, so no browser has to be installed and the order of the
 * questions can be recorded. The live test uses real files with real permission bits under a
 * temporary home folder.
 */
#include "config/browser_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;

const std::string kChrome = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
const std::string kChromium = "/Applications/Chromium.app/Contents/MacOS/Chromium";
const std::string kEdge = "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge";

struct DetectCase {
  const char* name;
  std::set<std::string> executables;
  std::optional<std::string> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.name; }

class DetectExecutableTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectExecutableTest, ReturnsTheFirstExecutableInOrder) {
  // Records each path the search asks about, in order, for the check made when nothing is found.
  std::vector<fs::path> asked;
  auto isExecutable = [&](const fs::path& path) {
    asked.push_back(path);
    return GetParam().executables.count(path.string()) > 0;
  };
  auto found = BrowserSupportController::detectExecutable(isExecutable, "/Users/ann");
  // ASSERT leaves the test if just one side has a value, so the expected text can be dereferenced
  // below.
  ASSERT_EQ(found.has_value(), GetParam().expected.has_value());
  if (found) {
    EXPECT_EQ(found->string(), *GetParam().expected);
  } else {
    // With no hit the search must have gone through all six candidates, which makes this the case
    // that shows the full order.
    EXPECT_EQ(asked,
              (std::vector<fs::path>{kChrome, "/Users/ann" + kChrome, kChromium,
                                     "/Users/ann" + kChromium, kEdge, "/Users/ann" + kEdge}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectExecutableTest,
    ::testing::Values(
        DetectCase{"None", {}, std::nullopt}, DetectCase{"SystemChrome", {kChrome, kEdge}, kChrome},
        DetectCase{
            "UserChromeBeatsSystemEdge", {"/Users/ann" + kChrome, kEdge}, "/Users/ann" + kChrome},
        DetectCase{
            "SystemChromiumBeatsUserChromium", {kChromium, "/Users/ann" + kChromium}, kChromium},
        DetectCase{"UserEdgeLast", {"/Users/ann" + kEdge}, "/Users/ann" + kEdge}),
    [](const auto& info) { return std::string(info.param.name); });

// The mode is set with chmod because a newly created stream file gets no execute bits. ASSERT_EQ
// needs a function returning void, and on failure it leaves this helper, not the calling test.
void writeProgram(const fs::path& file, mode_t mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

TEST(DetectExecutableLiveTest, FindsRealFilesUnderTheHomeFolder) {
  tessel::testing::TemporaryFolder home;
  // Chrome exists but cannot be executed; Chromium can.
  writeProgram(home.path() / kChrome.substr(1), 0644);
  // The constants start with a slash, and joining an absolute path with operator/ would discard
  // the home folder, so substr(1) drops it.
  writeProgram(home.path() / kChromium.substr(1), 0755);
  writeProgram(home.path() / kEdge.substr(1), 0755);
  testing::TestRuntimeContext context({.home = home.path()});

  EXPECT_FALSE(BrowserSupportController::isExecutableFile(home.path() / kChrome.substr(1)));
  // A folder usually has execute bits too, so the check must also ask for a file.
  EXPECT_FALSE(BrowserSupportController::isExecutableFile(home.path()));
  EXPECT_EQ(BrowserSupportController::detectExecutable(), home.path() / kChromium.substr(1));
  EXPECT_EQ(BrowserSupportController::detectExecutable(BrowserSupportController::isExecutableFile,
                                                       home.path() / "nobody"),
            std::nullopt);
}

}  // namespace
}  // namespace tessel::config
