#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coding-agents/records/acp_agent_preset.h"

namespace tessel::coding_agents {

// What resolving a preset's adapter found: a command line that can be started, or, when
// `available` is false, empty command and arguments and a detail saying what is missing.
struct ACPAdapterResolution {
  // An adapter was found.
  bool available = false;
  // Absolute path of the program to start; empty when not available.
  std::string command;
  // The program's arguments, in order; empty when not available.
  std::vector<std::string> arguments;
  // One localised line for display: what was found, or what is missing.
  std::string detail;

  bool operator==(const ACPAdapterResolution&) const = default;
};

// Turns a preset plus a profile's configured command into a concrete adapter to start. It reads
// the file system, holds no state, may run on any thread and never fails: whatever it cannot
// read counts as not found.
class AdapterResolver {
 public:
  virtual ~AdapterResolver();

  // The adapter for `preset`: the configured absolute command when usable, else (for presets
  // other than custom) one detected from `home` and the PATH of `environment`, else the
  // not-available resolution of unavailableResolution(preset).
  virtual ACPAdapterResolution resolveAdapter(
      ACPAgentPreset preset, const std::string& configuredCommand,
      const std::vector<std::string>& configuredArguments, const std::filesystem::path& home,
      const std::map<std::string, std::string>& environment) const = 0;
};

// The answer when nothing usable was found for `preset`: not available, and the detail
// "Not configured · %@" for custom or "Not installed · %@" for the others, filled with
// missingAdapterMessage(preset); localised at the time of the call.
ACPAdapterResolution unavailableResolution(ACPAgentPreset preset);

}  // namespace tessel::coding_agents
