#pragma once

#include <QPointer>

#include "views/agent/agent_connection_card.h"
#include "views/agent/coding_agent_card.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/system_error_message.h"
#include "views/kit/view_context.h"
#include "views/presenters/agent_presentation.h"

namespace tessel::views {

// The AI Agent page: its header, the connection card (only while the credential state holds a
// host configuration), what a connected agent can do, the coding-agent card and the state
// model's error for this page. Keeps no state of its own beyond the card's disclosure flag;
// follows the shared models through the context's binding bridge.
class AgentView : public PageScaffold {
 public:
  explicit AgentView(ViewContext& context, QWidget* parent = nullptr);

  // Shows what the credential state and the state model hold now.
  void sync();

  // Null without a host configuration.
  AgentConnectionCard* connectionCard() const { return connectionCard_; }
  CodingAgentCard* codingAgentCard() const { return codingAgentCard_; }
  SystemErrorMessage* errorMessage() const { return errorMessage_; }
  // The card's widths for the width the page measures now.
  const AgentCardLayout& cardLayout() const { return cardLayout_; }

 private:
  void resized(int measuredWidth);

  ViewContext& context_;
  QPointer<AgentConnectionCard> connectionCard_;
  QPointer<CodingAgentCard> codingAgentCard_;
  QPointer<SystemErrorMessage> errorMessage_;
  AgentCardLayout cardLayout_;
};

}  // namespace tessel::views
