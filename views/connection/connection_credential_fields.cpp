/*
 * Ties two credential rows to the shared credential state. Presses go straight from a row's button
 * to the state, while display goes the other way: sync() turns the configuration and the state
 * into two rows and applies them. A press on reveal therefore changes nothing on screen until the
 * owner syncs again.
 */
#include "views/connection/connection_credential_fields.h"

#include <QVBoxLayout>

#include "views/connection/clipboard.h"

namespace tessel::views {

namespace {

constexpr int kRowSpacing = 12;

}  // namespace

ConnectionCredentialFields::ConnectionCredentialFields(ViewContext& context,
                                                       CredentialSecretLabels labels,
                                                       std::optional<int> labelWidth,
                                                       QWidget* parent)
    : QWidget(parent), context_(context), labels_(labels) {
  // The button actions keep this reference, so the state has to outlive the rows.
  app::ConnectionCredentialsState& state = context.credentials;
  // Both copy actions ask the state at the press, so a value gone since the last sync is not
  // copied and a hidden key is copied in full.
  endpoint_ = new CredentialValueField(
      context, [&state] { copyToClipboard(state.publicEndpointForCopy()); }, {}, this);
  secret_ = new CredentialValueField(
      context, [&state] { copyToClipboard(state.accessKeyForCopy()); },
      [&state] { state.toggleAccessKeyVisibility(); }, this);
  endpoint_->setObjectName("publicEndpointField");
  secret_->setObjectName("secretField");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowSpacing);
  layout->addWidget(endpoint_);
  layout->addWidget(secret_);
  // Comes last because it dereferences both rows, which must exist by now.
  setLabelWidth(labelWidth);
}

void ConnectionCredentialFields::sync(const config::HostConfiguration& configuration) {
  // Both rows come from one call, so the endpoint and the key shown belong to the same
  // configuration.
  const CredentialRows rows = credentialRows(configuration, context_.credentials, labels_);
  endpoint_->apply(rows.endpoint);
  secret_->apply(rows.secret);
}

void ConnectionCredentialFields::setLabelWidth(std::optional<int> width) {
  endpoint_->setLabelWidth(width);
  secret_->setLabelWidth(width);
}

}  // namespace tessel::views
