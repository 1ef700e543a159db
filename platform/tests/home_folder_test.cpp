/*
 * Sets HOME for the length of a scope and checks what homeFolder answers: an absolute value is
 * used without its trailing slashes, and a relative, empty or missing one gives way to the passwd
 * entry of the real user.
 */
#include "platform/home_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/tests/scoped_environment_variable.h"

namespace tessel::platform {
namespace {

// Empty when the user has no entry, which the fallback test turns into a clear failure.
std::string passwdHomeOfRealUser() {
  struct passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

TEST(HomeFolderTest, AbsoluteHomeVariableIsUsed) {
  ScopedEnvironmentVariable home("HOME", "/srv/someone");
  EXPECT_EQ(homeFolder(), "/srv/someone");
}

TEST(HomeFolderTest, TrailingSeparatorsAreDropped) {
  ScopedEnvironmentVariable home("HOME", "/srv/someone//");
  EXPECT_EQ(homeFolder(), "/srv/someone");
}

TEST(HomeFolderTest, RelativeEmptyOrMissingHomeFallsBackToThePasswdEntry) {
  // Trimmed below to the form homeFolder gives; a home of "/" alone stays.
  std::string expected = passwdHomeOfRealUser();
  ASSERT_FALSE(expected.empty()) << "this machine has no passwd entry for the test's user";
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();

  for (std::optional<std::string> value :
       {std::optional<std::string>("relative/home"), std::optional<std::string>("~"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnvironmentVariable home("HOME", value);
    EXPECT_EQ(homeFolder(), expected) << "HOME=" << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tessel::platform
