#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "config/host_configuration.h"
#include "views/connection/credential_value_field.h"
#include "views/kit/view_context.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

// The public MCP URL row above the secret row, bound to the shared credential state of the
// context: reveal toggles the state's flag (so every page follows), copy puts the state's value
// for copying on the clipboard at the moment of the press (the real key, revealed or not;
// nothing when the state has none). Keeps no state of its own; the owner calls sync().
class ConnectionCredentialFields : public QWidget {
 public:
  // `labels` names the secret row; `labelWidth` as in setLabelWidth.
  ConnectionCredentialFields(ViewContext& context, CredentialSecretLabels labels,
                             std::optional<int> labelWidth = std::nullopt,
                             QWidget* parent = nullptr);

  // Shows `configuration`'s endpoint and the state's displayed key and reveal flag.
  void sync(const config::HostConfiguration& configuration);
  // Labels above their boxes (none) or in a column exactly `width` pixels wide, in both rows.
  void setLabelWidth(std::optional<int> width);

  CredentialValueField* endpointField() const { return endpoint_; }
  CredentialValueField* secretField() const { return secret_; }

 private:
  ViewContext& context_;
  CredentialSecretLabels labels_;
  QPointer<CredentialValueField> endpoint_;
  QPointer<CredentialValueField> secret_;
};

}  // namespace tessel::views
