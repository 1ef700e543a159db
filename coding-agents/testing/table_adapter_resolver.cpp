/*
 * Answers adapter lookups in tests from a table filled per preset and logs each lookup with its
 * arguments. One mutex guards both the table and the log, so answers may be changed and calls read
 * while other threads resolve.
 */
#include "coding-agents/testing/table_adapter_resolver.h"

#include <optional>

#include "coding-agents/records/messages.h"
#include "config/format.h"
#include "config/l10n.h"

namespace tessel::coding_agents::testing {

void TableAdapterResolver::setAnswer(ACPAgentPreset preset, ACPAdapterResolution resolution) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer for the same preset.
  answers_[preset] = std::move(resolution);
}

void TableAdapterResolver::setAvailable(ACPAgentPreset preset, std::string command,
                                        std::vector<std::string> arguments) {
  // Must come before `command` is moved below. The detail is localised here, so a later change of
  // language does not alter it.
  std::string detail = config::formatMessage(config::L10n::text(kAdapterDetected), {command});
  setAnswer(preset, {.available = true,
                     .command = std::move(command),
                     .arguments = std::move(arguments),
                     .detail = std::move(detail)});
}

ACPAdapterResolution TableAdapterResolver::resolveAdapter(
    ACPAgentPreset preset, const std::string& configuredCommand,
    const std::vector<std::string>& configuredArguments, const std::filesystem::path& home,
    const std::map<std::string, std::string>& environment) const {
  std::optional<ACPAdapterResolution> answer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({preset, configuredCommand, configuredArguments, home, environment});
    // Copied while the lock is held, since setAnswer may overwrite the entry once it is released.
    if (auto it = answers_.find(preset); it != answers_.end()) answer = it->second;
  }
  // Localised outside the lock: the lookup reads the runtime context and the tables.
  return answer ? *answer : unavailableResolution(preset);
}

std::vector<TableAdapterResolver::Call> TableAdapterResolver::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, which later lookups do not change.
  return calls_;
}

}  // namespace tessel::coding_agents::testing
