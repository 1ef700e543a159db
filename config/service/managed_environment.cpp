#include "config/service/managed_environment.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/text.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/service_configuration.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

constexpr std::string_view kExportPrefix = "export ";

bool isKeyStart(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

bool isKeyCharacter(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }

// The key pattern [A-Z_][A-Z0-9_]* over the whole text.
bool matchesKeyPattern(std::string_view key) {
  if (key.empty() || !isKeyStart(key.front())) return false;
  for (char c : key) {
    if (!isKeyCharacter(c)) return false;
  }
  return true;
}

// One line of an assignment: its key and the raw text right of the first '='.
struct Assignment {
  std::string key;
  std::string rawValue;
};

std::optional<Assignment> parseAssignment(std::string_view line) {
  std::string trimmed = base::trimBlanks(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  std::string_view rest = trimmed;
  std::string afterExport;
  if (rest.starts_with(kExportPrefix)) {
    afterExport = base::trimBlanks(rest.substr(kExportPrefix.size()));
    rest = afterExport;
  }
  std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string key = base::trimBlanks(rest.substr(0, equals));
  if (!matchesKeyPattern(key)) return std::nullopt;
  return Assignment{std::move(key), std::string(rest.substr(equals + 1))};
}

// A line of the text as the rewriter sees it: its content and the break that ended it (empty
// for the last line when the text does not end in a break).
struct Line {
  std::string content;
  std::string lineBreak;
};

// The length of the line break that starts at `offset`, 0 when none does. The breaks are the
// reader's, so the rewriter sees the same lines as parseValues.
std::size_t lineBreakLength(std::string_view text, std::size_t offset) {
  std::optional<base::DecodedCodePoint> decoded = base::decodeCodePoint(text, offset);
  if (!decoded || !base::isLineBreak(decoded->codePoint)) return 0;
  if (decoded->codePoint == U'\r' && offset + 1 < text.size() && text[offset + 1] == '\n') {
    return 2;
  }
  return decoded->length;
}

// Splits at every break, keeping empty lines; a text ending in a break ends in an empty line.
std::vector<Line> splitKeepingBreaks(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = lineBreakLength(text, offset);
    if (length == 0) {
      ++offset;
      continue;
    }
    lines.push_back({std::string(text.substr(start, offset - start)),
                     std::string(text.substr(offset, length))});
    offset += length;
    start = offset;
  }
  lines.push_back({std::string(text.substr(start)), ""});
  return lines;
}

std::string joinedKeys(const std::set<std::string>& keys) {
  std::string joined;
  for (const std::string& key : keys) {
    if (!joined.empty()) joined += ", ";
    joined += key;
  }
  return joined;
}

[[noreturn]] void refuse(std::string_view message) { throw ValidationError(L10n::text(message)); }

[[noreturn]] void refuseKeys(std::string_view message, const std::set<std::string>& keys) {
  throw ValidationError(formatMessage(L10n::text(message), {joinedKeys(keys)}));
}

void checkBounds(const std::map<std::string, std::string>& updates,
                 const std::set<std::string>& removingKeys) {
  const std::vector<std::string>& editable = ServiceConfiguration::editableKeys();
  const std::set<std::string>& legacy = ServiceConfiguration::removableLegacyKeys();
  auto isEditable = [&](const std::string& key) {
    return std::find(editable.begin(), editable.end(), key) != editable.end();
  };

  std::set<std::string> notModifiable;
  for (const auto& [key, value] : updates) {
    if (!isEditable(key)) notModifiable.insert(key);
  }
  if (!notModifiable.empty()) refuseKeys(kConfigurationKeysNotModifiable, notModifiable);

  std::set<std::string> notRemovable;
  for (const std::string& key : removingKeys) {
    if (!isEditable(key) && !legacy.contains(key)) notRemovable.insert(key);
  }
  if (!notRemovable.empty()) refuseKeys(kConfigurationKeysNotRemovable, notRemovable);

  for (const auto& [key, value] : updates) {
    if (removingKeys.contains(key)) refuse(kConfigurationKeyUpdatedAndRemoved);
  }
  for (const auto& [key, value] : updates) {
    if (ManagedEnvironment::breaksLine(value)) refuse(kConfigurationValueBreaksLine);
  }
}

std::string assignmentLine(const std::string& key, std::string_view value) {
  return key + "=" + shellQuotedValue(value);
}

}  // namespace

std::map<std::string, std::string> ManagedEnvironment::parseValues(std::string_view text) {
  std::map<std::string, std::string> values;
  for (const std::string& line : base::splitLines(text)) {
    std::optional<Assignment> assignment = parseAssignment(line);
    if (assignment) values[assignment->key] = decodeShellValue(assignment->rawValue);
  }
  return values;
}

std::optional<std::string> ManagedEnvironment::assignmentKey(std::string_view line) {
  std::optional<Assignment> assignment = parseAssignment(line);
  if (!assignment) return std::nullopt;
  return std::move(assignment->key);
}

std::string ManagedEnvironment::decodeShellValue(std::string_view raw) {
  enum class Quote { none, single, doubled };
  std::string value = base::trimBlanks(raw);
  std::string output;
  Quote quote = Quote::none;
  // Every character that means something here is ASCII, so walking bytes keeps multi-byte
  // characters whole: their bytes are copied in order whatever the state.
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quote == Quote::single) {
      if (c == '\'') {
        quote = Quote::none;
      } else {
        output += c;
      }
      continue;
    }
    if (c == '\\') {
      // A final backslash has nothing to escape and stays.
      if (i + 1 < value.size()) ++i;
      output += value[i];
    } else if (quote == Quote::doubled && c == '"') {
      quote = Quote::none;
    } else if (quote == Quote::none && c == '\'') {
      quote = Quote::single;
    } else if (quote == Quote::none && c == '"') {
      quote = Quote::doubled;
    } else {
      output += c;
    }
  }
  return output;
}

std::string ManagedEnvironment::dataByUpdating(const std::map<std::string, std::string>& updates,
                                               const std::set<std::string>& removingKeys) const {
  checkBounds(updates, removingKeys);

  std::map<std::string, std::string> pending = updates;
  std::vector<Line> output;
  for (Line& line : splitKeepingBreaks(text_)) {
    std::optional<std::string> key = assignmentKey(line.content);
    if (key && removingKeys.contains(*key)) continue;
    if (key && updates.contains(*key)) {
      auto update = pending.find(*key);
      // A later assignment of a key already replaced would override the new value.
      if (update == pending.end()) continue;
      line.content = assignmentLine(*key, update->second);
      pending.erase(update);
    }
    output.push_back(std::move(line));
  }
  for (const auto& [key, value] : pending) output.push_back({assignmentLine(key, value), "\n"});

  while (!output.empty() && output.back().content.empty()) output.pop_back();
  std::string data;
  for (const Line& line : output) {
    data += line.content;
    // The text's last line may have had no break; every line written now ends in one.
    data += line.lineBreak.empty() ? "\n" : line.lineBreak;
  }
  if (!base::isValidUtf8(data)) refuse(kUnableToEncodeKestrelConfiguration);
  return data;
}

std::string shellQuotedValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

bool ManagedEnvironment::breaksLine(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) return true;
  bool found = false;
  base::forEachCodePoint(value, [&](char32_t codePoint) {
    if (base::isLineBreak(codePoint)) found = true;
  });
  return found;
}

}  // namespace tessel::config
