/*
 * Translates a text by choosing one language folder of the bundle and reading its table. The user
 * default wins when the bundle has its folder; otherwise the preferred languages decide. A lookup
 * consults a single table, and an absent context, bundle or entry leads back to the English key.
 */
#include "config/l10n.h"

#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "config/localization_table.h"
#include "config/runtime_context.h"

namespace tessel::config::L10n {
namespace {

// The language codes of the table folders ("<code>.lproj") in `resources`.
std::vector<std::string> tableLanguages(const std::filesystem::path& resources) {
  std::vector<std::string> codes;
  std::error_code error;
  for (std::filesystem::directory_iterator it(resources, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    // Kept apart from `error`, which ends the loop: an entry whose type cannot be read is skipped
    // alone.
    std::error_code typeError;
    if (entry.extension() == ".lproj" && it->is_directory(typeError)) {
      codes.push_back(entry.stem().string());
    }
  }
  return codes;
}

// Two passes, so an exact match wins whatever order the folders were listed in. Returns the
// folder's own spelling, which a case-sensitive file system needs to find it.
std::optional<std::string> matchingTableLanguage(const std::vector<std::string>& available,
                                                 const std::string& wanted) {
  for (const std::string& code : available) {
    if (code == wanted) return code;
  }
  for (const std::string& code : available) {
    if (base::asciiLowercased(code) == base::asciiLowercased(wanted)) return code;
  }
  return std::nullopt;
}

// The language the system chooses for the app: the first preferred language the bundle has a
// table for, a regional variant falling back to its base ("pt-BR" to "pt"); English otherwise.
std::string systemChosenLanguage(const RuntimeContext& context,
                                 const std::filesystem::path& resources) {
  std::vector<std::string> available = tableLanguages(resources);
  std::vector<std::string> preferred;
  if (context.languages) preferred = context.languages->preferredLanguages();
  for (std::string wanted : preferred) {
    // Drops one part per round: "zh-Hans-CN" is tried whole, then as "zh-Hans", then as "zh",
    // before the next preferred language gets its turn.
    while (!wanted.empty()) {
      if (auto code = matchingTableLanguage(available, wanted)) return *code;
      std::size_t dash = wanted.rfind('-');
      wanted = dash == std::string::npos ? std::string() : wanted.substr(0, dash);
    }
  }
  // Gives "en" even when no such folder exists; the table lookup then finds nothing and text()
  // returns the key.
  return matchingTableLanguage(available, "en").value_or("en");
}

std::optional<std::string> selectedUserInterfaceLanguage(const RuntimeContext& context) {
  if (!context.defaults) return std::nullopt;
  std::optional<std::string> value;
  try {
    value = context.defaults->stringValue(kUserInterfaceLanguageKey);
  } catch (const std::exception&) {
    // Unreadable defaults select nothing; a lookup never fails.
  }
  // The value becomes part of a folder name, so just these two exact spellings pass. An absent
  // default equals neither.
  if (value == "zh-Hans" || value == "en") return value;
  return std::nullopt;
}

std::optional<std::string> lookUp(std::string_view key) {
  auto context = currentRuntimeContext();
  if (!context || !context->bundle) return std::nullopt;
  auto resources = context->bundle->resourcesPath();
  if (!resources) return std::nullopt;
  if (auto selected = selectedUserInterfaceLanguage(*context)) {
    std::filesystem::path folder = *resources / (*selected + ".lproj");
    std::error_code error;
    // Returns even when this table lacks the key, so a selected language falls back to English and
    // not to a preferred language.
    if (std::filesystem::is_directory(folder, error)) return lookupLocalizedText(folder, key);
  }
  std::string language = systemChosenLanguage(*context, *resources);
  return lookupLocalizedText(*resources / (language + ".lproj"), key);
}

}  // namespace

std::string text(std::string_view key) { return lookUp(key).value_or(std::string(key)); }

}  // namespace tessel::config::L10n
