/*
 * Reads strings tables with a strict parser that goes through the text once. A lookup loads the
 * file, checks that all of it is UTF-8, then parses entry by entry; the parser's methods share one
 * position and leave it just behind what they consumed. A departure from the grammar throws and
 * discards the whole table. Only the lookup swallows that error, so one bad entry costs the
 * translations of the entire table.
 */
#include "config/localization_table.h"

#include <fstream>
#include <sstream>

#include "base/text.h"

namespace tessel::config {
namespace {

// Holds a view, so the text must outlive the parser. Serves one parse() call, since the position
// is not rewound.
class TableParser {
 public:
  explicit TableParser(std::string_view text) : text_(text) {}

  LocalizationTable parse() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") position_ = 3;
    LocalizationTable table;
    // Blanks are skipped before each test of the position, so a comment after the last entry is
    // not taken for another key.
    for (skipSpaceAndComments(); position_ < text_.size(); skipSpaceAndComments()) {
      std::string key = quotedString();
      skipSpaceAndComments();
      expect('=');
      skipSpaceAndComments();
      std::string value = quotedString();
      skipSpaceAndComments();
      expect(';');
      // emplace leaves an existing entry alone and reports false. The key is copied, not moved,
      // because the message still needs it.
      if (!table.emplace(key, std::move(value)).second) fail("the key \"" + key + "\" is repeated");
    }
    return table;
  }

 private:
  // Counts the line feeds before the current position, so the line named is where reading stopped:
  // for an unclosed quote that is the end of the text, not the opening quote.
  [[noreturn]] void fail(const std::string& problem) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < position_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') ++line;
    }
    throw LocalizationTableError("strings table, line " + std::to_string(line) + ": " + problem);
  }

  bool startsWith(std::string_view prefix) const {
    return text_.substr(position_, prefix.size()) == prefix;
  }

  void skipSpaceAndComments() {
    while (position_ < text_.size()) {
      char c = text_[position_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++position_;
      } else if (startsWith("//")) {
        std::size_t end = text_.find('\n', position_);
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (startsWith("/*")) {
        std::size_t end = text_.find("*/", position_ + 2);
        if (end == std::string_view::npos) fail("a comment is not closed");
        position_ = end + 2;
      } else {
        return;
      }
    }
  }

  void expect(char wanted) {
    if (position_ >= text_.size() || text_[position_] != wanted) {
      fail(std::string("expected '") + wanted + "'");
    }
    ++position_;
  }

  std::string quotedString() {
    expect('"');
    std::string result;
    while (position_ < text_.size()) {
      char c = text_[position_++];
      if (c == '"') return result;
      if (c == '\n') fail("a line break inside quotes (write \\n)");
      if (c != '\\') {
        // Copying single bytes keeps longer UTF-8 characters whole, as none of their bytes can
        // equal a quote, a backslash or a line feed.
        result += c;
        continue;
      }
      // A backslash as the very last character is reported as an unclosed text.
      if (position_ >= text_.size()) break;
      char escaped = text_[position_++];
      switch (escaped) {
        case '"':
          result += '"';
          break;
        case '\\':
          result += '\\';
          break;
        case 'n':
          result += '\n';
          break;
        case 't':
          result += '\t';
          break;
        case 'r':
          result += '\r';
          break;
        default:
          fail(std::string("unknown escape \\") + escaped);
      }
    }
    fail("a quoted text is not closed");
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

LocalizationTable parseLocalizationTable(std::string_view text) {
  if (!base::isValidUtf8(text)) throw LocalizationTableError("strings table is not valid UTF-8");
  return TableParser(text).parse();
}

LocalizationTable readLocalizationTable(const std::filesystem::path& tableFile) {
  std::ifstream stream(tableFile, std::ios::binary);
  if (!stream) throw LocalizationTableError("cannot open " + tableFile.string());
  std::ostringstream content;
  // An empty file sets the fail bit of `content` alone and yields an empty table.
  content << stream.rdbuf();
  if (stream.bad()) throw LocalizationTableError("cannot read " + tableFile.string());
  try {
    return parseLocalizationTable(content.str());
  } catch (const LocalizationTableError& error) {
    // The parser knows only the line, so the path is put in front here.
    throw LocalizationTableError(tableFile.string() + ": " + error.what());
  }
}

std::optional<std::string> lookupLocalizedText(const std::filesystem::path& tableFolder,
                                               std::string_view key) {
  try {
    LocalizationTable table = readLocalizationTable(tableFolder / kLocalizationTableFileName);
    if (auto entry = table.find(key); entry != table.end()) return entry->second;
  } catch (const LocalizationTableError&) {
    // A damaged table shows English, as a missing entry does.
  }
  return std::nullopt;
}

}  // namespace tessel::config
