/*
 * Checks how a release manifest is parsed and how the artifact it names is judged against the
 * running build. Small builders turn strings into manifest JSON and into deployment metadata, and
 * a table of named cases goes through TesselReleaseManifest::parse, expecting either a size or an
 * error kind. The later tests call versionParts, isNewer and matches on artifacts built by hand.
 * Parsing checks the shape of a file name, while its version is read strictly in isNewer, so a
 * name can pass the first and fail the second.
 */
#include "update/release_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "update/update_error.h"

namespace tessel::update {
namespace {

using Environment = config::TesselDeploymentMetadata::Environment;
using Kind = TesselUpdateError::Kind;

const std::string kDigest(64, 'a');
// Forty hex digits, of which a test image's name carries the first seven, here 0a1b2c3. The
// isNewer and matches tests rely on that prefix.
const std::string kCommit = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

// Describes the running build and, in the matches tests, the offered bundle too. The parsed URL is
// dereferenced at once, so expectedServerOrigin has to give text that parseUrl can read.
config::TesselDeploymentMetadata running(Environment environment, std::string version = "1.9.0",
                                         std::string commit = kCommit) {
  return {environment, environment == Environment::production ? "Tessel" : "Tessel Test", std::move(commit),
          *base::parseUrl(config::expectedServerOrigin(environment)), std::move(version)};
}

// The size is pasted in without quotes, so a case can pass any JSON token, such as 12.5 or true.
// Nothing is escaped, so file names must not hold quotes or backslashes.
std::string artifact(const std::string& filename, const std::string& size = "5", const std::string& digest = kDigest) {
  return R"({"filename":")" + filename + R"(","size":)" + size + R"(,"sha256":")" + digest + R"("})";
}

// `current` and `extra` are raw JSON. `extra` follows the current value directly, so it has to
// bring its own leading comma.
std::string document(const std::string& environment, const std::string& current, const std::string& extra = "") {
  return R"({"environment":")" + environment + R"(","current":)" + current + extra + "}";
}

// `text` padded with blanks inside the object to exactly `length` bytes.
std::string paddedTo(std::string text, std::size_t length) {
  // Index 1 is just behind the opening brace, where JSON ignores blanks, so the meaning stays the
  // same. The text must not be longer than `length`, or the unsigned subtraction wraps to a huge
  // count.
  text.insert(1, std::string(length - text.size(), ' '));
  return text;
}

struct ManifestCase {
  std::string name;
  Environment environment;
  std::string bytes;
  // The current artifact's size when the document is accepted, else the error.
  std::variant<std::int64_t, Kind> result;
};

void PrintTo(const ManifestCase& given, std::ostream* out) { *out << given.name; }

class ManifestParse : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestParse, AcceptsOrRefuses) {
  const ManifestCase& given = GetParam();
  if (auto size = std::get_if<std::int64_t>(&given.result)) {
    TesselReleaseManifest manifest = TesselReleaseManifest::parse(given.bytes, running(given.environment));
    EXPECT_EQ(manifest.current.size, *size);
    EXPECT_EQ(manifest.current.sha256, kDigest);
    return;
  }
  try {
    TesselReleaseManifest::parse(given.bytes, running(given.environment));
    ADD_FAILURE() << "accepted";
  } catch (const TesselUpdateError& error) {
    EXPECT_EQ(error.kind(), std::get<Kind>(given.result));
  }
}

const std::string kProductionName = "Tessel-1.10.0-arm64.dmg";
const std::string kTestName = "Tessel-Test-89abcde-arm64.dmg";
// Built from kDigest and kProductionName during static initialisation, which runs in order of
// definition within a file, so it has to stay below both.
const std::string kGood = document("production", artifact(kProductionName));

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestParse,
    ::testing::Values(
        ManifestCase{"Plain", Environment::production, kGood, std::int64_t{5}},
        ManifestCase{"Exactly4096Bytes", Environment::production, paddedTo(kGood, 4096), std::int64_t{5}},
        // Refused by length: were it read as JSON, it would parse.
        ManifestCase{"Of4097Bytes", Environment::production, paddedTo(kGood, 4097), Kind::invalidManifest},
        ManifestCase{"WithRollback", Environment::production,
                     document("production", artifact(kProductionName),
                              R"(,"rollback":)" + artifact("Tessel-1.9.0-arm64.dmg")),
                     std::int64_t{5}},
        ManifestCase{"FourthKey", Environment::production,
                     document("production", artifact(kProductionName),
                              R"(,"rollback":)" + artifact("Tessel-1.9.0-arm64.dmg") + R"(,"notes":"x")"),
                     Kind::invalidManifest},
        ManifestCase{"NoEnvironment", Environment::production, R"({"current":)" + artifact(kProductionName) + "}",
                     Kind::invalidManifest},
        ManifestCase{"NoCurrent", Environment::production, R"({"environment":"production","rollback":)" +
                     artifact(kProductionName) + "}", Kind::invalidManifest},
        ManifestCase{"NotAnObject", Environment::production, "[1,2]", Kind::invalidManifest},
        ManifestCase{"EnvironmentNotAString", Environment::production,
                     R"({"environment":1,"current":)" + artifact(kProductionName) + "}", Kind::invalidManifest},
        ManifestCase{"OtherEnvironmentWithMalformedCurrent", Environment::production,
                     document("test", R"({"filename":12})"), Kind::environmentMismatch},
        ManifestCase{"RollbackNull", Environment::production,
                     document("production", artifact(kProductionName), R"(,"rollback":null)"), Kind::invalidManifest},
        ManifestCase{"RollbackNamedLikeCurrent", Environment::production,
                     document("production", artifact(kProductionName), R"(,"rollback":)" + artifact(kProductionName)),
                     Kind::invalidManifest},
        ManifestCase{"SizeOneGiB", Environment::production, document("production", artifact(kProductionName, "1073741824")),
                     std::int64_t{1073741824}},
        ManifestCase{"SizeOverOneGiB", Environment::production,
                     document("production", artifact(kProductionName, "1073741825")), Kind::invalidManifest},
        ManifestCase{"SizeZero", Environment::production, document("production", artifact(kProductionName, "0")),
                     Kind::invalidManifest},
        ManifestCase{"SizeNegative", Environment::production, document("production", artifact(kProductionName, "-1")),
                     Kind::invalidManifest},
        ManifestCase{"SizeFraction", Environment::production, document("production", artifact(kProductionName, "12.5")),
                     Kind::invalidManifest},
        ManifestCase{"SizeBoolean", Environment::production, document("production", artifact(kProductionName, "true")),
                     Kind::invalidManifest},
        ManifestCase{"SizeWholeFloat", Environment::production,
                     document("production", artifact(kProductionName, "12.0")), std::int64_t{12}},
        ManifestCase{"SizeHugeUnsigned", Environment::production,
                     document("production", artifact(kProductionName, "18446744073709551615")), Kind::invalidManifest},
        ManifestCase{"SizeHugeFloat", Environment::production, document("production", artifact(kProductionName, "1e300")),
                     Kind::invalidManifest},
        ManifestCase{"SizeString", Environment::production, document("production", artifact(kProductionName, "\"5\"")),
                     Kind::invalidManifest},
        ManifestCase{"DigestUpperCase", Environment::production,
                     document("production", artifact(kProductionName, "5", "A" + std::string(63, 'a'))),
                     Kind::invalidManifest},
        ManifestCase{"Digest63", Environment::production,
                     document("production", artifact(kProductionName, "5", std::string(63, 'a'))), Kind::invalidManifest},
        ManifestCase{"Digest65", Environment::production,
                     document("production", artifact(kProductionName, "5", std::string(65, 'a'))), Kind::invalidManifest},
        ManifestCase{"ArtifactFourthKey", Environment::production,
                     document("production", R"({"filename":")" + kProductionName + R"(","size":5,"sha256":")" + kDigest +
                                                R"(","url":"x"})"),
                     Kind::invalidManifest},
        ManifestCase{"ProductionGivenTestName", Environment::production, document("production", artifact(kTestName)),
                     Kind::invalidManifest},
        ManifestCase{"ProductionTwoPartVersion", Environment::production,
                     document("production", artifact("Tessel-1.2-arm64.dmg")), Kind::invalidManifest},
        ManifestCase{"ProductionOtherArchitecture", Environment::production,
                     document("production", artifact("Tessel-1.2.3-x86_64.dmg")), Kind::invalidManifest},
        ManifestCase{"ProductionLeadingZeroPasses", Environment::production,
                     document("production", artifact("Tessel-01.2.3-arm64.dmg")), std::int64_t{5}},
        ManifestCase{"ProductionNameWithTail", Environment::production,
                     document("production", artifact("Tessel-1.2.3-arm64.dmg.zip")), Kind::invalidManifest},
        ManifestCase{"TestName", Environment::test, document("test", artifact(kTestName)), std::int64_t{5}},
        ManifestCase{"TestNameUpperCase", Environment::test, document("test", artifact("Tessel-Test-89aBcde-arm64.dmg")),
                     Kind::invalidManifest},
        ManifestCase{"TestNameEightDigits", Environment::test,
                     document("test", artifact("Tessel-Test-89abcdef-arm64.dmg")), Kind::invalidManifest},
        ManifestCase{"TestGivenProductionName", Environment::test, document("test", artifact(kProductionName)),
                     Kind::invalidManifest}),
    [](const auto& info) { return info.param.name; });

// Text that is not JSON is told apart from JSON of the wrong shape: the table expects
// invalidManifest for [1,2], while a document cut off after its first colon gives base::JsonError.
TEST(ManifestParseJson, BytesThatAreNoJsonGiveTheParsersError) {
  EXPECT_THROW(TesselReleaseManifest::parse("{\"environment\":", running(Environment::production)), base::JsonError);
  EXPECT_THROW(TesselReleaseManifest::parse("not json", running(Environment::production)), base::JsonError);
}

// A strict version is three decimal numbers joined by dots, without signs, blanks, suffixes or
// leading zeros, though a lone 0 is fine. Anything else gives nullopt, not an exception.
TEST(ArtifactVersions, ReadsOnlyStrictVersions) {
  using Parts = std::optional<VersionParts>;
  EXPECT_EQ(TesselReleaseArtifact::versionParts("1.10.0"), (Parts{{1, 10, 0}}));
  EXPECT_EQ(TesselReleaseArtifact::versionParts("0.0.0"), (Parts{{0, 0, 0}}));
  // The largest unsigned 64-bit value still fits a part. The list below holds that value plus one,
  // which must be refused and not wrap to 0.
  EXPECT_EQ(TesselReleaseArtifact::versionParts("18446744073709551615.0.1"), (Parts{{18446744073709551615u, 0, 1}}));
  for (const char* unreadable : {"01.2.3", "1.2", "1.2.3.4", "1.2.3-beta", "", "1..3", ".1.2", "1.2.", "+1.2.3",
                                 "1.2.18446744073709551616", " 1.2.3"}) {
    EXPECT_EQ(TesselReleaseArtifact::versionParts(unreadable), std::nullopt) << unreadable;
  }
}

TesselReleaseArtifact named(std::string filename) { return {std::move(filename), 5, kDigest}; }

// Compared as text, 1.10.0 would sort before 1.9.0, because the character 1 comes before 9. As
// numbers, 10 is above 9 and the image is newer.
TEST(ArtifactIsNewer, ComparesProductionVersionsAsNumbers) {
  EXPECT_TRUE(named("Tessel-1.10.0-arm64.dmg").isNewer(running(Environment::production, "1.9.0")));
  EXPECT_FALSE(named("Tessel-2.0.0-arm64.dmg").isNewer(running(Environment::production, "2.0.0")));
  // The first part that differs decides: 1 is below 2, so the two 99s no longer matter.
  EXPECT_FALSE(named("Tessel-1.99.99-arm64.dmg").isNewer(running(Environment::production, "2.0.0")));
  EXPECT_TRUE(named("Tessel-2.0.1-arm64.dmg").isNewer(running(Environment::production, "2.0.0")));
}

// A version that cannot be read, on either side, raises an error, because a plain false would look
// the same as an image that is not newer.
TEST(ArtifactIsNewer, UnreadableVersionsAreInvalidManifests) {
  struct Case {
    std::string filename;
    std::string runningVersion;
  };
  // The first two cases break the version in the file name, the last two the running build's. The
  // table above lets a leading zero through parse, so this is where it is noticed.
  for (const Case& given : std::vector<Case>{{"Tessel-01.2.3-arm64.dmg", "1.0.0"},
                                             {"Tessel-1.2.18446744073709551616-arm64.dmg", "1.0.0"},
                                             {"Tessel-1.2.3-arm64.dmg", "1.2"},
                                             {"Tessel-1.2.3-arm64.dmg", "1.2.3-beta"}}) {
    try {
      named(given.filename).isNewer(running(Environment::production, given.runningVersion));
      ADD_FAILURE() << given.filename << " against " << given.runningVersion;
    } catch (const TesselUpdateError& error) {
      EXPECT_EQ(error.kind(), Kind::invalidManifest);
    }
  }
}

// Test builds are not ranked by version: newer means that the seven digits in the name differ from
// the start of the running commit. 0000000 sorts below 0a1b2c3 and still counts as newer.
TEST(ArtifactIsNewer, AnyTestImageButTheRunningCommitsIsNewer) {
  EXPECT_FALSE(named("Tessel-Test-0a1b2c3-arm64.dmg").isNewer(running(Environment::test)));
  EXPECT_TRUE(named("Tessel-Test-0000000-arm64.dmg").isNewer(running(Environment::test)));
}

// The first argument of matches describes the bundle found in the image, the second the running
// build. The bundle must agree with the image's name and with the running environment and origin,
// and the image must be newer too.
TEST(ArtifactMatches, TheBundleMustCarryWhatTheImageAnnounces) {
  const auto current = running(Environment::production, "1.9.0");
  const auto image = named("Tessel-1.10.0-arm64.dmg");
  EXPECT_TRUE(image.matches(running(Environment::production, "1.10.0"), current));
  // 1.10.1 is newer than 1.9.0 as well, so the refusal comes from disagreeing with the 1.10.0 in
  // the name.
  EXPECT_FALSE(image.matches(running(Environment::production, "1.10.1"), current)) << "other version";
  auto otherOrigin = running(Environment::production, "1.10.0");
  otherOrigin.serverOrigin = *base::parseUrl("https://elsewhere.example");
  EXPECT_FALSE(image.matches(otherOrigin, current)) << "other origin";
  EXPECT_FALSE(image.matches(running(Environment::test, "1.10.0"), current)) << "other environment";
  // Bundle and name agree on 1.9.0 here; what fails is the comparison with the running 1.9.0.
  EXPECT_FALSE(named("Tessel-1.9.0-arm64.dmg").matches(running(Environment::production, "1.9.0"), current))
      << "not newer";
  // The running version 1.9 has two parts and cannot be read, so the error comes out through
  // matches and is not turned into false.
  EXPECT_THROW(named("Tessel-1.10.0-arm64.dmg").matches(running(Environment::production, "1.10.0"),
                                                        running(Environment::production, "1.9")),
               TesselUpdateError);

  const auto testCurrent = running(Environment::test);
  const std::string otherCommit = "89abcde" + std::string(33, '0');
  const auto testImage = named("Tessel-Test-89abcde-arm64.dmg");
  // The bundle says 1.0.0 and the running build 1.9.0, yet it matches, because the commit decides
  // for test images.
  EXPECT_TRUE(testImage.matches(running(Environment::test, "1.0.0", otherCommit), testCurrent));
  EXPECT_FALSE(testImage.matches(running(Environment::test, "1.0.0", "1111111" + std::string(33, '0')), testCurrent))
      << "commit other than the image's";
  EXPECT_FALSE(named("Tessel-Test-0a1b2c3-arm64.dmg").matches(running(Environment::test), testCurrent))
      << "the running commit";
}

}  // namespace
}  // namespace tessel::update
