#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coding-agents/coding_agent_preferences.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::views {

// The coding-agent card of the AI Agent page and the capability list above it: which adapters
// may take delegated tasks, how far each is prepared, and the default one.

// The status line of `profile`'s switch row: the words for the state of the first status that
// names the profile; "Preparation status could not be checked." for any other state and when
// no status names it.
std::string_view codingAgentStatusLine(
    std::span<const coding_agents::TesselCodingAgentStatus> statuses, std::string_view profile);

// One switch row: the title (a message key) names the switch, which shows the saved value.
struct CodingAgentSwitch {
  std::string_view title;
  std::string profile;
  bool isOn = false;
  std::string_view statusLine;

  bool operator==(const CodingAgentSwitch&) const = default;
};

// One choice of the default picker: its title (a message key) and the profile it stands for.
struct AgentChoice {
  std::string_view title;
  std::string profile;

  bool operator==(const AgentChoice&) const = default;
};

// The default picker. The selection may be absent from the choices (no preferences: "codex"
// with none offered); the picker then shows no choice.
struct DefaultAgentPicker {
  std::string selection;
  std::vector<AgentChoice> choices;
  bool enabled = false;

  bool operator==(const DefaultAgentPicker&) const = default;

  // The place of the selection among the choices; none when it is not offered.
  std::optional<std::size_t> selectedIndex() const;
};

// The picker: the saved default ("codex" without preferences); Codex and Claude when enabled,
// then a default that is neither as "Current private profile"; usable unless a service change
// runs or neither built-in agent is enabled.
DefaultAgentPicker defaultAgentPicker(
    const std::optional<coding_agents::TesselCodingAgentPreferences>& preferences,
    bool isChangingService);

// The whole card, from what the state model publishes.
struct CodingAgentCardState {
  // Everything under the title, disclosure group included; off while a service change runs.
  bool contentEnabled = true;
  // Codex, then Claude.
  std::vector<CodingAgentSwitch> switches;
  DefaultAgentPicker picker;

  bool operator==(const CodingAgentCardState&) const = default;
};
CodingAgentCardState codingAgentCardState(
    const std::optional<coding_agents::TesselCodingAgentPreferences>& preferences,
    std::span<const coding_agents::TesselCodingAgentStatus> statuses, bool isChangingService);

// One row of the capability list above the card.
struct CapabilityRow {
  std::string_view title;
  std::string_view symbol;
  std::string_view description;

  bool operator==(const CapabilityRow&) const = default;
};
// Feature Development, Code Review, Troubleshooting.
std::span<const CapabilityRow> codingCapabilityRows();

// Fixed widths of a capability row: the symbol's frame and the title's column.
inline constexpr int kCapabilitySymbolWidth = 20;
inline constexpr int kCapabilityTitleWidth = 130;

}  // namespace tessel::views
