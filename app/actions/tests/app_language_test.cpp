/*
 * Checks which app language a list of preferred identifiers leads to, by sending each list through
 * chooseAppLanguage and again through appLocalization over a fixed preferences object, and
 * expecting the same answer from both.
 */
#include "app/actions/app_language.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/language_preferences.h"

namespace tessel::app {
namespace {

using config::TesselLanguage;

struct LanguageCase {
  std::vector<std::string> preferred;
  TesselLanguage chosen;
};

void PrintTo(const LanguageCase& given, std::ostream* out) {
  *out << "[";
  for (const std::string& language : given.preferred) *out << language << " ";
  *out << "]";
}

class AppLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(AppLanguage, FirstDecidingIdentifierWins) {
  const LanguageCase& given = GetParam();
  EXPECT_EQ(chooseAppLanguage(given.preferred), given.chosen);
  platform::FixedLanguagePreferences preferences(given.preferred);
  EXPECT_EQ(appLocalization(preferences).language, given.chosen);
}

// English appears both as a match and as the fallback: "fr-FR" and the empty list match nothing,
// while in the "de" row "EN-gb" must be recognised despite its capitals, or the "ja" after it
// would give Japanese. "zh-Latn-CN" is passed over although "zh_CN" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, AppLanguage,
    ::testing::Values(
        LanguageCase{{"zh-TW"}, TesselLanguage::traditionalChinese},
        LanguageCase{{"zh"}, TesselLanguage::simplifiedChinese},
        LanguageCase{{"zh_CN"}, TesselLanguage::simplifiedChinese},
        LanguageCase{{"zh-Hant-HK"}, TesselLanguage::traditionalChinese},
        LanguageCase{{"zh-MO"}, TesselLanguage::traditionalChinese},
        LanguageCase{{"zh-Hans-HK"}, TesselLanguage::simplifiedChinese},
        LanguageCase{{"ZH__hk"}, TesselLanguage::traditionalChinese},
        LanguageCase{{"zh-Latn-CN", "ja-JP"}, TesselLanguage::japanese},
        LanguageCase{{"fr-FR"}, TesselLanguage::english},
        LanguageCase{{"pt_BR", "ko"}, TesselLanguage::korean},
        LanguageCase{{"de", "", "-", "EN-gb", "ja"}, TesselLanguage::english},
        LanguageCase{{}, TesselLanguage::english}));

}  // namespace
}  // namespace tessel::app
