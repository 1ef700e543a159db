#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "coding-agents/profile_configuration.h"

namespace tessel::config {

// The keys of kestrel.env that the app reads or writes.
inline constexpr std::string_view kKestrelHostKey = "KESTREL_HOST";
inline constexpr std::string_view kKestrelPortKey = "KESTREL_PORT";
inline constexpr std::string_view kKestrelServerURLKey = "KESTREL_SERVER_URL";
inline constexpr std::string_view kKestrelAuthTokenKey = "KESTREL_AUTH_TOKEN";
inline constexpr std::string_view kKestrelOAuthPasswordKey = "KESTREL_OAUTH_PASSWORD";
inline constexpr std::string_view kKestrelLogLevelKey = "KESTREL_LOG_LEVEL";
inline constexpr std::string_view kKestrelMCPAppsModeKey = "KESTREL_MCP_APPS_MODE";
inline constexpr std::string_view kKestrelBrowserEnabledKey = "KESTREL_BROWSER_ENABLED";
inline constexpr std::string_view kKestrelBrowserExecutablePathKey =
    "KESTREL_BROWSER_EXECUTABLE_PATH";
inline constexpr std::string_view kKestrelBrowserCDPURLKey = "KESTREL_BROWSER_CDP_URL";
inline constexpr std::string_view kKestrelBrowserReuseExistingCDPKey =
    "KESTREL_BROWSER_REUSE_EXISTING_CDP";
inline constexpr std::string_view kKestrelACPEnabledKey = "KESTREL_ACP_ENABLED";
inline constexpr std::string_view kKestrelACPProfilesJSONKey = "KESTREL_ACP_PROFILES_JSON";
inline constexpr std::string_view kKestrelACPDefaultProfileKey = "KESTREL_ACP_DEFAULT_PROFILE";
// Older keys, still read as fallbacks and removed on every write.
inline constexpr std::string_view kKestrelMCPAppsEnabledKey = "KESTREL_MCP_APPS_ENABLED";
inline constexpr std::string_view kKestrelACPAllowedRootsKey = "KESTREL_ACP_ALLOWED_ROOTS";
inline constexpr std::string_view kKestrelACPAgentKey = "KESTREL_ACP_AGENT";
inline constexpr std::string_view kKestrelACPCommandKey = "KESTREL_ACP_COMMAND";
inline constexpr std::string_view kKestrelACPArgsJSONKey = "KESTREL_ACP_ARGS_JSON";
inline constexpr std::string_view kKestrelACPEnvFromEnvJSONKey = "KESTREL_ACP_ENV_FROM_ENV_JSON";
inline constexpr std::string_view kKestrelOrrinEndpointKey = "KESTREL_ORRIN_ENDPOINT";
inline constexpr std::string_view kKestrelOrrinTokenKey = "KESTREL_ORRIN_TOKEN";

// How the Core offers MCP apps; listed in this order.
enum class MCPAppsMode { full, compact, off };

// The mode whose text form is exactly `text` ("full", "compact", "off"); none otherwise.
std::optional<MCPAppsMode> mcpAppsModeFromRawValue(std::string_view text);

// The text form of `mode`: its case name.
std::string_view rawValue(MCPAppsMode mode);

// The app's reading of the Core's configuration file kestrel.env. Read fresh whenever needed and
// never written back as a whole: changes go through ManagedEnvironment::dataByUpdating.
struct ServiceConfiguration {
  std::string host;
  int port = 0;
  std::optional<std::string> publicURL;
  std::string authToken;
  std::string oauthPassword;
  std::string logLevel;
  MCPAppsMode mcpAppsMode = MCPAppsMode::full;
  bool browserEnabled = false;
  std::string browserCDPURL;
  bool browserReuseExistingCDP = false;
  bool acpEnabled = false;
  std::vector<coding_agents::ACPProfileConfiguration> acpProfiles;
  std::string acpDefaultProfile;

  bool operator==(const ServiceConfiguration&) const = default;

  // The configuration in `file`, read without owner or mode checks; none when the item is not a
  // regular file (a named pipe gives none at once), cannot be read, or fromText gives none.
  static std::optional<ServiceConfiguration> load(const std::filesystem::path& file);

  // The configuration that the bytes of a kestrel.env hold; none for invalid UTF-8, a port that
  // is not an integer from 1 to 65535, an unknown MCP apps mode, an undecodable profile list, an
  // older agent kind that is no preset, or a default profile that names no profile.
  static std::optional<ServiceConfiguration> fromText(std::string_view bytes);

  // The host that local probes of the Core use: loopback for a wildcard or empty host.
  std::string healthHost() const;

  // `text` trimmed of blanks and line breaks and lower-cased, "warning" as "warn", "" as "info";
  // any other level unchanged.
  static std::string normalizedLogLevel(std::string_view text);

  // The port of a KESTREL_PORT value: an optional sign and decimal digits, nothing else, from 1 to
  // 65535; the digits are bounded as they are read so that a long number cannot overflow.
  static std::optional<int> parsePort(std::string_view text);

  // "1", "true", "yes", "on" → true and "0", "false", "no", "off" → false, after trimming and in
  // any case; none and any other text give `defaultValue`.
  static bool parseBool(std::optional<std::string_view> text, bool defaultValue);

  // The ten keys the app may set, in their fixed order.
  static const std::vector<std::string>& editableKeys();

  // The eight older keys the app removes on every write.
  static const std::set<std::string>& removableLegacyKeys();
};

// What tests print for a configuration: every field, the access key and password masked.
void PrintTo(const ServiceConfiguration& configuration, std::ostream* out);

}  // namespace tessel::config
