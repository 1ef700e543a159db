#include "coding-agents/records/acp_agent_preset.h"

#include <array>

#include "coding-agents/records/messages.h"
#include "config/format.h"
#include "config/l10n.h"

namespace tessel::coding_agents {

std::span<const ACPAgentPreset> allACPAgentPresets() {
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

std::string missingAdapterMessage(ACPAgentPreset preset) {
  switch (preset) {
    case ACPAgentPreset::codex:
      return config::formatMessage(config::L10n::text(kCouldNotFindProgramOrPackage),
                                   {"codex-acp", "@agentclientprotocol/codex-acp"});
    case ACPAgentPreset::claude:
      return config::formatMessage(config::L10n::text(kCouldNotFindProgramOrPackage),
                                   {"claude-agent-acp", "@agentclientprotocol/claude-agent-acp"});
    case ACPAgentPreset::grok:
      return config::formatMessage(config::L10n::text(kCouldNotFindProgram), {"grok"});
    case ACPAgentPreset::custom:
      return config::formatMessage(config::L10n::text(kEnterAbsoluteAdapterPath), {});
  }
  return {};
}

}  // namespace tessel::coding_agents
