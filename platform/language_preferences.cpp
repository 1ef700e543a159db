/*
 * Turns the locale variables into an ordered list of language codes. The names are gathered first,
 * strongest preference in front; then each is split into subtags, reduced to one code or to
 * nothing, and appended if it is new. The lookup function is passed in, so the same path serves
 * the process environment or another source of values.
 */
#include "platform/language_preferences.h"

#include <stdlib.h>

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace tessel::platform {
namespace {

bool isAsciiLetters(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The subtags of a locale name without its codeset and modifier: "zh_Hant_TW.UTF-8@x" gives
// "zh", "hant", "tw" (lower case).
std::vector<std::string> subtags(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::vector<std::string> parts;
  while (true) {
    // Without a separator, end is npos and the rest becomes the last part. Even an empty locale
    // yields one empty part, which is why languageOfLocale may call front() unchecked.
    std::size_t end = locale.find_first_of("_-");
    parts.push_back(base::asciiLowercased(locale.substr(0, end)));
    if (end == std::string_view::npos) return parts;
    locale.remove_prefix(end + 1);
  }
}

// The first subtag that decides wins, so "zh_Hant_CN" gives "zh-Hant". The search starts at 1
// because part 0 is the language itself.
std::optional<std::string> chineseScript(const std::vector<std::string>& parts) {
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "hans" || part == "cn" || part == "sg") return "zh-Hans";
    if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return "zh-Hant";
  }
  return std::nullopt;
}

// The language code for one locale name, or none when it names no language.
std::optional<std::string> languageOfLocale(std::string_view locale) {
  std::vector<std::string> parts = subtags(locale);
  const std::string& primary = parts.front();
  // "C" and "POSIX" (with or without a codeset) select no language.
  if (primary == "c" || primary == "posix") return std::nullopt;
  // An empty name is dropped by the length test; isAsciiLetters alone would accept it.
  if (primary.size() < 2 || primary.size() > 8 || !isAsciiLetters(primary)) return std::nullopt;
  if (primary == "zh") {
    if (std::optional<std::string> script = chineseScript(parts)) return script;
  }
  // A bare "zh", with no script or known region, stays "zh".
  return primary;
}

}  // namespace

std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::vector<std::string> locales;
  if (std::optional<std::string> list = getenv("LANGUAGE")) locales = base::splitAt(*list, ':');
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (std::optional<std::string> locale = getenv(name)) locales.push_back(*locale);
  }

  std::vector<std::string> languages;
  for (const std::string& locale : locales) {
    std::optional<std::string> language = languageOfLocale(locale);
    // The first mention keeps its place: LANGUAGE "de:en" with LANG "de_DE.UTF-8" gives "de",
    // "en".
    if (language && std::find(languages.begin(), languages.end(), *language) == languages.end()) {
      languages.push_back(*language);
    }
  }
  return languages;
}

std::vector<std::string> EnvironmentLanguagePreferences::preferredLanguages() const {
  return preferredLanguagesFromEnvironment([](const char* name) -> std::optional<std::string> {
    const char* value = ::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace tessel::platform
