/*
 * Reads the translation tables from the source tree, turns tables back into text and checks
 * translations against their keys. The folder is built from TESSEL_SOURCE_DIR, fixed at compile
 * time, so the source tree must be present where the tests run.
 */
#include "config/testing/localization_fixtures.h"

#include <algorithm>

#include "config/format.h"
#include "tessel_build_config.h"

namespace tessel::config::testing {
namespace {

// Works byte by byte, which leaves UTF-8 intact because the bytes of a multi-byte character never
// equal an ASCII one. A quote inside the text becomes \" so that it does not end the string early.
std::string quotedForTable(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        result += c;
    }
  }
  return result + "\"";
}

// Sorting lets a translation use its placeholders in another order than the key, while a missing
// or repeated one still makes the lists differ.
std::vector<FormatPlaceholder> sortedPlaceholders(std::string_view format) {
  std::vector<FormatPlaceholder> placeholders = formatPlaceholders(format);
  std::sort(placeholders.begin(), placeholders.end());
  return placeholders;
}

}  // namespace

std::filesystem::path localizationSourceFolder() {
  return std::filesystem::path(TESSEL_SOURCE_DIR) / "config" / "localization";
}

LocalizationTable readSourceTable(TesselLanguage language) {
  return readLocalizationTable(localizationSourceFolder() /
                               (std::string(rawValue(language)) + ".lproj") /
                               kLocalizationTableFileName);
}

std::string writeLocalizationTable(const LocalizationTable& table) {
  std::string text;
  for (const auto& [key, value] : table)
    text += quotedForTable(key) + " = " + quotedForTable(value) + ";\n";
  return text;
}

std::vector<std::string> translationFaults(std::span<const std::string_view> messages) {
  std::vector<std::string> faults;
  for (TesselLanguage language : allTesselLanguages()) {
    std::string code(rawValue(language));
    LocalizationTable table;
    try {
      table = readSourceTable(language);
    } catch (const LocalizationTableError& error) {
      // A table that does not parse gives one fault in place of one per message, and the remaining
      // languages are still checked.
      faults.push_back(code + ": " + error.what());
      continue;
    }
    for (std::string_view key : messages) {
      auto entry = table.find(key);
      if (entry == table.end()) {
        faults.push_back(code + ": no entry for \"" + std::string(key) + "\"");
      } else if (language == TesselLanguage::english && entry->second != key) {
        faults.push_back(code + ": the entry for \"" + std::string(key) + "\" is not its key");
      } else if (sortedPlaceholders(entry->second) != sortedPlaceholders(key)) {
        faults.push_back(code + ": the placeholders of \"" + entry->second + "\" differ from \"" +
                         std::string(key) + "\"");
      }
    }
  }
  return faults;
}

}  // namespace tessel::config::testing
