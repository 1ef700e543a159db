/*
 * Compares looked-up texts with the source translation tables. L10n::text chooses its language
 * from the KestrelUILanguage setting and the system's preferred languages, while
 * TesselLocalization is told its language. Each test that needs tables first creates a bundle in a
 * temporary folder and then installs a TestRuntimeContext pointing at it, since the lookups take
 * no bundle argument and find it through that context. The message keys are the English texts, so
 * an English result and a key handed back untranslated look the same. Tests of a fallback
 * therefore often use Japanese or Chinese.
 */
#include "config/l10n.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/testing/case_name.h"
#include "base/testing/temporary_folder.h"
#include "config/messages.h"
#include "config/tessel_localization.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::config {
namespace {

using testing::FixtureBundle;
using testing::FixtureBundleOptions;
using testing::FixtureIdentity;
using testing::TestRuntimeContext;

// Looks the key up with at(), so a key absent from the source table throws and fails the test
// instead of giving an empty expected text.
std::string translation(TesselLanguage language, std::string_view key) {
  return testing::readSourceTable(language).at(std::string(key));
}

class L10nTest : public ::testing::Test {
 protected:
  FixtureBundle bundle(const FixtureBundleOptions& options = {}) {
    return FixtureBundle::create(folder_.path(), FixtureIdentity::production, options);
  }

  // Outlives the bundle and context that a test body holds as locals, so the files are still there
  // until both are gone.
  tessel::testing::TemporaryFolder folder_;
};

struct LanguageCase {
  // None leaves the setting absent, which is a different case from the stored text "system",
  // though both should give the system's choice.
  std::optional<std::string> userInterfaceLanguage;
  std::vector<std::string> preferredLanguages;
  TesselLanguage expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LanguageCase& c, std::ostream* out) {
  *out << "KestrelUILanguage=" << c.userInterfaceLanguage.value_or("absent") << " preferred=";
  for (const std::string& language : c.preferredLanguages) *out << language << ";";
}

// Takes the parameter through WithParamInterface because L10nTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class L10nLanguageTest : public L10nTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(L10nLanguageTest, KestrelUILanguageOrTheSystemChoosesWhileTheWindowLanguageStays) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context(
      {.bundle = fixture.mainBundle(), .preferredLanguages = GetParam().preferredLanguages});
  context.setUserInterfaceLanguage(GetParam().userInterfaceLanguage);

  // Only this lookup may follow the setting. The next two name their language, so they must give
  // the same texts in each case.
  EXPECT_EQ(L10n::text(kUnknownVersion), translation(GetParam().expected, kUnknownVersion));
  EXPECT_EQ(TesselLocalization{TesselLanguage::english}.text(kUnknownVersion), kUnknownVersion);
  EXPECT_EQ(TesselLocalization{TesselLanguage::japanese}.text(kUnknownVersion),
            translation(TesselLanguage::japanese, kUnknownVersion));
}

constexpr auto en = TesselLanguage::english;
constexpr auto zhHans = TesselLanguage::simplifiedChinese;
constexpr auto ja = TesselLanguage::japanese;

// For example, "en" with preferred "ja" gives English because the setting wins, while "ja" with
// preferred "en" also gives English because that setting is ignored. The last two cases show that
// a preferred language matches with a region added and without regard to letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, L10nLanguageTest,
    ::testing::Values(LanguageCase{std::nullopt, {"en"}, en},
                      LanguageCase{std::nullopt, {"ja"}, ja}, LanguageCase{"system", {"en"}, en},
                      LanguageCase{"system", {"ja"}, ja}, LanguageCase{"en", {"en"}, en},
                      LanguageCase{"en", {"ja"}, en}, LanguageCase{"zh-Hans", {"en"}, zhHans},
                      LanguageCase{"zh-Hans", {"ja"}, zhHans},
                      // Only "zh-Hans" and "en" may be chosen by the setting.
                      LanguageCase{"ja", {"en"}, en}, LanguageCase{"ja", {"ja"}, ja},
                      // The first preferred language with a table wins; none gives English.
                      LanguageCase{std::nullopt, {"fr", "ja"}, ja},
                      LanguageCase{std::nullopt, {"fr"}, en},
                      LanguageCase{std::nullopt, {"ja-JP"}, ja},
                      LanguageCase{std::nullopt, {"ZH-HANS"}, zhHans}),
    [](const auto& info) {
      // Several cases share a setting, and googletest needs unique names, so the index is passed
      // along with it.
      return ::tessel::testing::caseName(info.index,
                                         info.param.userInterfaceLanguage.value_or("unset"));
    });

TEST_F(L10nTest, SelectedTableMissingFallsBackToTheSystemChoice) {
  FixtureBundle fixture = bundle({.omittedLanguages = {"zh-Hans"}});
  TestRuntimeContext context({.bundle = fixture.mainBundle(), .preferredLanguages = {"ja"}});
  // The setting names a language whose table was left out. Japanese as the result shows that the
  // search goes on to the preferred languages and doesn't drop straight to English.
  context.setUserInterfaceLanguage("zh-Hans");
  EXPECT_EQ(L10n::text(kUnknownVersion), translation(ja, kUnknownVersion));
}

TEST_F(L10nTest, AChangedDefaultAppliesToTheNextText) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context({.bundle = fixture.mainBundle(), .preferredLanguages = {"en"}});
  EXPECT_EQ(L10n::text(kUnknownVersion), kUnknownVersion);
  // The context stays the same throughout, so a language remembered from the first lookup would
  // fail here.
  context.setUserInterfaceLanguage("zh-Hans");
  EXPECT_EQ(L10n::text(kUnknownVersion), translation(zhHans, kUnknownVersion));
  context.setUserInterfaceLanguage("en");
  EXPECT_EQ(L10n::text(kUnknownVersion), kUnknownVersion);
}

TEST_F(L10nTest, TablesAreReadAgainOnEveryLookup) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context({.bundle = fixture.mainBundle(), .preferredLanguages = {"ja"}});
  EXPECT_EQ(L10n::text(kUnknownVersion), translation(ja, kUnknownVersion));
  // Japanese has already been read once. Taking its folder away now must change the next result,
  // which a cached table would hide.
  std::filesystem::remove_all(fixture.resourcesPath() / "ja.lproj");
  EXPECT_EQ(L10n::text(kUnknownVersion), kUnknownVersion);
}

TEST_F(L10nTest, MissingKeyReturnsTheKeyInBothLookups) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context({.bundle = fixture.mainBundle(), .preferredLanguages = {"ja"}});
  context.setUserInterfaceLanguage("zh-Hans");
  constexpr std::string_view kKey = "A text no table holds.";
  EXPECT_EQ(L10n::text(kKey), kKey);
  // The lookup with a named language has to return the key for each language, not just for the one
  // the setting chose.
  for (TesselLanguage language : allTesselLanguages()) {
    EXPECT_EQ(TesselLocalization{language}.text(kKey), kKey) << rawValue(language);
  }
}

TEST_F(L10nTest, NoContextOrNoBundleReturnsTheKey) {
  // This must stay above the context's construction, because it covers a lookup with no context
  // installed. The context below then covers one that has no bundle.
  EXPECT_EQ(L10n::text(kUnknownVersion), kUnknownVersion);
  TestRuntimeContext context({.preferredLanguages = {"ja"}});
  EXPECT_EQ(L10n::text(kUnknownVersion), kUnknownVersion);
  EXPECT_EQ(TesselLocalization{ja}.text(kUnknownVersion), kUnknownVersion);
}

TEST_F(L10nTest, LocalizationUsesALowerCaseTableFolder) {
  FixtureBundle fixture = bundle({.lowerCaseLanguages = {"zh-Hans"}});
  ASSERT_TRUE(std::filesystem::is_directory(fixture.resourcesPath() / "zh-hans.lproj"));
  // On a file system that ignores letter case this path would exist too, and the lookup below
  // would succeed without proving anything about the lower-case folder.
  ASSERT_FALSE(std::filesystem::exists(fixture.resourcesPath() / "zh-Hans.lproj"));
  TestRuntimeContext context({.bundle = fixture.mainBundle()});
  EXPECT_EQ(TesselLocalization{zhHans}.text(kUnknownVersion), translation(zhHans, kUnknownVersion));
}

TEST_F(L10nTest, LocalizationWithoutItsTableShowsEnglish) {
  FixtureBundle fixture = bundle({.omittedLanguages = {"ko"}});
  TestRuntimeContext context({.bundle = fixture.mainBundle()});
  EXPECT_EQ(TesselLocalization{TesselLanguage::korean}.text(kUnknownVersion), kUnknownVersion);
}

TEST_F(L10nTest, FormattedFillsTheTranslatedFormat) {
  // The extra entries are added beside the table's own, as the last expectation reads a message
  // that isn't among them.
  FixtureBundle fixture =
      bundle({.extraEntries = {{"ko",
                                {{"%1$@ was copied to %2$@.", "%2$@에 %1$@을(를) 복사했습니다."},
                                 {"%d files", "파일 %d개"}}}}});
  TestRuntimeContext context({.bundle = fixture.mainBundle()});
  TesselLocalization korean{TesselLanguage::korean};
  // The Korean format names the second argument first, so "Desktop" leads and "a.txt" follows.
  // Filling placeholders in order of appearance would swap them.
  EXPECT_EQ(korean.formatted("%1$@ was copied to %2$@.", {"a.txt", "Desktop"}),
            "Desktop에 a.txt을(를) 복사했습니다.");
  // The number is written without a grouping separator: 25000, not 25,000.
  EXPECT_EQ(korean.formatted("%d files", {25000}), "파일 25000개");
  EXPECT_EQ(korean.formatted(kUnableToReadDeviceIdentity, {"x"}), "기기 ID를 읽을 수 없습니다: x");
}

TEST(TesselLanguageTest, RawValuesRoundTrip) {
  std::vector<std::string> codes;
  for (TesselLanguage language : allTesselLanguages()) {
    codes.emplace_back(rawValue(language));
    EXPECT_EQ(tesselLanguageFromRawValue(rawValue(language)), language);
  }
  // Pins the order of the languages as well as their codes.
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "zh-Hans", "zh-Hant", "ja", "ko"}));
  // Raw values match by exact letter case, unlike the system's preferred languages, where
  // "ZH-HANS" is accepted.
  EXPECT_EQ(tesselLanguageFromRawValue("zh-hans"), std::nullopt);
}

}  // namespace
}  // namespace tessel::config
