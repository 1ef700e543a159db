/*
 * Turns the configuration's coding-agent values into checked settings, applies edits and produces
 * the values to store again. The constructor parses the profile list, adds missing built-in
 * profiles and then settles the default, in that order. Profiles stay JSON objects throughout, so
 * members unknown here survive an edit and reach environmentValues(). The queries find a profile
 * by id through profileWithId and fall back to empty results, while invalid edits throw through
 * refuse().
 */
#include "coding-agents/coding_agent_preferences.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"
#include "coding-agents/records/acp_agent_preset.h"
#include "config/service/environment_keys.h"

namespace tessel::coding_agents {
namespace {

using base::Json;
using Values = std::map<std::string, std::string>;

const std::string kCodex(rawValue(ACPAgentPreset::codex));
const std::string kClaude(rawValue(ACPAgentPreset::claude));

[[noreturn]] void refuse() {
  throw TesselCodingAgentPreferences::Failure(
      TesselCodingAgentPreferences::Error::invalidConfiguration);
}

std::optional<std::string> valueOf(const Values& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// One key with the prefix, whichever it is, marks the file as configured. That turns the
// constructor's defaults from on to off.
bool hasCodingAgentKeys(const Values& values) {
  return std::any_of(values.begin(), values.end(), [](const auto& entry) {
    return entry.first.starts_with(config::kKestrelACPKeyPrefix);
  });
}

// Lower-cased but not trimmed: " true" is off.
bool isSwitchOn(const std::string& text) {
  std::string word = base::asciiLowercased(text);
  return word == "true" || word == "1" || word == "yes" || word == "on";
}

bool isBuiltIn(std::string_view id) { return id == kCodex || id == kClaude; }

// The stored list, checked: an array of objects, each with a text "id" and a boolean "enabled",
// the ids pairwise different. An empty text is no list.
std::vector<Json> parseProfiles(const std::optional<std::string>& source) {
  if (!source || source->empty()) return {};
  Json list = base::parseJson(*source);
  if (!list.is_array()) refuse();
  std::set<std::string> ids;
  for (const Json& profile : list) {
    std::optional<std::string> id = base::stringMember(profile, "id");
    // boolMember gives an optional, so the test asks whether "enabled" is a boolean, not whether
    // it is true. The insertion reports false for an id already seen.
    if (!id || !base::boolMember(profile, "enabled") || !ids.insert(*id).second) refuse();
  }
  return std::vector<Json>(list.begin(), list.end());
}

// The profile the Core starts through the helper: `helper run <id>`.
Json managedProfile(const std::string& id, const std::string& helper, bool enabled) {
  return {{"id", id}, {"kind", id}, {"command", helper}, {"args", Json::array({"run", id})},
          {"enabled", enabled}};
}

// The pointer leads into `profiles`, so it must not be kept across a change to that vector.
const Json* profileWithId(const std::vector<Json>& profiles, std::string_view id) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Json& profile) {
    return base::stringMember(profile, "id") == id;
  });
  return it == profiles.end() ? nullptr : &*it;
}

std::string initialDefault(const Values& values, const std::vector<Json>& profiles) {
  // A stored default is returned unchecked; the constructor looks it up afterwards. Without one,
  // the first enabled profile in list order wins, built-in or not, and codex stands in when all
  // are off.
  if (auto stored = valueOf(values, config::kKestrelACPDefaultProfileKey)) return *stored;
  for (const Json& profile : profiles) {
    if (base::boolMember(profile, "enabled") == true) return *base::stringMember(profile, "id");
  }
  return kCodex;
}

bool lacksCommand(const Json& profile) {
  std::optional<std::string> command = base::stringMember(profile, "command");
  return !command || command->empty();
}

}  // namespace

const char* TesselCodingAgentPreferences::Failure::what() const noexcept {
  return "invalidConfiguration";
}

TesselCodingAgentPreferences::TesselCodingAgentPreferences(
    const Values& values, std::string helper, const std::optional<std::string>& legacyProfilesJSON)
    : helper_(std::move(helper)) {
  bool hasKeys = hasCodingAgentKeys(values);
  // Without coding-agent keys the switch is on. With them, a missing switch key reads as an empty
  // text and so as off.
  enabled_ = !hasKeys || isSwitchOn(valueOf(values, config::kKestrelACPEnabledKey).value_or(""));
  std::optional<std::string> source = valueOf(values, config::kKestrelACPProfilesJSONKey);
  // A list stored as an empty text still counts as present: the legacy profiles are not used, and
  // parsing gives an empty list.
  if (!source && hasKeys) source = legacyProfilesJSON;
  profiles_ = parseProfiles(source);
  for (const std::string& id : {kCodex, kClaude}) {
    // Added profiles go after the stored ones and are on only when the file has no coding-agent
    // keys, so an existing configuration does not gain an enabled agent.
    if (!profileWithId(profiles_, id)) profiles_.push_back(managedProfile(id, helper_, !hasKeys));
  }
  defaultProfile_ = initialDefault(values, profiles_);
  // Must follow the loop above: a default of "codex" or "claude" is valid even when the stored
  // list lacks that profile.
  if (!profileWithId(profiles_, defaultProfile_)) refuse();
}

bool TesselCodingAgentPreferences::isEnabled(std::string_view profileId) const {
  if (!enabled_) return false;
  const Json* profile = profileWithId(profiles_, profileId);
  return profile && base::boolMember(*profile, "enabled").value_or(false);
}

bool TesselCodingAgentPreferences::codexEnabled() const { return isEnabled(kCodex); }

bool TesselCodingAgentPreferences::claudeEnabled() const { return isEnabled(kClaude); }

void TesselCodingAgentPreferences::setEnabled(bool enabled, std::string_view profileId) {
  if (!isBuiltIn(profileId)) refuse();
  // The effective states, switch included, before anything changes.
  const std::map<std::string, bool> states = {{kCodex, codexEnabled()}, {kClaude, claudeEnabled()}};
  // Edits go to a copy that is swapped in at the end, so an exception on the way leaves this value
  // untouched.
  TesselCodingAgentPreferences changed = *this;
  for (Json& profile : changed.profiles_) {
    std::optional<std::string> id = base::stringMember(profile, "id");
    if (!id || !isBuiltIn(*id)) continue;
    bool isGiven = *id == profileId;
    // The effective state matters when the switch was off. With both profiles stored as enabled,
    // setEnabled(true, "codex") stores false for claude; otherwise turning the switch on below
    // would enable claude too.
    profile["enabled"] = isGiven ? enabled : states.at(*id);
    if (isGiven && enabled && lacksCommand(profile)) {
      profile["command"] = helper_;
      profile["args"] = Json::array({"run", *id});
    }
  }
  changed.followBuiltInProfiles();
  std::swap(*this, changed);
}

void TesselCodingAgentPreferences::setDefault(std::string_view profileId) {
  // isEnabled alone would also accept an enabled profile that is not built in. Such a default can
  // come from the configuration but cannot be set here.
  if (!isBuiltIn(profileId) || !isEnabled(profileId)) refuse();
  defaultProfile_ = std::string(profileId);
}

std::map<std::string, std::string> TesselCodingAgentPreferences::environmentValues() const {
  // The helper path is not among these values, so the constructor has to be given it again.
  return {
      {std::string(config::kKestrelACPEnabledKey), enabled_ ? "true" : "false"},
      {std::string(config::kKestrelACPProfilesJSONKey),
       base::writeJson(Json(profiles_))},
      {std::string(config::kKestrelACPDefaultProfileKey), defaultProfile_},
  };
}

void TesselCodingAgentPreferences::followBuiltInProfiles() {
  auto on = std::find_if(profiles_.begin(), profiles_.end(), [](const Json& profile) {
    std::optional<std::string> id = base::stringMember(profile, "id");
    return id && isBuiltIn(*id) && base::boolMember(profile, "enabled") == true;
  });
  // Set before the next line, because isEnabled reads the switch. An enabled profile that is not
  // built in does not keep the switch on.
  enabled_ = on != profiles_.end();
  // If claude is the default and is switched off while codex is on, the default moves to codex.
  // With the switch off the default stays as it was.
  if (enabled_ && !isEnabled(defaultProfile_)) defaultProfile_ = codexEnabled() ? kCodex : kClaude;
}

std::string TesselCodingAgentPreferences::command(std::string_view profileId) const {
  const Json* profile = profileWithId(profiles_, profileId);
  return profile ? base::stringMember(*profile, "command").value_or("") : "";
}

std::vector<std::string> TesselCodingAgentPreferences::arguments(std::string_view profileId) const {
  const Json* profile = profileWithId(profiles_, profileId);
  std::optional<Json> args = profile ? base::arrayMember(*profile, "args") : std::nullopt;
  if (!args) return {};
  std::vector<std::string> texts;
  for (const Json& arg : *args) {
    // Skipping just the odd argument would shift the ones after it, so the whole list is dropped.
    if (!arg.is_string()) return {};
    texts.push_back(arg.get<std::string>());
  }
  return texts;
}

bool TesselCodingAgentPreferences::usesExternalCommand(std::string_view profileId,
                                                       std::string_view helper) const {
  std::string configured = command(profileId);
  if (configured.empty()) return false;
  if (configured != helper) return true;
  // Missing or malformed arguments arrive as an empty list, which differs from the expected pair,
  // so such a profile counts as external even with the helper's command.
  return arguments(profileId) != std::vector<std::string>{"run", std::string(profileId)};
}

std::vector<std::string> TesselCodingAgentPreferences::mappedEnvironmentKeys(
    std::string_view profileId) const {
  const Json* profile = profileWithId(profiles_, profileId);
  std::optional<Json> map = profile ? base::objectMember(*profile, "env_from_env") : std::nullopt;
  if (!map) return {};
  std::vector<std::string> names;
  for (const auto& [name, value] : map->items()) {
    if (!value.is_string()) return {};
    names.push_back(name);
  }
  return names;
}

}  // namespace tessel::coding_agents
