#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "coding-agents/records/profile_configuration.h"
#include "config/service/environment_keys.h"

namespace tessel::config {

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
  // regular file (a named pipe gives none at once), is a link, holds more than
  // kMaximumConfigurationFileSize bytes, cannot be read, or fromText gives none.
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
