/*
 * Picks the app's language by splitting an identifier into lower-cased parts and judging it by the
 * first one. English, Japanese and Korean are settled there, while Chinese goes on to its script
 * and then its region. An identifier that settles nothing yields an empty optional, which sends
 * chooseAppLanguage on to the next one in the list.
 */
#include "app/actions/app_language.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace tessel::app {

namespace {

using config::TesselLanguage;

// The identifier's parts: "_" read as "-", empty parts dropped, lower-cased.
std::vector<std::string> languageParts(std::string_view identifier) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : identifier) {
    if (c != '-' && c != '_') {
      part += c;
    } else if (!part.empty()) {
      // std::exchange leaves `part` empty for the next run of characters, so "zh__TW" gives {"zh",
      // "tw"}.
      parts.push_back(base::asciiLowercased(std::exchange(part, {})));
    }
  }
  if (!part.empty()) parts.push_back(base::asciiLowercased(part));
  return parts;
}

bool hasPart(const std::vector<std::string>& parts, std::initializer_list<std::string_view> any) {
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
    return std::find(any.begin(), any.end(), part) != any.end();
  });
}

// The region may stand at any position; "zh-TW" gives traditional, while a bare "zh" or "zh-SG"
// gives simplified.
TesselLanguage chineseByRegion(const std::vector<std::string>& parts) {
  return hasPart(parts, {"tw", "hk", "mo"}) ? TesselLanguage::traditionalChinese
                                            : TesselLanguage::simplifiedChinese;
}

// The Chinese script an identifier names; none when it names a script other than the two.
std::optional<TesselLanguage> chineseLanguage(const std::vector<std::string>& parts) {
  // Script is tested before region, so "zh-Hans-HK" is simplified although "hk" alone would mean
  // traditional.
  if (hasPart(parts, {"hans"})) return TesselLanguage::simplifiedChinese;
  if (hasPart(parts, {"hant"})) return TesselLanguage::traditionalChinese;
  // Skipping the first part needs a non-empty list, which decidedLanguage ensures. In "zh-Latn-TW"
  // the four-letter "latn" leaves the identifier undecided, whatever its region.
  bool otherScript = std::any_of(parts.begin() + 1, parts.end(),
                                 [](const std::string& part) { return part.size() == 4; });
  if (otherScript) return std::nullopt;
  return chineseByRegion(parts);
}

// The language one identifier decides; none when it does not decide.
std::optional<TesselLanguage> decidedLanguage(std::string_view identifier) {
  std::vector<std::string> parts = languageParts(identifier);
  if (parts.empty()) return std::nullopt;
  const std::string& language = parts.front();
  if (language == "en") return TesselLanguage::english;
  if (language == "ja") return TesselLanguage::japanese;
  if (language == "ko") return TesselLanguage::korean;
  if (language == "zh") return chineseLanguage(parts);
  return std::nullopt;
}

}  // namespace

TesselLanguage chooseAppLanguage(const std::vector<std::string>& preferredLanguages) {
  for (const std::string& identifier : preferredLanguages) {
    if (std::optional<TesselLanguage> language = decidedLanguage(identifier)) return *language;
  }
  return TesselLanguage::english;
}

config::TesselLocalization appLocalization(const platform::LanguagePreferences& preferences) {
  return {.language = chooseAppLanguage(preferences.preferredLanguages())};
}

}  // namespace tessel::app
