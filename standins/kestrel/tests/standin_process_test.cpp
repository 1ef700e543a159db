// The sanitizer side of stand-ins a test starts itself: their options send reports into the
// test's HOME, and a report there fails the test that owns the process.
#include "standins/kestrel/testing/standin_process.h"

#include <signal.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "config/quick_tunnel_host.h"
#include "standins/common/followed_test.h"
#include "standins/common/testing/sanitizer_reports.h"
#include "standins/kestrel/file_bytes.h"
#include "standins/kestrel/testing/core_test_bundle.h"
#include "tessel_build_config.h"

namespace tessel::standins::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One variable of a running process, from /proc/<pid>/environ.
std::optional<std::string> variableOf(pid_t pid, const std::string& name) {
  std::string environment = readFileBytes("/proc/" + std::to_string(pid) + "/environ");
  std::string prefix = name + "=";
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    std::string_view entry(environment.data() + start, end - start);
    if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

class StandinProcessSanitizerTest : public ::testing::Test {
 protected:
  fs::path home() const { return folder_.path() / "home"; }

  // The cloudflared stand-in with HOME home(), once it has announced its quick tunnel (so it
  // runs its own program, sanitizer set up).
  std::unique_ptr<StandinProcess> startStandin() {
    auto process = std::make_unique<StandinProcess>(
        fs::path(TESSEL_STANDIN_BIN_DIR) / "cloudflared",
        std::vector<std::string>{"tunnel", "--url", "http://127.0.0.1:1"},
        std::map<std::string, std::string>{{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}},
        folder_.path() / "cloudflared.log");
    bool up = eventually(
        [&] { return process->log().find(config::kQuickTunnelHostSuffix) != std::string::npos; }, 10s);
    EXPECT_TRUE(up) << process->log();
    return process;
  }

  void writeReport(const std::string& name) const {
    std::ofstream(tessel::testing::sanitizerReportFolder(home()) / name)
        << "==4242==ERROR: AddressSanitizer: heap-use-after-free\n    #0 0x1 in main\n";
  }

  tessel::testing::TemporaryFolder folder_;
};

TEST_F(StandinProcessSanitizerTest, OptionsSendReportsIntoItsHome) {
  auto process = startStandin();
  std::string reports = "log_path=" + (home() / "sanitizer" / "report").string();
  for (const char* name : kSanitizerVariables) {
    auto value = variableOf(process->pid(), name);
    ASSERT_TRUE(value) << name;
    EXPECT_TRUE(value->ends_with(reports)) << name << "=" << *value;
    // Only the test's own log path is replaced: one log_path, the HOME's.
    EXPECT_EQ(value->find("log_path="), value->rfind("log_path=")) << *value;
  }
  EXPECT_EQ(variableOf(process->pid(), "HOME"), home().string());
  EXPECT_TRUE(fs::is_directory(tessel::testing::sanitizerReportFolder(home())));
}

TEST_F(StandinProcessSanitizerTest, AReportInItsHomeFailsTheTestWhenItIsReaped) {
  auto process = startStandin();
  writeReport("report.4242");
  EXPECT_NONFATAL_FAILURE(process->stop(), "heap-use-after-free");
  EXPECT_FALSE(process->running());
}

TEST_F(StandinProcessSanitizerTest, ARunOfTheCoreFailsTheTestOnAReportInItsHome) {
  auto bundle = CoreTestBundle::create(folder_.path() / "bundle");
  EXPECT_EQ(bundle.run({"--version"}).status, 0);
  std::ofstream(tessel::testing::sanitizerReportFolder(bundle.home()) / "report.77")
      << "==77==ERROR: UndefinedBehaviorSanitizer: signed-integer-overflow\n";
  EXPECT_NONFATAL_FAILURE(bundle.run({"--version"}), "report.77");
}

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build the stand-in's own report, not one written by hand, reaches the HOME:
// its sanitizer catches the SIGSEGV and writes report.<pid> before the process ends.
TEST_F(StandinProcessSanitizerTest, ARealReportReachesItsHomeAndFailsTheTest) {
  auto process = startStandin();
  pid_t pid = process->pid();
  process->signal(SIGSEGV);
  EXPECT_NONFATAL_FAILURE(process->waitForExit(30s), "AddressSanitizer");
  EXPECT_TRUE(fs::exists(tessel::testing::sanitizerReportFolder(home()) /
                         ("report." + std::to_string(pid))));
}
#endif

}  // namespace
}  // namespace tessel::standins::testing
