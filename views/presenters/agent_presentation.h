#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/credentials/connection_credentials_state.h"
#include "config/tessel_localization.h"
#include "views/presenters/arrangement.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

// The AI Agent page: its connection card's width and arrangement, the instruction a user pastes
// into a coding agent, and the card's fixed texts and symbols.

// The credential rows get a label column of this width once the card's content is this wide.
inline constexpr int kAgentCredentialLabelWidth = 116;
inline constexpr int kAgentCredentialLabelWidthFrom = 632;

// The connection card's widths at one measured page width.
struct AgentCardLayout {
  // The width the page gives the card's content: contentWidth() of the page.
  int contentWidth = 0;
  // The credential rows' label column; none lays each label above its box.
  std::optional<int> credentialLabelWidth;

  bool operator==(const AgentCardLayout&) const = default;
};
AgentCardLayout agentCardLayout(int measuredWidth);

// The instruction's heading and its two buttons: a row (spacing 12, the buttons pushed to the
// trailing edge with a gap of at least 12) when it fits the card, else a column (spacing 8).
inline constexpr int kInstructionHeaderRowSpacing = 12;
inline constexpr int kInstructionHeaderMinimumGap = 12;
inline constexpr int kInstructionHeaderColumnSpacing = 8;
Arrangement agentInstructionHeaderArrangement(int headingWidth, int actionsWidth,
                                              int availableWidth);

// The two next steps: a row (top-aligned, spacing 12) when it fits, else a column (spacing 6).
inline constexpr int kNextStepsRowSpacing = 12;
inline constexpr int kNextStepsColumnSpacing = 6;
Arrangement agentNextStepsArrangement(int firstStepWidth, int secondStepWidth, int availableWidth);

// A text with the symbol drawn before it.
struct SymbolLabel {
  std::string_view text;
  std::string_view symbol;

  bool operator==(const SymbolLabel&) const = default;
};

// The three agents named on chips under the explanation: Cursor, Codex, Claude Code.
std::span<const SymbolLabel> agentChips();
// The two next steps, in order.
std::span<const SymbolLabel> agentNextSteps();
// The note above the chips, the note under the credential rows, the note under the instruction.
SymbolLabel agentConnectionExplanation();
SymbolLabel agentBearerTokenNote();
SymbolLabel agentInstructionPrivacyNote();
// The button that copies the whole instruction with the real key.
SymbolLabel agentCopyInstructionButton();

// The secret row as the AI Agent page names it: "Bearer Token".
CredentialSecretLabels bearerTokenLabels();

// The button that reveals or hides the key everywhere: "Hide" with eye.slash while revealed,
// else "Show" with eye; its accessibility label names the bearer token.
struct VisibilityButton {
  std::string_view title;
  std::string_view symbol;
  std::string_view accessibilityLabel;

  bool operator==(const VisibilityButton&) const = default;
};
VisibilityButton agentVisibilityButton(bool isAccessKeyVisible);

// The instruction in `localization`'s language, with `endpoint` and `accessKey` put in verbatim.
std::string agentInstruction(const config::TesselLocalization& localization,
                             std::string_view endpoint, std::string_view accessKey);

// The instruction to copy: with the state's key for copying (the real key, revealed or not); none
// when the state has no key to copy.
std::optional<std::string> agentInstructionForCopy(const config::TesselLocalization& localization,
                                                   std::string_view endpoint,
                                                   const app::ConnectionCredentialsState& state);

// What the connection card shows of the credential state.
struct AgentConnectionState {
  // The configuration the card is made for.
  config::HostConfiguration configuration;
  // The instruction with the displayed key (bullets until revealed).
  std::string shownInstruction;
  VisibilityButton visibility;

  bool operator==(const AgentConnectionState&) const = default;
};
// The card's state; none without a host configuration (the page then has no card).
std::optional<AgentConnectionState> agentConnectionState(
    const app::ConnectionCredentialsState& state, const config::TesselLocalization& localization);

}  // namespace tessel::views
