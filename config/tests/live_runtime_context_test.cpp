/*
 * Builds the live context and the live environment from a command line and checks where they keep
 * their files. HOME points at a temporary folder in the tests that go on to use the result, so
 * settings and privacy state land there. The test program sits outside an app bundle, so it has to
 * pass --test-bundle-path; without it the process stops.
 */
#include "config/live_runtime_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"

namespace tessel::config {
namespace {

// Points HOME at a folder of the test's own while it lives.
class ScopedHome {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not stay valid
  // after the variable changes.
  explicit ScopedHome(const std::filesystem::path& home) : previous_(::getenv("HOME")) {
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() { ::setenv("HOME", previous_.c_str(), 1); }

 private:
  std::string previous_;
};

// The argument strings are taken by value so that argv can hold writable pointers into them. Those
// pointers end with this call.
std::shared_ptr<const RuntimeContext> makeWith(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return makeLiveRuntimeContext(static_cast<int>(argv.size()), argv.data());
}

TEST(LiveRuntimeContextTest, TestProgramOutsideABundleNeedsTheTestBundleArgument) {
  tessel::testing::TemporaryFolder home;
  // Declared after the folder so that it is destroyed first: HOME is restored before the folder
  // goes.
  ScopedHome scopedHome(home.path());
  auto context = makeWith({"config_tests", "--test-bundle-path", "/nowhere"});
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->bundle->bundlePath(), std::nullopt);
  EXPECT_EQ(context->arguments,
            (std::vector<std::string>{"config_tests", "--test-bundle-path", "/nowhere"}));
  EXPECT_EQ(context->home, home.path());
  ASSERT_NE(context->languages, nullptr);
  ASSERT_NE(context->log, nullptr);

  // The defaults are the production identity's file under the home folder.
  context->defaults->setValue("KestrelUILanguage", "zh-Hans");
  // The file must be there as soon as setValue returns, with no separate save.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "Library" / "Preferences" / "app.tessel.json"));
  EXPECT_EQ(context->defaults->stringValue("KestrelUILanguage"), "zh-Hans");
}

TEST(LiveRuntimeContextTest, PrivacyStateIsTheIdentitysFileUnderTheHomeFolder) {
  tessel::testing::TemporaryFolder home;
  ScopedHome scopedHome(home.path());
  platform::Environment environment =
      makeLiveEnvironment({"config_tests", "--test-bundle-path", "/nowhere"});
  // The environment exposes the privacy platform by a general type; the cast reaches stateFile()
  // and also proves which implementation was chosen.
  auto privacy = std::dynamic_pointer_cast<platform::FilePrivacyPlatform>(environment.privacy);
  ASSERT_NE(privacy, nullptr);
  EXPECT_EQ(privacy->stateFile(),
            home.path() / "Library" / "Preferences" / "app.tessel.privacy.json");
  EXPECT_TRUE(environment.settingsOpener);
}

TEST(LiveRuntimeContextTest, StopsOutsideABundleWithoutTheArgument) {
  // The call runs in a child process, so the stop doesn't end the test program, and the text is
  // matched against the child's standard error.
  EXPECT_DEATH(makeWith({"config_tests"}), "neither \"app.tessel\"");
}

}  // namespace
}  // namespace tessel::config
