/*
 * Turns a language into its code and that code into a table folder, where texts are looked up by
 * their English key. A call runs from formatted through text to localizationBundle, which asks for
 * the resources folder anew each time, so no folder is remembered between calls.
 */
#include "config/tessel_localization.h"

#include <array>
#include <system_error>

#include "base/text.h"
#include "config/localization_table.h"
#include "config/runtime_context.h"

namespace tessel::config {
namespace {

constexpr std::array<TesselLanguage, 5> kLanguages = {
    TesselLanguage::english, TesselLanguage::simplifiedChinese, TesselLanguage::traditionalChinese,
    TesselLanguage::japanese, TesselLanguage::korean};

}  // namespace

std::string_view rawValue(TesselLanguage language) {
  switch (language) {
    case TesselLanguage::english:
      return "en";
    case TesselLanguage::simplifiedChinese:
      return "zh-Hans";
    case TesselLanguage::traditionalChinese:
      return "zh-Hant";
    case TesselLanguage::japanese:
      return "ja";
    case TesselLanguage::korean:
      return "ko";
  }
  // The switch returns for all five enumerators, so only a value cast from some other number gets
  // here.
  return "en";
}

std::optional<TesselLanguage> tesselLanguageFromRawValue(std::string_view code) {
  for (TesselLanguage language : kLanguages) {
    if (rawValue(language) == code) return language;
  }
  return std::nullopt;
}

std::span<const TesselLanguage> allTesselLanguages() { return kLanguages; }

std::string TesselLocalization::text(std::string_view key) const {
  if (auto folder = localizationBundle(language)) {
    // A missing folder and a missing entry both fall through to the key.
    if (auto entry = lookupLocalizedText(*folder, key)) return *entry;
  }
  return std::string(key);
}

std::string TesselLocalization::formatted(std::string_view key,
                                          const std::vector<FormatArgument>& arguments) const {
  return formatMessage(text(key), arguments);
}

std::optional<std::filesystem::path> TesselLocalization::localizationBundle(
    TesselLanguage language) {
  auto resources = currentResourcesFolder();
  if (!resources) return std::nullopt;
  std::string code(rawValue(language));
  // The exact code goes first: "zh-Hans" tries zh-Hans.lproj, then zh-hans.lproj. For "en" both
  // candidates are the same.
  for (const std::string& candidate : {code, base::asciiLowercased(code)}) {
    std::filesystem::path folder = *resources / (candidate + ".lproj");
    // With the error code overload a failed status query does not throw; the candidate just counts
    // as absent.
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return folder;
  }
  return std::nullopt;
}

}  // namespace tessel::config
