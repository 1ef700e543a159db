#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/format.h"

namespace tessel::config {

// The languages the product speaks, in their fixed order.
enum class TesselLanguage { english, simplifiedChinese, traditionalChinese, japanese, korean };

// The language code of `language` ("en", "zh-Hans", "zh-Hant", "ja", "ko"): the name of its
// table folder, its formatting locale and the guide pages' lang value.
std::string_view rawValue(TesselLanguage language);

// The language whose code is exactly `code`; none for any other text.
std::optional<TesselLanguage> tesselLanguageFromRawValue(std::string_view code);

// Every language, in order.
std::span<const TesselLanguage> allTesselLanguages();

// Texts in one language fixed for the whole run: the window, the menu and the state model use
// it. A text without a translation shows the English key.
struct TesselLocalization {
  TesselLanguage language = TesselLanguage::english;

  bool operator==(const TesselLocalization&) const = default;

  // The entry for `key` in this language's table of the main bundle; `key` itself when the
  // bundle has no table for the language or the table has no entry.
  std::string text(std::string_view key) const;

  // text(key) with its placeholders filled (see formatMessage); numbers come out the same in
  // every process locale.
  std::string formatted(std::string_view key, const std::vector<FormatArgument>& arguments) const;

 private:
  // The table folder of `language` in the main bundle's resources: "<code>.lproj", else the
  // same in lower case ("zh-hans.lproj"); none when neither exists.
  static std::optional<std::filesystem::path> localizationBundle(TesselLanguage language);
};

}  // namespace tessel::config
