/*
 * Checks how the Core's host, port, token and server URL are read from its environment file. Some
 * tests go through a real file, to cover the grammar and the encoding, and others hand key and
 * value pairs straight to coreConfigurationFromValues to cover the range rules. Bad input has to
 * end in KestrelSetupError, while a missing file simply gives defaults.
 */
#include "standins/kestrel/core_configuration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {
namespace {

TEST(KestrelCoreConfigurationTest, AMissingFileGivesTheDefaults) {
  tessel::testing::TemporaryFolder folder;
  config::AppPaths paths{folder.path(), folder.path() / "Tessel.app", config::DesktopProductIdentity::production()};
  EXPECT_EQ(readCoreConfiguration(paths), (CoreConfiguration{"127.0.0.1", 8765, "", std::nullopt}));
}

TEST(KestrelCoreConfigurationTest, ReadsTheFileThroughTheSharedGrammar) {
  tessel::testing::TemporaryFolder folder;
  config::AppPaths paths{folder.path(), folder.path() / "Tessel.app", config::DesktopProductIdentity::test()};
  std::filesystem::create_directories(paths.applicationSupportDirectory());
  {
    // The inner block closes the stream, so the text is on disk before it is read back.
    std::ofstream file(paths.configurationFile());
    // Each line tries one point of the grammar: a comment, an export prefix with a CRLF ending, a
    // plus sign (+42372 gives 42372), a quote inside quotes ('it'\''s' gives it's) and slashes at
    // the end of a URL, which are dropped.
    file << "# written by the installer\nexport KESTREL_HOST='0.0.0.0'\r\nKESTREL_PORT=+42372\n"
            "KESTREL_AUTH_TOKEN='it'\\''s'\nKESTREL_SERVER_URL=https://mcp.example.com//\n";
  }
  EXPECT_EQ(readCoreConfiguration(paths),
            (CoreConfiguration{"0.0.0.0", 42372, "it's", std::string("https://mcp.example.com")}));
}

TEST(KestrelCoreConfigurationTest, RefusesAPortOutsideTheRange) {
  // 0 and 65536 lie just outside the range, and the two values below are its ends. An empty port
  // is refused and does not fall back to 8765.
  for (const char* port : {"0", "65536", "abc", "", "12 34", "-1"}) {
    EXPECT_THROW(coreConfigurationFromValues({{"KESTREL_PORT", port}}), KestrelSetupError) << port;
  }
  EXPECT_EQ(coreConfigurationFromValues({{"KESTREL_PORT", "65535"}}).port, 65535);
  EXPECT_EQ(coreConfigurationFromValues({{"KESTREL_PORT", "1"}}).port, 1);
}

TEST(KestrelCoreConfigurationTest, AnEmptyServerUrlMeansNone) {
  // Unlike the port, an empty URL counts as not set, so callers see no value instead of an empty
  // text.
  EXPECT_EQ(coreConfigurationFromValues({{"KESTREL_SERVER_URL", ""}}).serverURL, std::nullopt);
}

TEST(KestrelCoreConfigurationTest, RefusesAFileThatIsNotUtf8) {
  tessel::testing::TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "kestrel.env";
  // The byte 0xff cannot occur in UTF-8, so the file is refused while it is read, before a port is
  // looked at.
  std::ofstream(file) << "KESTREL_PORT=\xff\n";
  EXPECT_THROW(readEnvironmentFile(file), KestrelSetupError);
  EXPECT_TRUE(readEnvironmentFile(folder.path() / "missing.env").empty());
}

}  // namespace
}  // namespace tessel::standins
