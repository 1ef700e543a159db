/*
 * Checks how TesselDeploymentMetadata::parse() validates a bundle's info record and which error it
 * reports. Each parameterized case starts from a valid fixture record, lays a few changes over it
 * and compares the error thrown, if there is one. The order of the validation steps is part of
 * what is tested, since a record with two faults must report the one from the earlier step. The
 * remaining tests cover the parsed fields, inputs that hold no values, and the link to the
 * connection guide.
 */
#include "config/deployment_metadata.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "config/testing/fixture_bundle.h"
#include "tessel_build_config.h"

namespace tessel::config {
namespace {

using Error = TesselDeploymentMetadata::Error;
using testing::FixtureBundle;
using testing::FixtureIdentity;

// Describes one run as a difference from a valid record, so a case shows just the keys that matter
// to it.
struct ParseCase {
  const char* name;
  FixtureIdentity identity;
  // Laid over the valid record; a null value removes the key.
  base::Json changes;
  // None: the record parses.
  std::optional<Error> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class DeploymentMetadataParseTest : public ::testing::TestWithParam<ParseCase> {};

// parse() stops at the first step that fails, so one error is enough to describe the outcome.
// Moving a step inside parse() can change the result for records with several faults even if each
// single check stays the same.
TEST_P(DeploymentMetadataParseTest, FirstFailingStepDecides) {
  const ParseCase& c = GetParam();
  // A local copy, so keys erased or replaced here do not carry over into other cases.
  base::Json info = FixtureBundle::deploymentRecord(c.identity);
  // Existing keys are overwritten and new ones added. Since null means removal, a case cannot test
  // a key whose value is a JSON null.
  for (const auto& [key, value] : c.changes.items()) {
    if (value.is_null()) {
      info.erase(key);
    } else {
      info[key] = value;
    }
  }
  // Stays empty when parse() returns normally. An exception of another type is not caught here, so
  // GoogleTest reports it as a failure instead of it passing for an expected error.
  std::optional<Error> error;
  try {
    TesselDeploymentMetadata::parse(info);
  } catch (const TesselDeploymentMetadataError& thrown) {
    error = thrown.error;
  }
  // Covers both mismatches: an error where none was expected, and a record that parsed although it
  // should have failed. Stopping here also means that c.expected holds a value when it is
  // dereferenced below.
  ASSERT_EQ(error.has_value(), c.expected.has_value()) << (error ? errorName(*error) : "parsed");
  if (error) {
    // Compares the names so that a failure prints readable words instead of raw enum values.
    EXPECT_EQ(errorName(*error), errorName(*c.expected));
  }
}

// Laid over a key, this null is caught by is_null() in the test body, which erases the key.
const base::Json kRemove = nullptr;
// The fixture's commit with the first A to F in upper case. It still has 40 hex digits, so letter
// case is the one thing that can make it fail.
const std::string kUpperCommit = "0123456789ABCDEF0123456789abcdef01234567";
constexpr auto kProduction = FixtureIdentity::production;
constexpr auto kTest = FixtureIdentity::test;

// The numbers follow the order of the steps in parse(). A case with "Beats" in its name breaks two
// steps and expects the earlier error: IdentityBeatsBadCommit has a wrong display name and the
// commit "abc", and must give identityMismatch. A missing or non-text value is missingValue in
// steps 1 to 5, but for the version in step 9 it is invalidVersion. Identifier and origin are
// compared exactly, so other letter case or a trailing slash is a mismatch. A version is three
// dot-separated runs of ASCII digits: "10.0.123" passes, while "1.4", "1..3" and a full-width
// digit do not.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeploymentMetadataParseTest,
    ::testing::Values(
        ParseCase{"ValidProduction", kProduction, base::Json::object(), std::nullopt},
        ParseCase{"ValidTest", kTest, base::Json::object(), std::nullopt},
        ParseCase{"LongerNumbersPass",
                  kProduction,
                  {{"CFBundleShortVersionString", "10.0.123"}},
                  std::nullopt},
        ParseCase{"ExtraKeysAreIgnored", kTest, {{"KestrelReleaseVersion", "2.0.0"}}, std::nullopt},
        // 1: environment
        ParseCase{"NoEnvironment",
                  kProduction,
                  {{"TesselDeployEnvironment", kRemove}},
                  Error::missingValue},
        ParseCase{"UnknownEnvironment",
                  kProduction,
                  {{"TesselDeployEnvironment", "staging"}},
                  Error::missingValue},
        ParseCase{"EnvironmentInOtherCase",
                  kProduction,
                  {{"TesselDeployEnvironment", "Production"}},
                  Error::missingValue},
        ParseCase{"EnvironmentNotText",
                  kProduction,
                  {{"TesselDeployEnvironment", 1}},
                  Error::missingValue},
        ParseCase{"NoEnvironmentBeatsWrongIdentifier",
                  kProduction,
                  {{"TesselDeployEnvironment", kRemove}, {"CFBundleIdentifier", "app.tessel.test"}},
                  Error::missingValue},
        // 2-5: present texts
        ParseCase{
            "NoIdentifier", kProduction, {{"CFBundleIdentifier", kRemove}}, Error::missingValue},
        ParseCase{
            "IdentifierNotText", kProduction, {{"CFBundleIdentifier", true}}, Error::missingValue},
        ParseCase{"NoDisplayName", kTest, {{"CFBundleDisplayName", kRemove}}, Error::missingValue},
        ParseCase{
            "NoSourceCommit", kProduction, {{"TesselSourceCommit", kRemove}}, Error::missingValue},
        ParseCase{
            "SourceCommitNotText", kProduction, {{"TesselSourceCommit", 123}}, Error::missingValue},
        ParseCase{"NoOrigin", kProduction, {{"TesselServerOrigin", kRemove}}, Error::missingValue},
        ParseCase{"OriginNotAUrl",
                  kProduction,
                  {{"TesselServerOrigin", "https://bad host"}},
                  Error::missingValue},
        ParseCase{"MissingOriginBeatsWrongIdentifier",
                  kProduction,
                  {{"TesselServerOrigin", kRemove}, {"CFBundleIdentifier", "x"}},
                  Error::missingValue},
        // 6: identity
        ParseCase{"ProductionWithTestIdentifier",
                  kProduction,
                  {{"CFBundleIdentifier", "app.tessel.test"}},
                  Error::identityMismatch},
        ParseCase{"TestWithProductionDisplayName",
                  kTest,
                  {{"CFBundleDisplayName", "Tessel"}},
                  Error::identityMismatch},
        ParseCase{"IdentifierInOtherCase",
                  kProduction,
                  {{"CFBundleIdentifier", "App.Tessel"}},
                  Error::identityMismatch},
        ParseCase{"IdentityBeatsBadCommit",
                  kProduction,
                  {{"CFBundleDisplayName", "Tessel Test"}, {"TesselSourceCommit", "abc"}},
                  Error::identityMismatch},
        // 7: source commit
        ParseCase{"UpperCaseCommit",
                  kProduction,
                  {{"TesselSourceCommit", kUpperCommit}},
                  Error::invalidSourceCommit},
        ParseCase{"CommitOf39",
                  kProduction,
                  {{"TesselSourceCommit", "0123456789abcdef0123456789abcdef0123456"}},
                  Error::invalidSourceCommit},
        ParseCase{"CommitOf41",
                  kProduction,
                  {{"TesselSourceCommit", "0123456789abcdef0123456789abcdef012345678"}},
                  Error::invalidSourceCommit},
        ParseCase{"CommitNotHex",
                  kTest,
                  {{"TesselSourceCommit", "0123456789abcdef0123456789abcdef0123456g"}},
                  Error::invalidSourceCommit},
        ParseCase{"CommitBeatsBadOrigin",
                  kProduction,
                  {{"TesselSourceCommit", kUpperCommit},
                   {"TesselServerOrigin", TESSEL_TEST_SERVER_ORIGIN}},
                  Error::invalidSourceCommit},
        // 8: origin
        ParseCase{"OriginWithTrailingSlash",
                  kProduction,
                  {{"TesselServerOrigin", TESSEL_PRODUCTION_SERVER_ORIGIN "/"}},
                  Error::originMismatch},
        ParseCase{"ProductionWithTestOrigin",
                  kProduction,
                  {{"TesselServerOrigin", TESSEL_TEST_SERVER_ORIGIN}},
                  Error::originMismatch},
        ParseCase{"TestWithProductionOrigin",
                  kTest,
                  {{"TesselServerOrigin", TESSEL_PRODUCTION_SERVER_ORIGIN}},
                  Error::originMismatch},
        ParseCase{"OriginBeatsBadVersion",
                  kTest,
                  {{"TesselServerOrigin", "http://test.tessel.example"},
                   {"CFBundleShortVersionString", "1.4"}},
                  Error::originMismatch},
        // 9: version
        ParseCase{"NoVersion",
                  kProduction,
                  {{"CFBundleShortVersionString", kRemove}},
                  Error::invalidVersion},
        ParseCase{"VersionNotText",
                  kProduction,
                  {{"CFBundleShortVersionString", 1}},
                  Error::invalidVersion},
        ParseCase{"TwoNumbers",
                  kProduction,
                  {{"CFBundleShortVersionString", "1.4"}},
                  Error::invalidVersion},
        ParseCase{"FourNumbers",
                  kProduction,
                  {{"CFBundleShortVersionString", "1.4.2.0"}},
                  Error::invalidVersion},
        ParseCase{"Suffix",
                  kProduction,
                  {{"CFBundleShortVersionString", "1.4.2-beta"}},
                  Error::invalidVersion},
        ParseCase{"TrailingLineFeed",
                  kProduction,
                  {{"CFBundleShortVersionString", "1.2.3\n"}},
                  Error::invalidVersion},
        ParseCase{"LeadingBlank",
                  kProduction,
                  {{"CFBundleShortVersionString", " 1.2.3"}},
                  Error::invalidVersion},
        ParseCase{"EmptyNumber",
                  kProduction,
                  {{"CFBundleShortVersionString", "1..3"}},
                  Error::invalidVersion},
        ParseCase{"FullWidthDigit",
                  kProduction,
                  {{"CFBundleShortVersionString", "\xEF\xBC\x91.2.3"}},
                  Error::invalidVersion},
        ParseCase{"ArabicIndicDigit",
                  kProduction,
                  {{"CFBundleShortVersionString", "\xD9\xA1.2.3"}},
                  Error::invalidVersion}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the unchanged fixture record, so the literals below must be kept in step with
// FixtureBundle::deploymentRecord().
TEST(DeploymentMetadataTest, ParsesTheRecordFields) {
  TesselDeploymentMetadata metadata =
      TesselDeploymentMetadata::parse(FixtureBundle::deploymentRecord(kTest));
  EXPECT_EQ(metadata.environment, TesselDeploymentMetadata::Environment::test);
  EXPECT_EQ(metadata.displayName, "Tessel Test");
  EXPECT_EQ(metadata.sourceCommit, "0123456789abcdef0123456789abcdef01234567");
  // The origin is held as a parsed URL; its text must still be the configured origin character for
  // character.
  EXPECT_EQ(metadata.serverOrigin.text, TESSEL_TEST_SERVER_ORIGIN);
  EXPECT_EQ(metadata.productVersion, "1.4.2");
}

TEST(DeploymentMetadataTest, NonObjectDictionaryIsMissingValues) {
  // An empty object, an array and a null are all treated as records without values. The array and
  // the null matter most, because looking up a text key in them must end in missingValue and not
  // in an error from the JSON library.
  for (const base::Json& info : {base::Json::object(), base::Json::array(), base::Json()}) {
    try {
      TesselDeploymentMetadata::parse(info);
      // Reached only if parse() did not throw. ADD_FAILURE records the failure without leaving the
      // loop, so the other inputs are still tried.
      ADD_FAILURE() << info.dump() << " parsed";
    } catch (const TesselDeploymentMetadataError& error) {
      EXPECT_EQ(error.error, Error::missingValue) << info.dump();
    }
  }
}

TEST(DeploymentMetadataTest, ConnectionGuideUrlCarriesLanguageAndSection) {
  TesselDeploymentMetadata metadata =
      TesselDeploymentMetadata::parse(FixtureBundle::deploymentRecord(kProduction));
  // The language goes into the query and the section into the fragment, in that order, because
  // everything after the "#" belongs to the fragment and a query placed there would not be seen as
  // one.
  EXPECT_EQ(metadata.connectionGuideURL("connect-claude", TesselLanguage::japanese).text,
            TESSEL_PRODUCTION_SERVER_ORIGIN "/docs.html?lang=ja#connect-claude");
  // Chinese is worth its own check because its tag has a script part: it must appear as "zh-Hans",
  // with the hyphen and the capital kept, not shortened to "zh".
  base::Url chinese =
      metadata.connectionGuideURL("connect-chatgpt", TesselLanguage::simplifiedChinese);
  EXPECT_EQ(chinese.text,
            TESSEL_PRODUCTION_SERVER_ORIGIN "/docs.html?lang=zh-Hans#connect-chatgpt");
  // The parts are stored without their separators, so neither the "?" nor the "#" appears in them.
  EXPECT_EQ(chinese.query, "lang=zh-Hans");
  EXPECT_EQ(chinese.fragment, "connect-chatgpt");
}

}  // namespace
}  // namespace tessel::config
