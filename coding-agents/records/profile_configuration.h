#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "coding-agents/records/acp_agent_preset.h"

namespace tessel::coding_agents {

// How the Core starts one ACP adapter. Stored as one object of the JSON array in
// KESTREL_ACP_PROFILES_JSON with the keys "id", "display_name", "kind", "command", "args",
// "env_from_env" and "enabled".
struct ACPProfileConfiguration {
  std::string id;
  // The name shown for the profile; absent is never written (not even as null).
  std::optional<std::string> displayName;
  // Stored as its raw value.
  ACPAgentPreset kind = ACPAgentPreset::codex;
  // The program the Core starts.
  std::string command;
  // Its arguments, in order.
  std::vector<std::string> args;
  // Environment variables passed on to the adapter; absent is never written.
  std::optional<std::map<std::string, std::string>> envFromEnv;
  bool enabled = false;

  bool operator==(const ACPProfileConfiguration&) const = default;
};

// A stored profile list that is not a JSON array of valid profile records; what() says where
// and why.
struct ProfileDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON object of one profile: every required key, and "display_name" and "env_from_env"
// only when they hold a value.
base::Json profileJson(const ACPProfileConfiguration& profile);

// The profile held by a JSON object. Requires "id", "command" (texts), "kind" (a preset's raw
// value), "args" (array of texts) and "enabled" (boolean); "display_name" may be absent, null
// or a text, "env_from_env" absent, null or an object of texts; other members are ignored.
// Throws ProfileDecodingError otherwise.
ACPProfileConfiguration profileFromJson(const base::Json& object);

// The codec of the stored profile list, shared by the app, the helper and the Core.
namespace ACPDesktopConfiguration {

// The list as one compact JSON array with sorted keys, "/" written "\/" and U+0085, U+2028,
// U+2029 escaped, so the text fits on one KEY=VALUE line; byte-identical for equal lists.
// Throws config::ValidationError "Unable to encode Coding Agent profiles." (localised) when a
// text of a profile is not valid UTF-8.
std::string encodeProfiles(const std::vector<ACPProfileConfiguration>& profiles);

// The profiles of a stored text: none, or a text that is empty after trimming blanks and line
// breaks, gives the empty list; otherwise the whole text must be a JSON array of profile
// records (see profileFromJson). Any fault fails the whole list with ProfileDecodingError.
std::vector<ACPProfileConfiguration> decodeProfiles(const std::optional<std::string>& text);

}  // namespace ACPDesktopConfiguration
}  // namespace tessel::coding_agents
