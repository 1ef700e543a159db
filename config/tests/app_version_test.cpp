/*
 * Checks how a version is picked from the bundle's info record, shown to the user and compared
 * with the output of the core program. Display cases pass their text straight to
 * AppVersion::display(), while the bundle cases install a runtime context, through which current()
 * and runtime() find the record. Apart from the Japanese test, which sets up a fixture bundle and
 * a preferred language, an unknown version is expected as the plain kUnknownVersion text.
 */
#include "config/app_version.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/testing/temporary_folder.h"
#include "config/messages.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::config {
namespace {

using testing::TestRuntimeContext;

// A version of std::nullopt means there is none at all, which must read the same as an empty or
// blank one.
struct DisplayCase {
  std::optional<std::string> version;
  std::string expected;
};

TEST(AppVersionTest, Display) {
  // Blanks and line ends are cut from both ends, then a "v" goes in front unless the text already
  // starts with a lower-case one. So "v1.4.2" stays as it is, but "V1.4.2" becomes "vV1.4.2". The
  // ideographic space is a separate literal because a hex escape takes in all hex digits that
  // follow, and "\x80" would swallow the 3 of "3.0.0".
  const std::vector<DisplayCase> cases = {
      {"1.4.2", "v1.4.2"},
      {"v1.4.2", "v1.4.2"},
      {"V1.4.2", "vV1.4.2"},
      {"  1.2.3\n", "v1.2.3"},
      {"\t2.0.0\r\n", "v2.0.0"},
      {"\xE3\x80\x80"
       "3.0.0",
       "v3.0.0"},  // ideographic space
      {"", std::string(kUnknownVersion)},
      {" \n ", std::string(kUnknownVersion)},
      {std::nullopt, std::string(kUnknownVersion)},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(AppVersion::display(c.version), c.expected) << c.version.value_or("<none>");
  }
}

TEST(AppVersionTest, UnknownVersionIsInTheUsersLanguage) {
  tessel::testing::TemporaryFolder folder;
  auto bundle = testing::FixtureBundle::create(folder.path(), testing::FixtureIdentity::production);
  TestRuntimeContext context({.bundle = bundle.mainBundle(), .preferredLanguages = {"ja"}});
  // Taken from the source table, so that rewording the translation does not break the test; at()
  // throws if the key is gone.
  std::string japanese = testing::readSourceTable(TesselLanguage::japanese).at("Unknown version");
  EXPECT_EQ(AppVersion::display(std::nullopt), japanese);
  EXPECT_EQ(AppVersion::display(""), japanese);
}

// The info is the whole record, so a key that a case leaves out is really absent.
struct BundleVersionCase {
  const char* name;
  base::Json info;
  std::string current;
  std::string runtime;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BundleVersionCase& c, std::ostream* out) { *out << c.name; }

class AppVersionBundleTest : public ::testing::TestWithParam<BundleVersionCase> {};

TEST_P(AppVersionBundleTest, CurrentAndRuntimeReadTheRunningBundle) {
  TestRuntimeContext context(
      {.bundle = std::make_shared<platform::FixedMainBundle>("/A/Tessel.app", GetParam().info)});
  EXPECT_EQ(AppVersion::current(), GetParam().current);
  EXPECT_EQ(AppVersion::runtime(), GetParam().runtime);
}

// Converted once, as the expected fields are std::string.
const std::string kUnknown(kUnknownVersion);

// For current(), KestrelReleaseVersion goes before CFBundleShortVersionString as soon as it is
// text, even blank text, which then shows as unknown; the number 2 is passed over as if the key
// were missing. KestrelRuntimeVersion affects runtime() alone: with "v0.9.1" beside a short
// version of "1.4.2", current() gives "v1.4.2" and runtime() "v0.9.1".
INSTANTIATE_TEST_SUITE_P(
    Cases, AppVersionBundleTest,
    ::testing::Values(
        BundleVersionCase{
            "ReleaseVersion",
            {{"KestrelReleaseVersion", "2.0.0"}, {"CFBundleShortVersionString", "1.4.2"}},
            "v2.0.0",
            "v2.0.0"},
        BundleVersionCase{
            "BlankReleaseDoesNotFallThrough",
            {{"KestrelReleaseVersion", "  "}, {"CFBundleShortVersionString", "1.4.2"}},
            kUnknown,
            kUnknown},
        BundleVersionCase{"ShortVersionWithoutRelease",
                          {{"CFBundleShortVersionString", "1.4.2"}},
                          "v1.4.2",
                          "v1.4.2"},
        BundleVersionCase{"ReleaseNotTextFallsThrough",
                          {{"KestrelReleaseVersion", 2}, {"CFBundleShortVersionString", "1.4.2"}},
                          "v1.4.2",
                          "v1.4.2"},
        BundleVersionCase{"NoVersions", base::Json::object(), kUnknown, kUnknown},
        BundleVersionCase{
            "RuntimeVersion",
            {{"KestrelRuntimeVersion", "v0.9.1"}, {"CFBundleShortVersionString", "1.4.2"}},
            "v1.4.2",
            "v0.9.1"},
        BundleVersionCase{"BlankRuntimeVersion",
                          {{"KestrelRuntimeVersion", ""}, {"CFBundleShortVersionString", "1.4.2"}},
                          "v1.4.2",
                          kUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppVersionTest, CurrentFollowsTheContext) {
  // Asked once before the context exists and again afterwards, so an answer cached from the first
  // call would fail the second check.
  EXPECT_EQ(AppVersion::current(), kUnknownVersion);
  TestRuntimeContext context(
      {.bundle = std::make_shared<platform::FixedMainBundle>(
           "/A/Tessel.app", base::Json{{"KestrelReleaseVersion", "5.0.0"}})});
  EXPECT_EQ(AppVersion::current(), "v5.0.0");
}

TEST(AppVersionTest, MatchesCoreVersion) {
  struct Case {
    const char* output;
    bool expected;
  };
  // Empty lines at the start are skipped; the next line must then be exactly "Kestrel ", with its
  // blank, followed by the given version. Case and surrounding blanks count, and later lines are
  // ignored.
  const std::vector<Case> cases = {
      {"\nKestrel v1.2.3\nbuild 42\n", true},
      {"Kestrel v1.2.3", true},
      {"\r\n\r\nKestrel v1.2.3\r\n", true},
      {"\xE2\x80\xA8Kestrel v1.2.3\xE2\x80\xA9more", true},  // U+2028, U+2029
      {"Kestrel v1.2.3 \nbuild", false},                     // trailing blank
      {"kestrel v1.2.3", false},
      {" Kestrel v1.2.3", false},
      {"Kestrel 1.2.3", false},
      {"Kestrel v1.2.4\nKestrel v1.2.3", false},  // only the first line counts
      {"", false},
      {"\n\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppVersion::matchesCoreVersion(c.output, "v1.2.3"), c.expected) << c.output;
  }
}

}  // namespace
}  // namespace tessel::config
