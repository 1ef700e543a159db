#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessel::config {

// A strings table that does not follow the grammar; what() names the line.
struct LocalizationTableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The entries of one strings table: English key to translated text.
using LocalizationTable = std::map<std::string, std::string, std::less<>>;

// The name of the default table inside a language's ".lproj" folder.
inline constexpr std::string_view kLocalizationTableFileName = "Localizable.strings";

// The entries of a strings table: UTF-8 text of `"key" = "value";` entries, with the escapes
// \" \\ \n \t \r inside quotes, blanks and line breaks between tokens, and /* */ and // comments.
// A leading byte-order mark is skipped. Throws LocalizationTableError for anything else, for
// text that is not valid UTF-8 and for a key given twice.
LocalizationTable parseLocalizationTable(std::string_view text);

// The table of the file `tableFile`; throws LocalizationTableError when it cannot be read or
// parsed.
LocalizationTable readLocalizationTable(const std::filesystem::path& tableFile);

// The entry for `key` in the default table of the language folder `tableFolder`; none when the
// folder has no readable table or the table has no such entry. Reads the file on every call.
std::optional<std::string> lookupLocalizedText(const std::filesystem::path& tableFolder,
                                               std::string_view key);

}  // namespace tessel::config
