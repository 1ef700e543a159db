/*
 * Turns the text of a kestrel.env into a ServiceConfiguration, or into nothing. The bytes become a
 * map of keys and values through ManagedEnvironment::parseValues, and fromText then looks up,
 * defaults and normalizes each field from that map; load only puts a file read in front. A port,
 * MCP apps mode or profile list that cannot be used makes the whole result none, while booleans
 * and log levels fall back or pass through. The two key lists near the end tell the rewriting side
 * which keys it may set and which it drops.
 */
#include "config/service/service_configuration.h"

#include <exception>
#include <map>
#include <ostream>

#include "base/json.h"
#include "base/text.h"
#include "coding-agents/records/acp_agent_preset.h"
#include "config/service/core_port.h"
#include "config/service/loopback_url.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"

namespace tessel::config {
namespace {

using coding_agents::ACPProfileConfiguration;
using Values = std::map<std::string, std::string>;

constexpr std::string_view kDefaultLegacyAgent = "codex";

// The view points into the map's own string, so it holds only while `values` lives unchanged;
// fromText copies what it keeps. An absent key gives none but `KEY=` gives "", and callers rely on
// the difference: a missing port takes the default, an empty one is refused by parsePort.
std::optional<std::string_view> valueOf(const Values& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool isBlankText(std::string_view text) { return base::trimBlanksAndLineBreaks(text).empty(); }

// A non-blank mode key decides alone: " Compact " gives compact, and an unknown word gives none
// without a look at the older boolean. Only an absent or blank mode key falls through to that
// boolean.
std::optional<MCPAppsMode> parseMCPAppsMode(const Values& values) {
  std::optional<std::string_view> mode = valueOf(values, kKestrelMCPAppsModeKey);
  if (mode && !isBlankText(*mode)) {
    return mcpAppsModeFromRawValue(base::asciiLowercased(base::trimBlanksAndLineBreaks(*mode)));
  }
  // With neither key present, or with a word that parseBool does not know, the default of true
  // gives full.
  bool enabled = ServiceConfiguration::parseBool(valueOf(values, kKestrelMCPAppsEnabledKey), true);
  return enabled ? MCPAppsMode::full : MCPAppsMode::off;
}

// KESTREL_ACP_ARGS_JSON: a JSON array of strings; anything else gives the empty list.
std::vector<std::string> legacyArguments(std::optional<std::string_view> text) {
  if (!text) return {};
  try {
    base::Json json = base::parseJson(*text);
    if (!json.is_array()) return {};
    std::vector<std::string> arguments;
    for (const base::Json& element : json) {
      // One element of another type discards the arguments collected so far: ["--flag", 1] gives
      // the empty list, not ["--flag"].
      if (!element.is_string()) return {};
      arguments.push_back(element.get<std::string>());
    }
    return arguments;
  } catch (const base::JsonError&) {
    return {};
  }
}

// KESTREL_ACP_ENV_FROM_ENV_JSON: a JSON object of string values; anything else, or an empty
// object, gives none.
std::optional<std::map<std::string, std::string>> legacyEnvironment(
    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  try {
    base::Json json = base::parseJson(*text);
    if (!json.is_object()) return std::nullopt;
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : json.items()) {
      if (!value.is_string()) return std::nullopt;
      environment[name] = value.get<std::string>();
    }
    if (environment.empty()) return std::nullopt;
    return environment;
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
}

// The one profile that the single-agent keys of older files describe.
std::optional<ACPProfileConfiguration> legacyProfile(const Values& values) {
  // The default agent stands in only for an absent key. A blank value is trimmed to "" and looked
  // up as it is, and " Codex " is looked up as "codex".
  std::string kindText = base::asciiLowercased(base::trimBlanksAndLineBreaks(
      valueOf(values, kKestrelACPAgentKey).value_or(kDefaultLegacyAgent)));
  std::optional<coding_agents::ACPAgentPreset> kind = coding_agents::presetFromRawValue(kindText);
  if (!kind) return std::nullopt;
  ACPProfileConfiguration profile;
  // The kind's text form doubles as the id, and readProfiles then names this id as the default
  // profile.
  profile.id = std::string(coding_agents::rawValue(*kind));
  profile.kind = *kind;
  profile.command = std::string(valueOf(values, kKestrelACPCommandKey).value_or(""));
  profile.args = legacyArguments(valueOf(values, kKestrelACPArgsJSONKey));
  profile.envFromEnv = legacyEnvironment(valueOf(values, kKestrelACPEnvFromEnvJSONKey));
  profile.enabled = true;
  return profile;
}

// The profile list and its default; false when either is invalid.
bool readProfiles(const Values& values, ServiceConfiguration& configuration) {
  std::optional<std::string> profilesText;
  // An absent key stays none instead of becoming "", so decodeProfiles can tell the two apart.
  if (auto text = valueOf(values, kKestrelACPProfilesJSONKey)) profilesText = std::string(*text);
  try {
    configuration.acpProfiles =
        coding_agents::ACPDesktopConfiguration::decodeProfiles(profilesText);
  } catch (const std::exception&) {
    return false;
  }

  // A reference to the configuration's own list, not a copy: the push_back below changes what it
  // shows, which is why that branch returns straight away.
  const std::vector<ACPProfileConfiguration>& profiles = configuration.acpProfiles;
  // A list that decodes to nothing leads here just as a missing key does. In this branch
  // KESTREL_ACP_DEFAULT_PROFILE is not consulted.
  if (profiles.empty()) {
    std::optional<ACPProfileConfiguration> profile = legacyProfile(values);
    if (!profile) return false;
    // The id has to be copied before the next line moves the profile away.
    configuration.acpDefaultProfile = profile->id;
    configuration.acpProfiles.push_back(std::move(*profile));
    return true;
  }

  std::string defaultProfile =
      base::trimBlanksAndLineBreaks(valueOf(values, kKestrelACPDefaultProfileKey).value_or(""));
  // Without a named default the first enabled profile is taken, or the first one if none is
  // enabled: a (off), b (on) gives b, while a (off), b (off) gives a.
  if (defaultProfile.empty()) {
    defaultProfile = profiles.front().id;
    for (const ACPProfileConfiguration& profile : profiles) {
      if (profile.enabled) {
        defaultProfile = profile.id;
        break;
      }
    }
  }
  // Ids are compared exactly, case included, and a named default may be a disabled profile. A
  // default chosen above is found here too, so only a name from the file can fail.
  for (const ACPProfileConfiguration& profile : profiles) {
    if (profile.id == defaultProfile) {
      configuration.acpDefaultProfile = std::move(defaultProfile);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<MCPAppsMode> mcpAppsModeFromRawValue(std::string_view text) {
  // Searching through rawValue keeps both directions in step, but a new mode must be added to this
  // list as well as to the switch. The match is exact, so parseMCPAppsMode trims and lower-cases
  // first.
  for (MCPAppsMode mode : {MCPAppsMode::full, MCPAppsMode::compact, MCPAppsMode::off}) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

std::string_view rawValue(MCPAppsMode mode) {
  switch (mode) {
    case MCPAppsMode::full:
      return "full";
    case MCPAppsMode::compact:
      return "compact";
    case MCPAppsMode::off:
      return "off";
  }
  // Reached only by a value outside the enumerators.
  return "full";
}

std::optional<ServiceConfiguration> ServiceConfiguration::load(const std::filesystem::path& file) {
  std::optional<std::string> bytes = readRegularFile(file);
  if (!bytes) return std::nullopt;
  return fromText(*bytes);
}

std::optional<ServiceConfiguration> ServiceConfiguration::fromText(std::string_view bytes) {
  // The whole text is checked before parsing, so one bad byte in a comment line also gives none.
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  Values values = ManagedEnvironment::parseValues(bytes);

  ServiceConfiguration configuration;
  configuration.host = std::string(valueOf(values, kKestrelHostKey).value_or(kLoopbackHost));
  // The default holds only while the key is absent. A value that parsePort refuses replaces it
  // with none, so `KESTREL_PORT=0` fails the load instead of quietly using the default port.
  std::optional<int> port = kDefaultCorePort;
  if (auto text = valueOf(values, kKestrelPortKey)) port = parsePort(*text);
  if (!port) return std::nullopt;
  configuration.port = *port;
  // An empty value counts as not set, so publicURL is either none or non-empty text.
  if (auto url = valueOf(values, kKestrelServerURLKey); url && !url->empty()) {
    configuration.publicURL = std::string(*url);
  }
  configuration.authToken = std::string(valueOf(values, kKestrelAuthTokenKey).value_or(""));
  configuration.oauthPassword = std::string(valueOf(values, kKestrelOAuthPasswordKey).value_or(""));
  configuration.logLevel = normalizedLogLevel(valueOf(values, kKestrelLogLevelKey).value_or(""));
  std::optional<MCPAppsMode> mode = parseMCPAppsMode(values);
  if (!mode) return std::nullopt;
  configuration.mcpAppsMode = *mode;
  configuration.browserEnabled = parseBool(valueOf(values, kKestrelBrowserEnabledKey), false);
  configuration.browserCDPURL = std::string(valueOf(values, kKestrelBrowserCDPURLKey).value_or(""));
  configuration.browserReuseExistingCDP =
      parseBool(valueOf(values, kKestrelBrowserReuseExistingCDPKey), false);
  configuration.acpEnabled = parseBool(valueOf(values, kKestrelACPEnabledKey), false);
  if (!readProfiles(values, configuration)) return std::nullopt;
  return configuration;
}

std::string ServiceConfiguration::healthHost() const {
  // A wildcard is an address to listen on, not one to probe. The IPv6 forms get the IPv6 loopback,
  // written without brackets.
  if (host == "0.0.0.0" || host.empty()) return std::string(kLoopbackHost);
  if (host == "::" || host == "[::]") return "::1";
  return host;
}

std::string ServiceConfiguration::normalizedLogLevel(std::string_view text) {
  std::string level = base::asciiLowercased(base::trimBlanksAndLineBreaks(text));
  if (level == "warning") return "warn";
  if (level.empty()) return "info";
  return level;
}

bool ServiceConfiguration::parseBool(std::optional<std::string_view> text, bool defaultValue) {
  if (!text) return defaultValue;
  std::string word = base::asciiLowercased(base::trimBlanksAndLineBreaks(*text));
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return defaultValue;
}

const std::vector<std::string>& ServiceConfiguration::editableKeys() {
  // Built once on first use and kept for the whole run, so the returned reference stays valid. No
  // key may stand both here and in removableLegacyKeys: dataByUpdating refuses a key that is
  // updated and removed in one call.
  static const std::vector<std::string> keys = {
      std::string(kKestrelPortKey),
      std::string(kKestrelLogLevelKey),
      std::string(kKestrelMCPAppsModeKey),
      std::string(kKestrelBrowserEnabledKey),
      std::string(kKestrelBrowserExecutablePathKey),
      std::string(kKestrelBrowserCDPURLKey),
      std::string(kKestrelBrowserReuseExistingCDPKey),
      std::string(kKestrelACPEnabledKey),
      std::string(kKestrelACPProfilesJSONKey),
      std::string(kKestrelACPDefaultProfileKey),
  };
  return keys;
}

const std::set<std::string>& ServiceConfiguration::removableLegacyKeys() {
  // fromText still reads five of these: the MCP apps switch and the four single-agent keys. Their
  // values must be carried over before a rewrite drops them, which preservedLegacyValues in the
  // controller does. The allowed roots and the two Orrin keys are dropped without a replacement.
  static const std::set<std::string> keys = {
      std::string(kKestrelMCPAppsEnabledKey), std::string(kKestrelACPAllowedRootsKey),
      std::string(kKestrelACPAgentKey),       std::string(kKestrelACPCommandKey),
      std::string(kKestrelACPArgsJSONKey),    std::string(kKestrelACPEnvFromEnvJSONKey),
      std::string(kKestrelOrrinEndpointKey),  std::string(kKestrelOrrinTokenKey),
  };
  return keys;
}

void PrintTo(const ServiceConfiguration& configuration, std::ostream* out) {
  // Still shows whether a secret is set, since an empty one prints as "".
  auto masked = [](const std::string& secret) { return secret.empty() ? "\"\"" : "<masked>"; };
  *out << "{host: \"" << configuration.host << "\", port: " << configuration.port
       << ", publicURL: " << (configuration.publicURL ? *configuration.publicURL : "none")
       << ", authToken: " << masked(configuration.authToken)
       << ", oauthPassword: " << masked(configuration.oauthPassword) << ", logLevel: \""
       << configuration.logLevel << "\", mcpAppsMode: " << rawValue(configuration.mcpAppsMode)
       << ", browserEnabled: " << configuration.browserEnabled << ", browserCDPURL: \""
       << configuration.browserCDPURL
       << "\", browserReuseExistingCDP: " << configuration.browserReuseExistingCDP
       << ", acpEnabled: " << configuration.acpEnabled << ", acpProfiles: [";
  // Arguments appear as a count and envFromEnv does not appear, so two unequal configurations can
  // print alike.
  for (std::size_t i = 0; i < configuration.acpProfiles.size(); ++i) {
    const ACPProfileConfiguration& profile = configuration.acpProfiles[i];
    *out << (i > 0 ? ", " : "") << "{id: \"" << profile.id
         << "\", kind: " << coding_agents::rawValue(profile.kind) << ", command: \""
         << profile.command << "\", args: " << profile.args.size()
         << ", enabled: " << profile.enabled << "}";
  }
  *out << "], acpDefaultProfile: \"" << configuration.acpDefaultProfile << "\"}";
}

std::optional<int> ServiceConfiguration::parsePort(std::string_view text) {
  // The text is not trimmed, so " 80" is refused, while "+80" and "0080" both give 80.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches the empty text and a lone sign, which would otherwise skip the loop.
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so `value` never exceeds 655359 (65535 * 10 + 9) however long the
    // text is.
    if (value > 65535) return std::nullopt;
  }
  // Zero can be refused only after the loop, because leading zeros pass through it.
  if (negative || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace tessel::config
