#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/credentials/connection_credentials_state.h"
#include "config/deployment_metadata.h"
#include "config/host_configuration.h"
#include "config/tessel_localization.h"

namespace tessel::views {

// The texts of a secret credential row: its label and its buttons' accessibility labels, as
// translation keys. Each page that shows the credential rows names the secret its own way.
struct CredentialSecretLabels {
  std::string_view secretLabel;
  std::string_view showSecretAccessibilityLabel;
  std::string_view hideSecretAccessibilityLabel;
  std::string_view copySecretAccessibilityLabel;

  bool operator==(const CredentialSecretLabels&) const = default;
};

// The secret row as the assistant connection card names it: "Access Key".
CredentialSecretLabels accessKeyLabels();

// One credential row: a label, a value shown verbatim in a one-line box, an optional reveal
// button and a copy button. Texts are translation keys except `value`.
struct CredentialRow {
  std::string_view label;
  std::string value;
  // The value is a secret: marked privacy-sensitive on screen.
  bool isSecret = false;
  bool hasRevealButton = false;
  // "eye.slash" while revealed, else "eye"; empty without a reveal button.
  std::string_view revealSymbol;
  // The reveal button's accessibility label; empty without a reveal button.
  std::string_view revealAccessibilityLabel;
  std::string_view copyAccessibilityLabel;

  bool operator==(const CredentialRow&) const = default;
};

// The symbol of every copy button.
inline constexpr std::string_view kCopySymbol = "doc.on.doc";

// The symbol of a reveal button: "eye.slash" while the secret is shown, else "eye".
std::string_view revealSymbol(bool isRevealed);

// The two rows of a host configuration: the public MCP URL (never secret, no reveal button) and
// the secret, showing `displayedAccessKey` (bullets until revealed).
struct CredentialRows {
  CredentialRow endpoint;
  CredentialRow secret;

  bool operator==(const CredentialRows&) const = default;
};
CredentialRows credentialRows(const config::HostConfiguration& configuration,
                              std::string displayedAccessKey, bool isAccessKeyVisible,
                              const CredentialSecretLabels& labels);
// The same, read from the shared credential state.
CredentialRows credentialRows(const config::HostConfiguration& configuration,
                              const app::ConnectionCredentialsState& state,
                              const CredentialSecretLabels& labels);

// Which card the assistant connection content shows.
enum class ConnectionCard { connection, unavailable };
// The connection card while a host configuration exists, else the unavailable card.
ConnectionCard connectionCard(const std::optional<config::HostConfiguration>& configuration);

// One link to an assistant's connection guide.
struct ConnectionGuide {
  std::string_view text;
  std::string_view systemImage;
  // The guide's fragment on the documentation page.
  std::string_view section;
  std::string_view accessibilityIdentifier;
};
// The three guides, ChatGPT, Gemini, Claude, in that order.
std::span<const ConnectionGuide> assistantConnectionGuides();

// The guide page of `section` in `language`; none without a deployment record or when the
// address cannot be formed (the link is then disabled).
std::optional<std::string> connectionGuideLink(
    const std::optional<config::TesselDeploymentMetadata>& record, std::string_view section,
    config::TesselLanguage language);

// The documentation page itself, without a language or a section; none as above.
std::optional<std::string> documentationLink(
    const std::optional<config::TesselDeploymentMetadata>& record);

}  // namespace tessel::views
