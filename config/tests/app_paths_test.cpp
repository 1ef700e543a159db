/*
 * Checks how AppPaths turns a home folder, a bundle path and a product identity into file
 * locations. The first two tests compare the results for the test and the production identity with
 * literal paths, and the third covers homes written with trailing slashes. These work on made-up
 * paths that nothing here creates. The last test has AppPaths::live() gather the same three inputs
 * from an installed runtime context, with a fixture bundle in a temporary folder.
 */
#include "config/app_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/testing/temporary_folder.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::config {
namespace {

// Fixes the bundle and the identity, so that a test varies the home alone.
AppPaths testPaths(std::filesystem::path home) {
  return {std::move(home), "/Applications/Tessel Test.app", DesktopProductIdentity::test()};
}

TEST(AppPathsTest, BuildsEveryLocationOfTheTestIdentity) {
  AppPaths paths = testPaths("/Users/ann");
  // Keyed by method name, so that a mismatch shows which location differs. A new location needs an
  // entry in both maps, since a key found in just one of them also makes them unequal.
  const std::map<std::string, std::filesystem::path> locations = {
      {"applicationSupportDirectory", paths.applicationSupportDirectory()},
      {"logsDirectory", paths.logsDirectory()},
      {"workDirectory", paths.workDirectory()},
      {"stateDirectory", paths.stateDirectory()},
      {"mainExecutable", paths.mainExecutable()},
      {"coreExecutable", paths.coreExecutable()},
      {"codingAgentHelperExecutable", paths.codingAgentHelperExecutable()},
      {"loginHelperExecutable", paths.loginHelperExecutable()},
      {"coreSkillsDirectory", paths.coreSkillsDirectory()},
      {"agentDefinitionsDirectory", paths.agentDefinitionsDirectory()},
      {"configurationFile", paths.configurationFile()},
      {"tunnelEnvironmentFile", paths.tunnelEnvironmentFile()},
      {"tunnelTokenFile", paths.tunnelTokenFile()},
      {"quickTunnelURLFile", paths.quickTunnelURLFile()},
      {"managedServiceSourceCommitFile", paths.managedServiceSourceCommitFile()},
      {"productSurfaceMarkerFile", paths.productSurfaceMarkerFile()},
      {"skillMigrationReceiptFile", paths.skillMigrationReceiptFile()},
      {"skillMigrationPendingMarker", paths.skillMigrationPendingMarker()},
      {"orrinDeviceFile", paths.orrinDeviceFile()},
  };
  // Written out in full instead of joined from parts, so a joining mistake cannot appear on both
  // sides and cancel out. The identity shows up in two spellings: "Tessel Test" in the visible
  // folders and the main executable, ".tessel-test" in the hidden state folder.
  const std::map<std::string, std::filesystem::path> expected = {
      {"applicationSupportDirectory", "/Users/ann/Library/Application Support/Tessel Test"},
      {"logsDirectory", "/Users/ann/Library/Logs/Tessel Test"},
      {"workDirectory", "/Users/ann/Tessel Test"},
      {"stateDirectory", "/Users/ann/.tessel-test"},
      {"mainExecutable", "/Applications/Tessel Test.app/Contents/MacOS/Tessel Test"},
      {"coreExecutable", "/Applications/Tessel Test.app/Contents/Helpers/kestrel"},
      {"codingAgentHelperExecutable",
       "/Applications/Tessel Test.app/Contents/Helpers/TesselCodingAgent"},
      {"loginHelperExecutable",
       "/Applications/Tessel Test.app/Contents/Helpers/KestrelLoginHelper"},
      {"coreSkillsDirectory", "/Applications/Tessel Test.app/Contents/Resources/core-skills"},
      {"agentDefinitionsDirectory", "/Applications/Tessel Test.app/Contents/Library/LaunchAgents"},
      {"configurationFile", "/Users/ann/Library/Application Support/Tessel Test/kestrel.env"},
      {"tunnelEnvironmentFile",
       "/Users/ann/Library/Application Support/Tessel Test/cloudflared.env"},
      {"tunnelTokenFile",
       "/Users/ann/Library/Application Support/Tessel Test/cloudflare-tunnel-token"},
      {"quickTunnelURLFile",
       "/Users/ann/Library/Application Support/Tessel Test/quick-tunnel-url.txt"},
      {"managedServiceSourceCommitFile",
       "/Users/ann/Library/Application Support/Tessel Test/managed-service-source-commit"},
      {"productSurfaceMarkerFile",
       "/Users/ann/Library/Application Support/Tessel Test/runtime-product-surface-v2"},
      {"skillMigrationReceiptFile",
       "/Users/ann/Library/Application Support/Tessel Test/skill-migration-finalize-ready.json"},
      {"skillMigrationPendingMarker", "/Users/ann/.tessel-test/migrations/skill-model-pending.json"},
      {"orrinDeviceFile", "/Users/ann/.tessel-test/orrin/device.json"},
  };
  EXPECT_EQ(locations, expected);
}

TEST(AppPathsTest, ProductionLocationsUseTheProductionNames) {
  // With the same home, the production names differ from the test ones, for example .tessel beside
  // .tessel-test, so the two products keep their files apart.
  AppPaths paths{"/Users/ann", "/Applications/Tessel.app", DesktopProductIdentity::production()};
  EXPECT_EQ(paths.applicationSupportDirectory(), "/Users/ann/Library/Application Support/Tessel");
  EXPECT_EQ(paths.orrinDeviceFile(), "/Users/ann/.tessel/orrin/device.json");
  EXPECT_EQ(paths.mainExecutable(), "/Applications/Tessel.app/Contents/MacOS/Tessel");
}

TEST(AppPathsTest, RuntimeDirectoryEnvironmentHoldsPlainPaths) {
  // The first value equals the work folder and the second the state folder, here as strings
  // instead of path objects.
  const std::map<std::string, std::string> expected = {
      {"KESTREL_DEFAULT_DIR", "/h/Tessel Test"},
      {"KESTREL_HOME", "/h/.tessel-test"},
  };
  // Each spelling must give the same text. Gluing a name onto "/h//" would leave doubled slashes,
  // which a string comparison notices, while std::filesystem::path compares element by element and
  // would treat both forms as equal.
  for (const char* home : {"/h", "/h/", "/h//"}) {
    AppPaths paths = testPaths(home);
    EXPECT_EQ(paths.runtimeDirectoryEnvironment(), expected) << home;
    EXPECT_EQ(paths.orrinDeviceFile(), "/h/.tessel-test/orrin/device.json") << home;
  }
}

TEST(AppPathsTest, LiveTakesHomeBundleAndIdentityFromTheContext) {
  // Declared first and so destroyed last, after the bundle and the context that depend on the
  // folder.
  tessel::testing::TemporaryFolder folder;
  auto bundle = testing::FixtureBundle::create(folder.path(), testing::FixtureIdentity::test);
  // The home is given explicitly, because an empty one would fall back to the HOME of the test
  // program.
  testing::TestRuntimeContext context({.bundle = bundle.mainBundle(), .home = "/Users/bo"});
  EXPECT_EQ(AppPaths::live(),
            (AppPaths{"/Users/bo", bundle.path(), DesktopProductIdentity::test()}));
}

}  // namespace
}  // namespace tessel::config
