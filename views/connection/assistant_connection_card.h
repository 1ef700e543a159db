#pragma once

#include <QPointer>

#include "config/host_configuration.h"
#include "views/connection/assistant_connection_guides.h"
#include "views/connection/connection_credential_fields.h"
#include "views/kit/card.h"
#include "views/kit/view_context.h"

namespace tessel::views {

// The card "Connect AI Assistants": the cost note, how to use the values, the public MCP URL
// and access key rows, the guide links and the privacy note.
class AssistantConnectionCard : public Card {
 public:
  explicit AssistantConnectionCard(ViewContext& context, QWidget* parent = nullptr);

  // Shows `configuration` with the state's displayed key and reveal flag.
  void sync(const config::HostConfiguration& configuration);

  ConnectionCredentialFields* fields() const { return fields_; }
  AssistantConnectionGuides* guides() const { return guides_; }

 private:
  QPointer<ConnectionCredentialFields> fields_;
  QPointer<AssistantConnectionGuides> guides_;
};

}  // namespace tessel::views
