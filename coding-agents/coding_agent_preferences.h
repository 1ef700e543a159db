#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tessel::coding_agents {

// The editable coding-agent settings of the Core's configuration file: the master switch
// (KESTREL_ACP_ENABLED), the profiles (KESTREL_ACP_PROFILES_JSON) and the default profile
// (KESTREL_ACP_DEFAULT_PROFILE). The built-in profiles "codex" and "claude" always exist. A plain
// value: each caller edits its own copy, and a change that throws leaves it as it was.
class TesselCodingAgentPreferences {
 public:
  // The refusals of construction and of the changes; the case carries no text of its own.
  enum class Error { invalidConfiguration };

  // Thrown with an Error case.
  struct Failure : std::exception {
    explicit Failure(Error error) : error(error) {}
    const char* what() const noexcept override;
    Error error;
  };

  // The preferences a configuration holds. `values`: the file's KEY=VALUE pairs (empty when
  // there is no file); `helper`: the absolute path of the coding-agent helper executable (the
  // app's is config::AppPaths::codingAgentHelperExecutable()); `legacyProfilesJSON`: the
  // configuration reader's profiles, encoded, used when the file has coding-agent keys but no
  // profile list. Throws base::JsonError for a profile list that is not JSON, and Failure
  // (invalidConfiguration) for one that is not an array of objects with a text "id" and a
  // boolean "enabled", for a repeated id, or for a default that names no profile.
  TesselCodingAgentPreferences(const std::map<std::string, std::string>& values,
                               std::string helper,
                               const std::optional<std::string>& legacyProfilesJSON);

  // The profile objects in stored order, members this value does not read included; every one
  // has a text "id" and a boolean "enabled", and no two share an id.
  const std::vector<base::Json>& profiles() const { return profiles_; }
  // The master switch.
  bool enabled() const { return enabled_; }
  // The id of the default profile; names a profile of the list after construction.
  const std::string& defaultProfile() const { return defaultProfile_; }
  // The helper path the managed profiles run.
  const std::string& helper() const { return helper_; }

  // True when the switch is on and the first profile with id `profileId` has "enabled" true.
  bool isEnabled(std::string_view profileId) const;
  bool codexEnabled() const;
  bool claudeEnabled() const;

  // The "command" of the first profile with id `profileId` when it is a text, else "" (also
  // without such a profile).
  std::string command(std::string_view profileId) const;
  // Its "args" when they are a list of texts, else the empty list.
  std::vector<std::string> arguments(std::string_view profileId) const;
  // Whether the profile runs an adapter of its own instead of the helper `helper`: false
  // without a command; true for another command; for the helper's, false exactly when the
  // arguments are "run" and `profileId`.
  bool usesExternalCommand(std::string_view profileId, std::string_view helper) const;
  // The names of its "env_from_env" map when every value there is a text; else empty.
  std::vector<std::string> mappedEnvironmentKeys(std::string_view profileId) const;

  // Switches "codex" or "claude" on or off; the other built-in profile keeps its effective
  // state, and the master switch follows the built-in profiles. Enabling a profile without a
  // command gives it the helper's. Throws Failure for any other id.
  void setEnabled(bool enabled, std::string_view profileId);

  // Makes "codex" or "claude" the default; throws Failure for any other id or a profile that is
  // not enabled.
  void setDefault(std::string_view profileId);

  // The three configuration values: the switch as "true" or "false", the profiles as one compact
  // JSON array with sorted keys, and the default. Throws base::JsonError when a text of a
  // profile is not UTF-8.
  std::map<std::string, std::string> environmentValues() const;

  bool operator==(const TesselCodingAgentPreferences&) const = default;

 private:
  // Sets the switch from the built-in profiles and moves a default that is no longer enabled.
  void followBuiltInProfiles();

  std::vector<base::Json> profiles_;
  bool enabled_ = false;
  std::string defaultProfile_;
  std::string helper_;
};

}  // namespace tessel::coding_agents
