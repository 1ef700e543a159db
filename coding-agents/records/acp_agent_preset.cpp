/*
 * Holds the fixed facts about each preset: its text forms, what detection searches for and the
 * message when nothing is found. The raw values are spelled in rawValue alone, and
 * presetFromRawValue reads them back by comparing the text with each listed preset.
 * missingAdapterMessage picks its wording from the shape of the preset's table row, so changing a
 * row can change the message.
 */
#include "coding-agents/records/acp_agent_preset.h"

#include <array>

#include "coding-agents/records/messages.h"
#include "config/format.h"
#include "config/l10n.h"

namespace tessel::coding_agents {

std::span<const ACPAgentPreset> allACPAgentPresets() {
  // presetFromRawValue walks this array, so a preset left out of it could be written but not read
  // back.
  static constexpr std::array kPresets = {ACPAgentPreset::codex, ACPAgentPreset::claude,
                                          ACPAgentPreset::grok, ACPAgentPreset::custom};
  return kPresets;
}

std::optional<ACPAgentPreset> presetFromRawValue(std::string_view text) {
  for (ACPAgentPreset preset : allACPAgentPresets()) {
    if (rawValue(preset) == text) return preset;
  }
  return std::nullopt;
}

std::string_view rawValue(ACPAgentPreset preset) {
  switch (preset) {
    case ACPAgentPreset::codex: return "codex";
    case ACPAgentPreset::claude: return "claude";
    case ACPAgentPreset::grok: return "grok";
    case ACPAgentPreset::custom: return "custom";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "custom";
}

std::string_view displayName(ACPAgentPreset preset) {
  switch (preset) {
    case ACPAgentPreset::codex: return "Codex";
    case ACPAgentPreset::claude: return "Claude";
    case ACPAgentPreset::grok: return "Grok Build";
    case ACPAgentPreset::custom: return "Custom";
  }
  return "Custom";
}

const ACPAdapterSearch& adapterSearch(ACPAgentPreset preset) {
  // The rows are static, so a returned reference stays valid after the call.
  static const ACPAdapterSearch kCodex{
      .executableNames = {"codex-acp"},
      .nodePackage = ACPNodePackage{"@agentclientprotocol/codex-acp", "codex-acp"},
      .addedArguments = {}};
  static const ACPAdapterSearch kClaude{
      .executableNames = {"claude-agent-acp"},
      .nodePackage = ACPNodePackage{"@agentclientprotocol/claude-agent-acp", "claude-agent-acp"},
      .addedArguments = {}};
  static const ACPAdapterSearch kGrok{.executableNames = {"grok"},
                                      .nodePackage = std::nullopt,
                                      .addedArguments = {"agent", "stdio"}};
  static const ACPAdapterSearch kCustom{};
  switch (preset) {
    case ACPAgentPreset::codex: return kCodex;
    case ACPAgentPreset::claude: return kClaude;
    case ACPAgentPreset::grok: return kGrok;
    case ACPAgentPreset::custom: return kCustom;
  }
  return kCustom;
}

std::string missingAdapterMessage(ACPAgentPreset preset) {
  const ACPAdapterSearch& search = adapterSearch(preset);
  // Tested first because front() below is undefined on an empty list; custom's empty row ends
  // here.
  if (search.executableNames.empty()) {
    return config::formatMessage(config::L10n::text(kEnterAbsoluteAdapterPath), {});
  }
  if (search.nodePackage) {
    // For codex the English text is "Could not find codex-acp or @agentclientprotocol/codex-acp".
    return config::formatMessage(config::L10n::text(kCouldNotFindProgramOrPackage),
                                 {search.executableNames.front(), search.nodePackage->packageName});
  }
  return config::formatMessage(config::L10n::text(kCouldNotFindProgram),
                               {search.executableNames.front()});
}

}  // namespace tessel::coding_agents
