#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/localization_table.h"
#include "config/tessel_localization.h"

namespace tessel::config::testing {

// The source folder of the translation tables: <code>.lproj/Localizable.strings for each
// language.
std::filesystem::path localizationSourceFolder();

// The parsed source table of `language`; throws LocalizationTableError when it does not parse.
LocalizationTable readSourceTable(TesselLanguage language);

// The text of a strings table holding `table`'s entries, escaped as the parser reads them.
std::string writeLocalizationTable(const LocalizationTable& table);

// What is wrong with the translations of `messages` in the source tables, one line per fault:
// a table that does not parse, a message without an entry, an English entry that is not its
// key, or an entry whose placeholders differ from its key's. Empty when all is well. A
// subsystem passes its own messages list.
std::vector<std::string> translationFaults(std::span<const std::string_view> messages);

}  // namespace tessel::config::testing
