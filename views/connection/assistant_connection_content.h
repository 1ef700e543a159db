#pragma once

#include <QPointer>
#include <QWidget>

#include "views/connection/assistant_connection_card.h"
#include "views/connection/host_configuration_unavailable_card.h"
#include "views/kit/view_context.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

// The block the Overview and Web AI pages embed: the "Connect AI Assistants" card while the
// shared credential state holds a host configuration, else the "Host Configuration" card with
// the guide links. Keeps no state; its owner calls sync() on every change of the state, and the
// card switches at once.
class AssistantConnectionContent : public QWidget {
 public:
  explicit AssistantConnectionContent(ViewContext& context, QWidget* parent = nullptr);

  void sync();

  // The card shown now.
  ConnectionCard shownCard() const;
  // Null while the other card is shown.
  AssistantConnectionCard* connectionCard() const { return connectionCard_; }
  HostConfigurationUnavailableCard* unavailableCard() const { return unavailableCard_; }

 private:
  ViewContext& context_;
  QPointer<AssistantConnectionCard> connectionCard_;
  QPointer<HostConfigurationUnavailableCard> unavailableCard_;
};

}  // namespace tessel::views
