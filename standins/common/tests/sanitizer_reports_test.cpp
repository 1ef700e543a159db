#include "standins/common/testing/sanitizer_reports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// The test's own options become the stand-in's, with one log path: into the stand-in's HOME.
TEST(SanitizerReportsTest, OptionsKeepTheTestsOwnAndPointTheLogPathIntoTheHome) {
  struct Case {
    std::optional<std::string> own;
    std::string expectedBeforeLogPath;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"detect_leaks=1:abort_on_error=1", "detect_leaks=1:abort_on_error=1:"},
      // A stand-in started under a session for another HOME reports into its own.
      {"detect_leaks=1:log_path=/elsewhere/sanitizer/report:halt_on_error=1",
       "detect_leaks=1:halt_on_error=1:"},
  };
  const char* before = ::getenv("UBSAN_OPTIONS");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  TemporaryFolder folder;
  const fs::path home = folder.path() / "home";
  const std::string logPath = "log_path=" + (home / "sanitizer" / "report").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own.value_or("(unset)"));
    c.own ? ::setenv("UBSAN_OPTIONS", c.own->c_str(), 1) : ::unsetenv("UBSAN_OPTIONS");
    auto options = sanitizerOptionsFor(home);
    EXPECT_EQ(options.at("UBSAN_OPTIONS"), c.expectedBeforeLogPath + logPath);
    EXPECT_TRUE(options.at("ASAN_OPTIONS").ends_with(logPath));
  }
  saved ? ::setenv("UBSAN_OPTIONS", saved->c_str(), 1) : ::unsetenv("UBSAN_OPTIONS");
  // The sanitizer cannot create the folder it writes into.
  EXPECT_TRUE(fs::is_directory(sanitizerReportFolder(home)));
}

}  // namespace
}  // namespace tessel::testing
