/*
 * Prepares what the connection cards show: the two credential rows, the choice of card, and the
 * links to the guides and the documentation page. Row texts come from the label set the caller
 * passes, so pages can name the secret differently while sharing the same row logic. Links are
 * built from the deployment record, and a missing record or an address that cannot be formed ends
 * as an empty optional instead of an exception.
 */
#include "views/presenters/connection_presentation.h"

#include <stdexcept>

#include "views/messages.h"

namespace tessel::views {

namespace {

constexpr ConnectionGuide kGuides[] = {
    {kChatGPTConnectionGuide, "arrow.up.right", "connect-chatgpt", "chatgpt-connection-guide"},
    {kGeminiConnectionGuide, "arrow.up.right", "connect-gemini", "gemini-connection-guide"},
    {kClaudeConnectionGuide, "arrow.up.right", "connect-claude", "claude-connection-guide"},
};

}  // namespace

CredentialSecretLabels accessKeyLabels() {
  return {kAccessKey, kShowAccessKey, kHideAccessKey, kCopyAccessKey};
}

std::string_view revealSymbol(bool isRevealed) { return isRevealed ? "eye.slash" : "eye"; }

// Takes the key text as it is to be displayed and does no masking itself, so the text and
// isAccessKeyVisible must agree; otherwise the eye symbol and its label contradict the value
// shown. The label fields are views, so the texts behind them must outlive the returned rows.
CredentialRows credentialRows(const config::HostConfiguration& configuration,
                              std::string displayedAccessKey, bool isAccessKeyVisible,
                              const CredentialSecretLabels& labels) {
  return {
      .endpoint = {.label = kPublicMCPURL,
                   .value = configuration.publicEndpoint,
                   .copyAccessibilityLabel = kCopyPublicMCPURL},
      .secret = {.label = labels.secretLabel,
                 .value = std::move(displayedAccessKey),
                 .isSecret = true,
                 .hasRevealButton = true,
                 .revealSymbol = revealSymbol(isAccessKeyVisible),
                 .revealAccessibilityLabel = isAccessKeyVisible
                                                 ? labels.hideSecretAccessibilityLabel
                                                 : labels.showSecretAccessibilityLabel,
                 .copyAccessibilityLabel = labels.copySecretAccessibilityLabel},
  };
}

// Reads the text and the visibility flag from the same state, which keeps the two in step.
CredentialRows credentialRows(const config::HostConfiguration& configuration,
                              const app::ConnectionCredentialsState& state,
                              const CredentialSecretLabels& labels) {
  return credentialRows(configuration, state.displayedAccessKey(), state.isAccessKeyVisible(),
                        labels);
}

ConnectionCard connectionCard(const std::optional<config::HostConfiguration>& configuration) {
  return configuration ? ConnectionCard::connection : ConnectionCard::unavailable;
}

std::span<const ConnectionGuide> assistantConnectionGuides() { return kGuides; }

std::optional<std::string> connectionGuideLink(
    const std::optional<config::TesselDeploymentMetadata>& record, std::string_view section,
    config::TesselLanguage language) {
  if (!record) return std::nullopt;
  // Only std::invalid_argument becomes an empty result; any other exception reaches the caller.
  try {
    return record->connectionGuideURL(section, language).text;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<std::string> documentationLink(
    const std::optional<config::TesselDeploymentMetadata>& record) {
  if (!record) return std::nullopt;
  try {
    // The page the guides point into, taken from the record so that its name stays in one place.
    base::Url page = record->connectionGuideURL("", config::TesselLanguage::english);
    // Dropping the query and the fragment leaves the bare page, so the empty section and the
    // English language passed above do not show in either part. The changes touch only the local
    // copy, not the record.
    page.query.reset();
    page.fragment.reset();
    return page.rendered();
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace tessel::views
