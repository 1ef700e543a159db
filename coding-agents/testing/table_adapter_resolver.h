#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coding-agents/records/adapter_resolution.h"

namespace tessel::coding_agents::testing {

// An AdapterResolver that answers from a per-preset table and records every call, for tests of
// code that validates profiles. It never looks at the file system.
class TableAdapterResolver : public AdapterResolver {
 public:
  // One resolveAdapter call, with its arguments as given.
  struct Call {
    ACPAgentPreset preset = ACPAgentPreset::codex;
    std::string configuredCommand;
    std::vector<std::string> configuredArguments;
    std::filesystem::path home;
    std::map<std::string, std::string> environment;

    bool operator==(const Call&) const = default;
  };

  // From now on answers `resolution` for `preset`.
  void setAnswer(ACPAgentPreset preset, ACPAdapterResolution resolution);

  // From now on answers an available adapter for `preset`: `command` with `arguments` and the
  // detail "Detected · %@" filled with `command`.
  void setAvailable(ACPAgentPreset preset, std::string command,
                    std::vector<std::string> arguments = {});

  // The table's answer for `preset`; a preset without one gets unavailableResolution(preset),
  // localised at the time of the call. Records the call.
  ACPAdapterResolution resolveAdapter(
      ACPAgentPreset preset, const std::string& configuredCommand,
      const std::vector<std::string>& configuredArguments, const std::filesystem::path& home,
      const std::map<std::string, std::string>& environment) const override;

  // Every call so far, in order.
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<ACPAgentPreset, ACPAdapterResolution> answers_;
  mutable std::vector<Call> calls_;
};

}  // namespace tessel::coding_agents::testing
