#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessel::platform {

// The user's preferred languages, most preferred first.
class LanguagePreferences {
 public:
  virtual ~LanguagePreferences() = default;
  // Language codes such as "en", "ja", "zh-Hans"; no duplicates; may be empty.
  virtual std::vector<std::string> preferredLanguages() const = 0;
};

// The preferred languages that the locale variables name: every entry of LANGUAGE (a colon
// list), then LC_ALL, LC_MESSAGES and LANG. Chinese becomes "zh-Hans" (zh_CN, zh_SG, zh_Hans...)
// or "zh-Hant" (zh_TW, zh_HK, zh_MO, zh_Hant...); every other locale its primary language
// ("ja_JP.UTF-8" gives "ja", "pt_BR" gives "pt"). "C", "POSIX", empty and unreadable entries
// are skipped, and a language already listed is not listed again.
std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<std::optional<std::string>(const char*)>& getenv);

// Reads the process environment on each call.
class EnvironmentLanguagePreferences : public LanguagePreferences {
 public:
  std::vector<std::string> preferredLanguages() const override;
};

// Answers the languages it was given.
class FixedLanguagePreferences : public LanguagePreferences {
 public:
  explicit FixedLanguagePreferences(std::vector<std::string> languages)
      : languages_(std::move(languages)) {}
  std::vector<std::string> preferredLanguages() const override { return languages_; }

 private:
  std::vector<std::string> languages_;
};

}  // namespace tessel::platform
