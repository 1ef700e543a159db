/*
 * Builds the coding-agent card from the saved preferences, the adapter statuses and the flag for a
 * running service change. One table of offered agents drives both the switch rows and the default
 * picker, and a second table turns a status's state into the line shown under a switch. The
 * functions keep no state of their own, so the card has to be built again when an input changes.
 */
#include "views/presenters/coding_agent_presentation.h"

#include <algorithm>

#include "coding-agents/records/acp_agent_preset.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

using coding_agents::ACPAgentPreset;
using coding_agents::TesselCodingAgentPreferences;

// The two agents the card offers, in its order, with their titles.
struct OfferedAgent {
  std::string_view title;
  ACPAgentPreset preset;
};
// Read by the switches, the picker and isOffered() alike: an entry added here gains a switch and a
// choice, and its profile no longer counts as a private one.
constexpr OfferedAgent kOfferedAgents[] = {
    {kCodex, ACPAgentPreset::codex},
    {kClaude, ACPAgentPreset::claude},
};

struct StateWords {
  std::string_view state;
  std::string_view line;
};
// A state without an entry here is shown with the unknown-status line.
constexpr StateWords kStatusLines[] = {
    {coding_agents::kStateDisabled, kAdapterDisabled},
    {coding_agents::kStateMissingRuntime, kAdapterMissingRuntime},
    {coding_agents::kStateMissingAdapter, kAdapterMissingAdapter},
    {coding_agents::kStateCandidatePending, kAdapterCandidatePending},
    {coding_agents::kStateInstalled, kAdapterInstalled},
};

constexpr CapabilityRow kCapabilityRows[] = {
    {kFeatureDevelopment, "chevron.left.forwardslash.chevron.right",
     kFeatureDevelopmentDescription},
    {kCodeReview, "doc.text.magnifyingglass", kCodeReviewDescription},
    {kTroubleshooting, "ladybug", kTroubleshootingDescription},
};

bool isOffered(std::string_view profile) {
  return std::any_of(std::begin(kOfferedAgents), std::end(kOfferedAgents),
                     [&](const OfferedAgent& agent) { return rawValue(agent.preset) == profile; });
}

// Missing preferences count as disabled for every profile, so the switches are then off and the
// picker has no choices.
bool isEnabled(const std::optional<TesselCodingAgentPreferences>& preferences,
               std::string_view profile) {
  return preferences && preferences->isEnabled(profile);
}

}  // namespace

std::string_view codingAgentStatusLine(
    std::span<const coding_agents::TesselCodingAgentStatus> statuses, std::string_view profile) {
  // The first status naming the profile decides; a later one for the same profile is not looked
  // at, even if the first has an unlisted state.
  auto status = std::find_if(statuses.begin(), statuses.end(),
                             [&](const auto& candidate) { return candidate.profile == profile; });
  if (status == statuses.end()) return kAdapterStatusUnknown;
  for (const StateWords& words : kStatusLines) {
    if (words.state == status->state) return words.line;
  }
  return kAdapterStatusUnknown;
}

// Finds nothing when the saved default is an offered agent that is switched off: with "claude"
// saved but only Codex enabled, the choices hold just "codex".
std::optional<std::size_t> DefaultAgentPicker::selectedIndex() const {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].profile == selection) return i;
  }
  return std::nullopt;
}

DefaultAgentPicker defaultAgentPicker(
    const std::optional<TesselCodingAgentPreferences>& preferences, bool isChangingService) {
  DefaultAgentPicker picker;
  picker.selection =
      preferences ? preferences->defaultProfile() : std::string(rawValue(ACPAgentPreset::codex));
  // Tracks the offered agents only, so a private default added below does not make the picker
  // usable by itself.
  bool anyEnabled = false;
  for (const OfferedAgent& agent : kOfferedAgents) {
    std::string profile(rawValue(agent.preset));
    if (!isEnabled(preferences, profile)) continue;
    anyEnabled = true;
    picker.choices.push_back({agent.title, profile});
  }
  // A default outside the offered table is added without asking whether it is enabled, so that the
  // selection still has a matching choice. An offered default is skipped here because the loop has
  // already dealt with it.
  if (preferences && !isOffered(preferences->defaultProfile())) {
    picker.choices.push_back({kCurrentPrivateProfile, preferences->defaultProfile()});
  }
  picker.enabled = !isChangingService && anyEnabled;
  return picker;
}

CodingAgentCardState codingAgentCardState(
    const std::optional<TesselCodingAgentPreferences>& preferences,
    std::span<const coding_agents::TesselCodingAgentStatus> statuses, bool isChangingService) {
  CodingAgentCardState card;
  card.contentEnabled = !isChangingService;
  for (const OfferedAgent& agent : kOfferedAgents) {
    std::string profile(rawValue(agent.preset));
    card.switches.push_back({
        .title = agent.title,
        .profile = profile,
        .isOn = isEnabled(preferences, profile),
        .statusLine = codingAgentStatusLine(statuses, profile),
    });
  }
  card.picker = defaultAgentPicker(preferences, isChangingService);
  return card;
}

std::span<const CapabilityRow> codingCapabilityRows() { return kCapabilityRows; }

}  // namespace tessel::views
