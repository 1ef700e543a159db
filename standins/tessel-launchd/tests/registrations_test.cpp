/*
 * Writes registrations to a file in a temporary folder and reads them back. An absent file counts
 * as an empty list, while malformed content or a symbolic link makes the read throw, so damage is
 * not mistaken for having no registrations.
 */
#include "standins/tessel-launchd/registrations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temporary_folder.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;

TEST(RegistrationsTest, RoundTripInAPrivateFile) {
  testing::TemporaryFolder folder;
  auto file = folder.path() / "registrations.json";
  EXPECT_TRUE(readRegistrations(file).empty());
  std::vector<Registration> registrations = {
      {"app.tessel.test.core-v2", "app.tessel.test.core-v2.plist", "/A/Tessel Test.app", true},
      {"app.tessel.test.tunnel", "app.tessel.test.tunnel.plist", "/A/Tessel Test.app", false},
  };
  writeRegistrations(file, registrations);
  EXPECT_EQ(readRegistrations(file), registrations);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask takes in the setuid, setgid and sticky bits too, so the mode has to be exactly 0600.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(
      registrations[0].plist(),
      fs::path("/A/Tessel Test.app/Contents/Library/LaunchAgents/app.tessel.test.core-v2.plist"));
}

TEST(RegistrationsTest, RefusesMalformedFilesAndLinks) {
  testing::TemporaryFolder folder;
  auto file = folder.path() / "registrations.json";
  // Three depths of damage: no JSON at all, an object without the list, and an entry that has only
  // its label.
  for (const char* text : {"not json", "{}", R"({"registrations":[{"label":"x"}]})"}) {
    SCOPED_TRACE(text);
    std::ofstream(file) << text;
    EXPECT_ANY_THROW(readRegistrations(file));
  }
  fs::remove(file);
  // The link leads to a file that was written properly, so the link itself must be the reason for
  // the error.
  writeRegistrations(folder.path() / "real.json", {});
  fs::create_symlink(folder.path() / "real.json", file);
  EXPECT_THROW(readRegistrations(file), std::system_error);
}

}  // namespace
}  // namespace tessel::standins::launchd
