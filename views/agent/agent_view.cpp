/*
 * Builds the page's lasting parts once and creates or deletes the connection card as a
 * configuration comes and goes. Model changes reach sync() through the bridge; width changes reach
 * resized(), which keeps the layout for a card that may only appear later.
 */
#include "views/agent/agent_view.h"

#include "views/agent/coding_capability_showcase.h"
#include "views/kit/page_header.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/page_layout.h"

namespace tessel::views {
namespace {

// The connection card's place in the column: right below the header.
constexpr int kConnectionCardIndex = 1;

}  // namespace

AgentView::AgentView(ViewContext& context, QWidget* parent)
    : PageScaffold(pageLayout(app::TesselSection::agent), parent), context_(context) {
  addWidget(new PageHeader(text(context, kAIAgent), text(context, kAIAgentSubtitle)));
  addWidget(makeCodingCapabilityShowcase(context));
  codingAgentCard_ = new CodingAgentCard(context);
  addWidget(codingAgentCard_);
  errorMessage_ = new SystemErrorMessage(context, app::TesselSection::agent);
  addWidget(errorMessage_);

  sync();
  onResize([this](int measuredWidth) { resized(measuredWidth); });
  context.bridge.bind(this, [this] { sync(); });
}

void AgentView::resized(int measuredWidth) {
  cardLayout_ = agentCardLayout(measuredWidth);
  if (connectionCard_) connectionCard_->applyLayout(cardLayout_);
}

void AgentView::sync() {
  std::optional<AgentConnectionState> connection =
      agentConnectionState(context_.credentials, context_.localization);
  if (!connection) {
    // Deleting clears the QPointer, so a later sync() with a connection builds a new card. With no
    // card this does nothing.
    delete connectionCard_;
  } else {
    if (!connectionCard_) {
      connectionCard_ = new AgentConnectionCard(context_);
      insertWidget(kConnectionCardIndex, connectionCard_);
      // No resize need follow, so the new card gets the last measured layout at once.
      connectionCard_->applyLayout(cardLayout_);
    }
    connectionCard_->sync(*connection);
  }
  codingAgentCard_->sync();
}

}  // namespace tessel::views
