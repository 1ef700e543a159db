/*
 * Checks how locale variables become an ordered list of language tags without repeats. The table
 * test passes made-up environments through a lookup callback, so the real process environment
 * plays no part in it. The second test sets real variables instead and asks one
 * EnvironmentLanguagePreferences object twice, with LANGUAGE changed in between, to show that no
 * answer is kept from the first call.
 */
#include "platform/language_preferences.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/tests/scoped_environment_variable.h"

namespace tessel::platform {
namespace {

using Environment = std::map<std::string, std::string>;

std::vector<std::string> languagesFor(const Environment& environment) {
  return preferredLanguagesFromEnvironment([&](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    // An unset variable is reported as nullopt, while one set to empty text comes back as an empty
    // string. The table has rows for both, and neither may yield a language.
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(LanguagePreferencesTest, EnvironmentTable) {
  struct Case {
    Environment environment;
    std::vector<std::string> expected;
  };
  // In the row with LANGUAGE "zh_TW:zh_HK:en" and LANG "zh_CN.UTF-8", both zh_TW and zh_HK reduce
  // to zh-Hant, so the second is dropped; en follows, and LANG adds zh-Hans last.
  for (const Case& c : std::vector<Case>{
           {{}, {}},
           {{{"LANG", "ja_JP.UTF-8"}}, {"ja"}},
           {{{"LANG", "pt_BR"}}, {"pt"}},
           {{{"LANG", "en"}}, {"en"}},
           {{{"LANG", "sr_RS@latin"}}, {"sr"}},
           {{{"LANG", "zh_CN.UTF-8"}}, {"zh-Hans"}},
           {{{"LANG", "zh_SG"}}, {"zh-Hans"}},
           {{{"LANG", "zh_TW.Big5"}}, {"zh-Hant"}},
           {{{"LANG", "zh_HK"}}, {"zh-Hant"}},
           {{{"LANG", "zh_MO"}}, {"zh-Hant"}},
           {{{"LANGUAGE", "zh-Hans:zh_Hant:zh_Hans_CN.UTF-8:zh-Hant-TW"}}, {"zh-Hans", "zh-Hant"}},
           {{{"LANG", "zh"}}, {"zh"}},
           // Order: LANGUAGE's list, then LC_ALL, LC_MESSAGES, LANG.
           {{{"LANGUAGE", "ko:ja_JP"},
             {"LC_ALL", "fr_FR.UTF-8"},
             {"LC_MESSAGES", "de_DE"},
             {"LANG", "it_IT"}},
            {"ko", "ja", "fr", "de", "it"}},
           {{{"LANGUAGE", "en_US:en_GB"}, {"LANG", "en_US.UTF-8"}}, {"en"}},
           {{{"LANGUAGE", "zh_TW:zh_HK:en"}, {"LANG", "zh_CN.UTF-8"}},
            {"zh-Hant", "en", "zh-Hans"}},
           // Locales that name no language are skipped.
           {{{"LANGUAGE", "::ja::"}, {"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, {"ja"}},
           {{{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "C"}}, {}},
           {{{"LANGUAGE", "/tmp/x:1:_US"}, {"LANG", "ko_KR.eucKR"}}, {"ko"}},
       }) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    EXPECT_EQ(languagesFor(c.environment), c.expected) << shown;
  }
}

TEST(LanguagePreferencesTest, LiveReadsTheProcessEnvironmentOnEachCall) {
  // LC_ALL and LC_MESSAGES are unset because a value from the machine running the test would come
  // before LANG and change the expected lists.
  ScopedEnvironmentVariable allCategories("LC_ALL", std::nullopt);
  ScopedEnvironmentVariable messages("LC_MESSAGES", std::nullopt);
  ScopedEnvironmentVariable lang("LANG", "ja_JP.UTF-8");
  std::optional<ScopedEnvironmentVariable> language;
  language.emplace("LANGUAGE", std::nullopt);
  EnvironmentLanguagePreferences preferences;
  EXPECT_EQ(preferences.preferredLanguages(), std::vector<std::string>{"ja"});

  // Ends the first guard before the second is made, so two guards never overlap on the same
  // variable.
  language.reset();
  language.emplace("LANGUAGE", "zh_TW");
  EXPECT_EQ(preferences.preferredLanguages(), (std::vector<std::string>{"zh-Hant", "ja"}));
}

}  // namespace
}  // namespace tessel::platform
