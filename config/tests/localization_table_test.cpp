/*
 * Tests the parser for translation tables, the lookup of one text in a table folder, and the
 * shipped tables themselves. The parser tests use tables written inline, while the others read the
 * localization source folder directly and need no runtime context. A malformed table throws, but a
 * missing folder or entry just gives no value, which lets a caller try something else.
 */
#include "config/localization_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/messages.h"
#include "config/testing/localization_fixtures.h"

namespace tessel::config {
namespace {

TEST(LocalizationTableTest, ReadsEntriesEscapesAndComments) {
  // The text begins with a UTF-8 byte order mark, which must not become part of the first entry.
  // Escapes are doubled for C++: the table itself holds Back\\slash, which parses to a single
  // backslash. Spaces around the equals sign and before the semicolon are optional, and the last
  // two entries share a line.
  LocalizationTable table = parseLocalizationTable(
      "\xEF\xBB\xBF/* Header\n comment */\n"
      "\"Plain\" = \"Einfach\";\n"
      "// a line comment\n"
      "\"Say \\\"hi\\\"\"=\"Sag \\\"hallo\\\"\" ;\n"
      "  \"Back\\\\slash\"  =  \"Zwei\\nZeilen\\tTab\";"
      "\"Unicode %@\" = \"ユニコード %@\";\n");
  LocalizationTable expected = {
      {"Plain", "Einfach"},
      {"Say \"hi\"", "Sag \"hallo\""},
      {"Back\\slash", "Zwei\nZeilen\tTab"},
      {"Unicode %@", "ユニコード %@"},
  };
  EXPECT_EQ(table, expected);
  EXPECT_TRUE(parseLocalizationTable("  // only a comment\n").empty());
}

TEST(LocalizationTableTest, RefusesMalformedTables) {
  // Each text is refused as a whole, even where a good entry comes first, as in the repeated key.
  // In the UTF-8 case, C3 opens a two-byte character but 28 can't continue one.
  const std::vector<std::string> malformed = {
      "\"a\" = \"b\"",      // no semicolon
      "\"a\" \"b\";",       // no equals sign
      "a = \"b\";",         // unquoted key
      "\"a\" = \"b;\n",     // quote not closed
      "\"a\" = \"b\\q\";",  // unknown escape
      "/* open comment \"a\" = \"b\";",
      "\"a\" = \"b\";\n\"a\" = \"c\";",  // repeated key
      "\"a\" = \"\xC3\x28\";",           // invalid UTF-8
      "\"a\" = \"line\nbreak\";",        // raw line break inside quotes
  };
  for (const std::string& text : malformed) {
    EXPECT_THROW(parseLocalizationTable(text), LocalizationTableError) << text;
  }
}

TEST(LocalizationTableTest, ErrorNamesTheLine) {
  try {
    parseLocalizationTable("\"a\" = \"b\";\n\n\"c\" = ;\n");
    FAIL() << "the table parsed";
  } catch (const LocalizationTableError& error) {
    EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
  }
}

// Each subsystem's messages header lists its messages; add the list here when a header is added.
struct MessageList {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // A function rather than a span, so the list is fetched when the test runs and not when the case
  // is built.
  std::span<const std::string_view> (*messages)();
};

class TranslationTablesTest : public ::testing::TestWithParam<MessageList> {};

TEST_P(TranslationTablesTest, EveryMessageHasEveryTranslationWithItsPlaceholders) {
  // Collects the faults of all messages first, so one failing run prints the full list.
  std::vector<std::string> faults = testing::translationFaults(GetParam().messages());
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const MessageList& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Messages, TranslationTablesTest,
                         ::testing::Values(MessageList{"config", &configMessages}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceTablesTest, EveryTableParses) {
  for (TesselLanguage language : allTesselLanguages()) {
    EXPECT_NO_THROW(testing::readSourceTable(language)) << rawValue(language);
  }
}

// Guards the check above against passing because it finds nothing. The message is in no table, so
// it counts once per language, English included: five languages give five faults.
TEST(SourceTablesTest, FaultsAreFoundForAMissingOrMismatchedEntry) {
  constexpr std::string_view kUntranslated = "A message nobody translated %@";
  std::vector<std::string_view> messages = {kUntranslated};
  EXPECT_EQ(testing::translationFaults(messages).size(), allTesselLanguages().size());
}

TEST(LookupLocalizedTextTest, MissingFolderOrEntryGivesNone) {
  std::filesystem::path folder = testing::localizationSourceFolder() / "ja.lproj";
  EXPECT_EQ(lookupLocalizedText(folder, "Unknown version"), "不明なバージョン");
  EXPECT_EQ(lookupLocalizedText(folder, "No such key"), std::nullopt);
  // A folder that doesn't exist gives no value, the same as a missing entry, and doesn't throw.
  EXPECT_EQ(lookupLocalizedText(folder / "missing.lproj", "Unknown version"), std::nullopt);
}

}  // namespace
}  // namespace tessel::config
