#pragma once

#include <QPointer>

#include "views/connection/assistant_connection_guides.h"
#include "views/kit/card.h"
#include "views/kit/view_context.h"

namespace tessel::views {

// The card "Host Configuration" shown without a host configuration: an orange warning that the
// secure connection is unavailable, and the guide links, which stay reachable.
class HostConfigurationUnavailableCard : public Card {
 public:
  explicit HostConfigurationUnavailableCard(ViewContext& context, QWidget* parent = nullptr);

  AssistantConnectionGuides* guides() const { return guides_; }

 private:
  QPointer<AssistantConnectionGuides> guides_;
};

}  // namespace tessel::views
