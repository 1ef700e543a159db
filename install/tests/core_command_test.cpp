// The installer's Core commands go through the service environment's runner: a test scripts the
// Core's answers and reads the exact runs, without a Core on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "install/installer_runner.h"
#include "install/testing/fake_installer_service.h"
#include "install/tests/fake_public_edge.h"
#include "platform/testing/fake_environment.h"

namespace tessel::install {
namespace {

class InstallerCoreCommands : public ::testing::Test {
 protected:
  InstallerCoreCommands()
      : runner(std::make_shared<testing::FakeInstallerService>(paths, fake.environment())) {}

  // Runs the Core exactly once, as the installer must: by its absolute path, with the runtime
  // folders laid over the app's environment and without a deadline.
  void expectOneRun(const std::vector<std::string>& arguments) const {
    std::vector<platform::ProcessRunnerCall> expected = {
        {paths.coreExecutable().string(), arguments, paths.runtimeDirectoryEnvironment(),
         std::nullopt}};
    EXPECT_EQ(fake.processRunner->calls(), expected);
  }

  tessel::testing::TemporaryFolder folder;
  config::AppPaths paths = testing::testPathsUnder(folder.path());
  platform::testing::FakeEnvironment fake;
  InstallerRunner runner;
};

TEST_F(InstallerCoreCommands, SkillBootstrapRunsTheBundledCoreWithTheRuntimeFolders) {
  fake.processRunner->enqueue(platform::ProcessExecution{0, ""});
  runner.bootstrapCoreSkills();
  expectOneRun({"skill", "bootstrap", "--bundle", paths.coreSkillsDirectory().string()});
}

TEST_F(InstallerCoreCommands, TheComponentInstallNamesThePrivateFolderAsRuntimeRoot) {
  fake.processRunner->enqueue(platform::ProcessExecution{
      0, R"({"state":"installed","installed":true,"ready":true})"});
  runner.prepareCloudflaredComponent();
  expectOneRun({"component", "install", "cloudflared", "--runtime-root",
                paths.applicationSupportDirectory().string(), "--json"});
}

TEST_F(InstallerCoreCommands, TheCoresOwnWordsAndAFailedStartReachTheCaller) {
  fake.processRunner->enqueue(platform::ProcessExecution{3, "skills folder unreadable"});
  EXPECT_EQ(testing::messageOf([&] { runner.bootstrapCoreSkills(); }), "skills folder unreadable");

  fake.processRunner->enqueue(
      std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
  EXPECT_THROW(runner.bootstrapCoreSkills(), std::system_error);
  EXPECT_EQ(fake.processRunner->calls().size(), 2u);
}

}  // namespace
}  // namespace tessel::install
