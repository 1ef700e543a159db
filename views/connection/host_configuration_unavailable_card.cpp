/*
 * Builds a card that is fixed once constructed: a warning line and the guide links. It has no
 * sync(), so its owner replaces the whole card when a configuration arrives.
 */
#include "views/connection/host_configuration_unavailable_card.h"

#include "views/connection/symbol_label.h"
#include "views/kit/text.h"
#include "views/messages.h"

namespace tessel::views {

namespace {

constexpr int kContentSpacing = 14;
constexpr int kContentPadding = 8;

}  // namespace

HostConfigurationUnavailableCard::HostConfigurationUnavailableCard(ViewContext& context,
                                                                   QWidget* parent)
    : Card(text(context, kHostConfiguration), parent) {
  contentLayout()->setSpacing(kContentSpacing);
  // Sets the content margins explicitly, 8 on each side, where the connection card leaves those of
  // the Card base as they are.
  contentLayout()->setContentsMargins(kContentPadding, kContentPadding, kContentPadding,
                                      kContentPadding);
  addWidget(makeSymbolLabel("exclamationmark.triangle.fill",
                            text(context, kRuntimeConnectionUnavailable), TextStyle::body,
                            "orange"));
  guides_ = new AssistantConnectionGuides(context);
  addWidget(guides_);
}

}  // namespace tessel::views
