#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coding-agent-helper/registry_origin.h"

namespace tessel::coding_agent_helper {

// What the helper was asked to do.
struct HelperCommand {
  enum class Verb { status, prepare, run };
  Verb verb = Verb::status;
  // "codex" or "claude".
  std::string profile;
  // "--update" was given (prepare only).
  bool update = false;
  bool operator==(const HelperCommand&) const = default;
};

// The command of the words after the program name: "status" P, "prepare" P ["--update"] or
// "run" P, with P "codex" or "claude", all exact. Throws TesselCodingAgentFailure
// (invalid_input) for anything else.
HelperCommand parseHelperCommand(const std::vector<std::string>& words);

// The seams a test-only build of the helper takes from its leading words.
struct HelperTestSwitches {
  // "--test-home <folder>": the home folder instead of the user's.
  std::optional<std::filesystem::path> home;
  // "--test-registry <origin>": the registry instead of npm's public one.
  std::optional<RegistryOrigin> registry;
  bool operator==(const HelperTestSwitches&) const = default;
};

// Takes the leading test switches off `words`, each at most once. Throws
// TesselCodingAgentFailure (invalid_input) for a switch without its value, a relative home or an
// origin parseRegistryOrigin refuses.
HelperTestSwitches takeTestSwitches(std::vector<std::string>& words);

}  // namespace tessel::coding_agent_helper
