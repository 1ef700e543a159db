/*
 * Writes profile lists as JSON text and reads them back strictly. Encoding builds one object per
 * profile, checks the texts for UTF-8 and only then serialises. Decoding parses the whole text,
 * then takes each field through small helpers that check its presence and type and fail through
 * `refuse`; decodeProfiles adds the index of the faulty profile. One bad record ends the decoding,
 * so no partial list is returned.
 */
#include "coding-agents/records/profile_configuration.h"

#include "base/text.h"
#include "coding-agents/records/messages.h"
#include "config/l10n.h"
#include "config/validation_error.h"

namespace tessel::coding_agents {
namespace {

using base::Json;

// Being noreturn, it lets callers use the checked value right after the test without another
// branch.
[[noreturn]] void refuse(std::string_view key, std::string_view problem) {
  throw ProfileDecodingError("\"" + std::string(key) + "\" " + std::string(problem));
}

// The result points into `object`, so it must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A null member counts as present and fails the caller's type check instead: a null "id" is
// reported as not a text, not as missing.
const Json& required(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) refuse(key, "is missing");
  return *value;
}

std::string requiredText(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_string()) refuse(key, "is not a text");
  return value.get<std::string>();
}

ACPAgentPreset requiredKind(const Json& object) {
  std::string text = requiredText(object, "kind");
  auto preset = presetFromRawValue(text);
  if (!preset) refuse("kind", "names no preset: \"" + text + "\"");
  return *preset;
}

std::vector<std::string> requiredTexts(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  // An empty array passes and gives no texts; a single text in place of the array is refused.
  if (!value.is_array()) refuse(key, "is not an array");
  std::vector<std::string> texts;
  for (const Json& item : value) {
    if (!item.is_string()) refuse(key, "holds a value that is not a text");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

bool requiredBool(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_boolean()) refuse(key, "is not a boolean");
  return value.get<bool>();
}

// Absent and null both read as no value.
const Json* optionalMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && !value->is_null() ? value : nullptr;
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) refuse(key, "is not a text");
  return value->get<std::string>();
}

std::optional<std::map<std::string, std::string>> optionalTextMap(const Json& object,
                                                                  std::string_view key) {
  const Json* value = optionalMember(object, key);
  // No value and an empty object stay distinct: the first gives nullopt, the second an empty map,
  // which profileJson writes again as an empty object.
  if (!value) return std::nullopt;
  if (!value->is_object()) refuse(key, "is not an object");
  std::map<std::string, std::string> texts;
  for (const auto& [name, item] : value->items()) {
    if (!item.is_string()) refuse(key, "holds a value that is not a text: \"" + name + "\"");
    texts.emplace(name, item.get<std::string>());
  }
  return texts;
}

// True when every text in `value`, object keys included, is valid UTF-8.
bool holdsOnlyUtf8(const Json& value) {
  if (value.is_string()) return base::isValidUtf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // Keys need the check too, because the variable names of "env_from_env" are stored as keys.
      if (!base::isValidUtf8(key) || !holdsOnlyUtf8(item)) return false;
    }
  }
  if (value.is_array()) {
    for (const Json& item : value) {
      if (!holdsOnlyUtf8(item)) return false;
    }
  }
  return true;
}

[[noreturn]] void refuseToEncode() {
  throw config::ValidationError(config::L10n::text(kUnableToEncodeProfiles));
}

}  // namespace

Json profileJson(const ACPProfileConfiguration& profile) {
  Json object = Json::object();
  object["id"] = profile.id;
  if (profile.displayName) object["display_name"] = *profile.displayName;
  object["kind"] = std::string(rawValue(profile.kind));
  object["command"] = profile.command;
  // Set even without arguments, because reading requires "args" to be present as an array.
  object["args"] = Json::array();
  for (const std::string& argument : profile.args) object["args"].push_back(argument);
  if (profile.envFromEnv) {
    Json environment = Json::object();
    for (const auto& [name, value] : *profile.envFromEnv) environment[name] = value;
    object["env_from_env"] = std::move(environment);
  }
  object["enabled"] = profile.enabled;
  return object;
}

ACPProfileConfiguration profileFromJson(const Json& object) {
  if (!object.is_object()) throw ProfileDecodingError("not an object");
  // Braced initialisers are evaluated in order, so the first faulty field listed here is the one
  // reported: an object lacking both "id" and "kind" fails on "id".
  return {
      .id = requiredText(object, "id"),
      .displayName = optionalText(object, "display_name"),
      .kind = requiredKind(object),
      .command = requiredText(object, "command"),
      .args = requiredTexts(object, "args"),
      .envFromEnv = optionalTextMap(object, "env_from_env"),
      .enabled = requiredBool(object, "enabled"),
  };
}

namespace ACPDesktopConfiguration {

std::string encodeProfiles(const std::vector<ACPProfileConfiguration>& profiles) {
  Json list = Json::array();
  for (const ACPProfileConfiguration& profile : profiles) list.push_back(profileJson(profile));
  // The writer would refuse invalid UTF-8 with its own error; the user is owed this message.
  if (!holdsOnlyUtf8(list)) refuseToEncode();
  std::string text = base::writeJson(list);
  // Checks the finished text as well, so whatever is returned is valid UTF-8.
  if (!base::isValidUtf8(text)) refuseToEncode();
  return text;
}

std::vector<ACPProfileConfiguration> decodeProfiles(const std::optional<std::string>& text) {
  // Blank text is not JSON and would fail in the parser, so it is answered first; "[]" gives the
  // same empty list.
  if (!text || base::trimBlanksAndLineBreaks(*text).empty()) return {};
  Json list;
  try {
    list = base::parseJson(*text);
  } catch (const base::JsonError& error) {
    // Parser errors are rethrown as ProfileDecodingError, so callers meet one type for bad syntax
    // and bad records alike.
    throw ProfileDecodingError(std::string("Coding Agent profiles are not JSON: ") +
                               error.what());
  }
  if (!list.is_array()) throw ProfileDecodingError("Coding Agent profiles are not a JSON array");
  std::vector<ACPProfileConfiguration> profiles;
  for (std::size_t index = 0; index < list.size(); ++index) {
    try {
      profiles.push_back(profileFromJson(list[index]));
    } catch (const ProfileDecodingError& error) {
      // Adds the position, counted from zero: a second record without "command" gives 'Coding
      // Agent profile at index 1: "command" is missing'.
      throw ProfileDecodingError("Coding Agent profile at index " + std::to_string(index) +
                                 ": " + error.what());
    }
  }
  return profiles;
}

}  // namespace ACPDesktopConfiguration
}  // namespace tessel::coding_agents
