/*
 * Supplies the agent card's labels, symbols, layout choices and connection text. Widths go in as
 * plain numbers and arrangements come out, so layout is decided without widgets. The instruction
 * is formatted in one place for both display and copying, but the two paths take the access key
 * from different accessors of the credentials state.
 */
#include "views/presenters/agent_presentation.h"

#include "views/messages.h"
#include "views/presenters/content_width.h"

namespace tessel::views {
namespace {

constexpr SymbolLabel kChips[] = {
    {kCursor, "cursorarrow"},
    {kCodex, "terminal"},
    {kClaudeCode, "chevron.left.forwardslash.chevron.right"},
};

constexpr SymbolLabel kStepLabels[] = {
    {kCopyInstructionStep, "1.circle"},
    {kPasteInstructionStep, "2.circle"},
};

}  // namespace

AgentCardLayout agentCardLayout(int measuredWidth) {
  AgentCardLayout layout;
  layout.contentWidth = contentWidth(measuredWidth);
  // Below the threshold the label width keeps the layout's default; exactly at the threshold the
  // fixed width applies.
  if (layout.contentWidth >= kAgentCredentialLabelWidthFrom) {
    layout.credentialLabelWidth = kAgentCredentialLabelWidth;
  }
  return layout;
}

Arrangement agentInstructionHeaderArrangement(int headingWidth, int actionsWidth,
                                              int availableWidth) {
  // The minimum gap is passed as an item of its own between heading and actions, so it counts
  // towards the width along with the row spacing.
  const int widths[] = {headingWidth, kInstructionHeaderMinimumGap, actionsWidth};
  return chooseArrangement(widths, kInstructionHeaderRowSpacing, availableWidth);
}

Arrangement agentNextStepsArrangement(int firstStepWidth, int secondStepWidth, int availableWidth) {
  const int widths[] = {firstStepWidth, secondStepWidth};
  return chooseArrangement(widths, kNextStepsRowSpacing, availableWidth);
}

// The spans point at constants with static storage, so callers may keep them.
std::span<const SymbolLabel> agentChips() { return kChips; }

std::span<const SymbolLabel> agentNextSteps() { return kStepLabels; }

SymbolLabel agentConnectionExplanation() { return {kAgentConnectionExplanation, "info.circle"}; }

SymbolLabel agentBearerTokenNote() { return {kBearerTokenIsAccessKey, "equal.circle"}; }

SymbolLabel agentInstructionPrivacyNote() { return {kAgentInstructionPrivacyNote, "lock.fill"}; }

SymbolLabel agentCopyInstructionButton() { return {kCopyFullInstruction, kCopySymbol}; }

CredentialSecretLabels bearerTokenLabels() {
  return {kBearerToken, kShowBearerToken, kHideBearerToken, kCopyBearerToken};
}

VisibilityButton agentVisibilityButton(bool isAccessKeyVisible) {
  const std::string_view symbol = revealSymbol(isAccessKeyVisible);
  // The button names the action, not the state: a visible key gives the hide title and label.
  if (isAccessKeyVisible) return {kHide, symbol, kHideBearerToken};
  return {kShow, symbol, kShowBearerToken};
}

std::string agentInstruction(const config::TesselLocalization& localization,
                             std::string_view endpoint, std::string_view accessKey) {
  // The order of the arguments matters: endpoint first, then key, as the translated format
  // expects.
  return localization.formatted(kAgentInstruction, {endpoint, accessKey});
}

std::optional<std::string> agentInstructionForCopy(const config::TesselLocalization& localization,
                                                   std::string_view endpoint,
                                                   const app::ConnectionCredentialsState& state) {
  std::optional<std::string> key = state.accessKeyForCopy();
  // Without a key there is nothing to copy, rather than an instruction with a gap in it.
  if (!key) return std::nullopt;
  return agentInstruction(localization, endpoint, *key);
}

std::optional<AgentConnectionState> agentConnectionState(
    const app::ConnectionCredentialsState& state, const config::TesselLocalization& localization) {
  const std::optional<config::HostConfiguration>& configuration = state.hostConfiguration();
  if (!configuration) return std::nullopt;
  return AgentConnectionState{
      .configuration = *configuration,
      .shownInstruction =
          agentInstruction(localization, configuration->publicEndpoint, state.displayedAccessKey()),
      .visibility = agentVisibilityButton(state.isAccessKeyVisible()),
  };
}

}  // namespace tessel::views
