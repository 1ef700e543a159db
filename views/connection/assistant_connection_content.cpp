/*
 * Keeps one of two cards alive, chosen from the credential state's host configuration in each
 * sync(). The constructor makes the layout and then syncs, so a card exists before any caller sees
 * the widget.
 */
#include "views/connection/assistant_connection_content.h"

#include <QVBoxLayout>

#include "views/connection/assistant_connection_card.h"
#include "views/connection/host_configuration_unavailable_card.h"

namespace tessel::views {

AssistantConnectionContent::AssistantConnectionContent(ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  sync();
}

ConnectionCard AssistantConnectionContent::shownCard() const {
  return connectionCard_ ? ConnectionCard::connection : ConnectionCard::unavailable;
}

void AssistantConnectionContent::sync() {
  const auto& configuration = context_.credentials.hostConfiguration();
  const ConnectionCard wanted = views::connectionCard(configuration);
  if (wanted == ConnectionCard::connection && !connectionCard_) {
    // Deleting the old card takes it out of the layout and nulls its QPointer, which shownCard()
    // and the null tests rely on. On the first sync it is null, and the delete does nothing.
    delete unavailableCard_;
    connectionCard_ = new AssistantConnectionCard(context_, this);
    layout()->addWidget(connectionCard_);
  } else if (wanted == ConnectionCard::unavailable && !unavailableCard_) {
    delete connectionCard_;
    unavailableCard_ = new HostConfigurationUnavailableCard(context_, this);
    layout()->addWidget(unavailableCard_);
  }
  // Dereferencing relies on connectionCard() choosing the connection card only when a
  // configuration is held.
  if (connectionCard_) connectionCard_->sync(*configuration);
}

}  // namespace tessel::views
