#pragma once

#include <string>
#include <string_view>

#include "config/tessel_localization.h"

namespace tessel::config {

// Texts made inside the services (errors, status and progress lines), in the language that the
// user default "KestrelUILanguage" selects.
namespace L10n {

// The user default that may pick the language of L10n::text: "zh-Hans" or "en"; anything else
// (or "system") leaves the choice to the preferred languages.
inline constexpr std::string_view kUserInterfaceLanguageKey = "KestrelUILanguage";

// The translation of the English text `key`: from the table that KestrelUILanguage names when it
// is "zh-Hans" or "en" and the bundle has that table, otherwise from the table of the first
// preferred language the bundle has a table for, matched exactly, then ignoring case, then by its
// base language ("ja-JP" finds "ja"); English when none. `key` itself when the entry is missing
// or no runtime context is installed. Reads the default and the table on every call.
std::string text(std::string_view key);

}  // namespace L10n
}  // namespace tessel::config
