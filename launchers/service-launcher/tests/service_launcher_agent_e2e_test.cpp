// The Core agent of an assembled bundle whose definition runs the launcher, supervised by a real
// tessel-launchd in a HOME of its own: the job's process becomes the stand-in Core, which owns
// its listener; with a tampered Core the job exits 78 and nothing listens.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "base/testing/file_checks.h"
#include "base/testing/loopback_port.h"
#include "bundle/bundle_assembler.h"
#include "config/app_paths.h"
#include "platform/info_plist.h"
#include "platform/plist_writer.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"
#include "standins/testing/test_bundle.h"
#include "standins/testing/test_core_configuration.h"

namespace tessel::service_launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr char kFailureLine[] = "Tessel service launcher failed\n";

using tessel::testing::readFile;

class LauncherAgentTest : public ::testing::Test {
 protected:
  LauncherAgentTest() {
    bundle::assembleBundle(standins::testing::testBundleLayout(bundle_, 'a'));
    keepCoreAgentErrors();
    standins::testing::writeCoreConfiguration(config::AppPaths{environment_.home(), bundle_, identity_}, port_,
                                              std::string(64, 'f'));
  }

  // The core-v2 definition as assembled, which runs the launcher with the Core agent's words,
  // changed only to keep the job's standard error.
  void keepCoreAgentErrors() {
    fs::path plist = bundle_ / "Contents" / "Library" / "LaunchAgents" / (label_ + ".plist");
    base::Json definition = platform::readInfoPlist(plist);
    EXPECT_EQ(definition["BundleProgram"], "Contents/Helpers/TesselServiceLauncher");
    EXPECT_EQ(definition["ProgramArguments"],
              base::Json({"TesselServiceLauncher", "service", "launch-core"}));
    definition["StandardErrorPath"] = errorLog_.string();
    std::ofstream(plist, std::ios::trunc) << platform::writePlistXml(definition);
  }

  // The processes lsof names as listening on the Core's port.
  std::set<pid_t> listeners() { return tessel::testing::LaunchdTestEnvironment::listeningPids(port_); }

  std::string print() { return environment_.launchctl({"print", environment_.target(label_)}).output; }

  tessel::testing::LaunchdTestEnvironment environment_;
  config::DesktopProductIdentity identity_ = config::DesktopProductIdentity::test();
  fs::path bundle_ = environment_.home() / "Applications" / "Tessel Test.app";
  fs::path errorLog_ = environment_.home() / "core-agent.err";
  int port_ = tessel::testing::freeLoopbackPort();
  std::string label_ = identity_.productNamespace + ".core-v2";
  std::shared_ptr<platform::AgentService> core_ =
      environment_.serviceManagement(bundle_)->agent(label_ + ".plist");
};

TEST_F(LauncherAgentTest, TheJobProcessBecomesTheCoreAndOwnsItsListener) {
  core_->registerService();
  std::optional<pid_t> pid;
  ASSERT_TRUE(environment_.waitUntil([&] { return (pid = environment_.printedPid(label_)).has_value(); },
                                     milliseconds(10000)));
  std::string proc = "/proc/" + std::to_string(*pid);
  EXPECT_TRUE(environment_.waitUntil([&] { return listeners() == std::set<pid_t>{*pid}; },
                                     milliseconds(10000)))
      << "listeners: " << listeners().size();
  // The pid launchd shows is the launcher's, now running the Core's image and argument vector.
  EXPECT_EQ(environment_.printedPid(label_), pid);
  EXPECT_EQ(fs::read_symlink(proc + "/exe"), fs::canonical(bundle_ / "Contents/Helpers/kestrel"));
  EXPECT_EQ(readFile(proc + "/cmdline"), std::string("kestrel\0service\0launch-core\0", 28));
  EXPECT_EQ(readFile(errorLog_).find(kFailureLine), std::string::npos);

  core_->unregister();
  EXPECT_TRUE(environment_.waitUntil([&] { return environment_.isGone(*pid); }, milliseconds(8000)));
}

TEST_F(LauncherAgentTest, ATamperedCoreEndsTheJobWithStatus78AndNothingListens) {
  fs::path kestrel = bundle_ / "Contents" / "Helpers" / "kestrel";
  std::string bytes = readFile(kestrel);
  auto site = bytes.find("unsupported command line");
  ASSERT_NE(site, std::string::npos);
  {
    std::fstream file(kestrel, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(site));
    file.put('U');
  }

  core_->registerService();
  EXPECT_TRUE(environment_.waitUntil(
      [&] { return print().find("\tlast exit code = 78\n") != std::string::npos; },
      milliseconds(10000)))
      << print();
  EXPECT_TRUE(listeners().empty());
  std::string errors = readFile(errorLog_);
  ASSERT_FALSE(errors.empty());
  // Every run of the job said the one line and nothing else.
  std::string line = kFailureLine;
  for (std::size_t at = 0; at < errors.size(); at += line.size()) {
    EXPECT_EQ(errors.substr(at, line.size()), line) << errors;
  }

  core_->unregister();
}

}  // namespace
}  // namespace tessel::service_launcher
