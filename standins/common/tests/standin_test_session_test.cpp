/*
 * Runs StandinTestSession on temporary HOMEs and checks the environment it sets and restores, then
 * how it judges the files in its sanitizer folder. The report files are written by hand, so no
 * sanitizer has to fire. EXPECT_NONFATAL_FAILURE catches the failure a report causes, which would
 * otherwise fail these tests themselves.
 */
#include "standins/common/testing/standin_test_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "standins/common/followed_test.h"
#include "standins/common/standin_state.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Copies the value, because a later setenv may invalidate the pointer getenv returned.
std::optional<std::string> variable(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(StandinTestSessionTest, SetsUpTheTestsEnvironmentAndRestoresIt) {
  TemporaryFolder home;
  ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
  // Read before the session starts, since the test program may itself run with such options.
  auto ubsanBefore = variable("UBSAN_OPTIONS");
  std::string logPath = "log_path=" + (home.path() / "sanitizer/report").string();
  {
    StandinTestSession session(home.path());
    EXPECT_EQ(variable(standins::kFollowedTestVariable), std::to_string(::getpid()));
    EXPECT_EQ(standins::followedTestProcess(), ::getpid());
    EXPECT_EQ(variable("ASAN_OPTIONS"), "detect_leaks=1:" + logPath);
    EXPECT_TRUE(variable("UBSAN_OPTIONS")->ends_with(logPath)) << *variable("UBSAN_OPTIONS");
    EXPECT_TRUE(fs::is_directory(session.sanitizerFolder()));
    // The stand-ins of this HOME now log their calls.
    ::setenv("HOME", home.path().c_str(), 1);
    // The call names no folder; the HOME set just above leads it to this session's log.
    standins::recordCall("tool", {"tool"});
    EXPECT_EQ(standins::recordedCalls(home.path() / ".tessel-standins").size(), 1u);
  }
  // Holds only if the test program was started without this variable.
  EXPECT_EQ(variable(standins::kFollowedTestVariable), std::nullopt);
  EXPECT_EQ(variable("ASAN_OPTIONS"), "detect_leaks=1");
  EXPECT_EQ(variable("UBSAN_OPTIONS"), ubsanBefore);
}

TEST(StandinTestSessionTest, SanitizerReportFailsTheTestNamingTheFileAndItsFirstLines) {
  TemporaryFolder home;
  StandinTestSession session(home.path());
  session.expectNoSanitizerReports();
  std::ofstream(session.sanitizerFolder() / "report.4242")
      << "==4242==ERROR: AddressSanitizer: heap-use-after-free\n    #0 0x1 in main\n";
  EXPECT_NONFATAL_FAILURE(session.expectNoSanitizerReports(), "report.4242");
  // The same report fails a second check too, so checking does not use it up.
  EXPECT_NONFATAL_FAILURE(session.expectNoSanitizerReports(), "heap-use-after-free");
}

TEST(StandinTestSessionTest, ANoteOfTheLeakCheckWithoutAnErrorIsNoFinding) {
  TemporaryFolder home;
  StandinTestSession session(home.path());
  std::ofstream(session.sanitizerFolder() / "report.20144")
      << "==20301==Unable to get registers from thread 20144.\n";
  session.expectNoSanitizerReports();
  std::ofstream(session.sanitizerFolder() / "report.77")
      << "x.cpp:3:5: runtime error: signed integer overflow\n";
  // The macro wants exactly one failure, so this also shows that report.20144, still in the
  // folder, adds none.
  EXPECT_NONFATAL_FAILURE(session.expectNoSanitizerReports(), "report.77");
}

}  // namespace
}  // namespace tessel::testing
