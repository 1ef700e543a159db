/*
 * Builds the card's column once, in the constructor, and keeps pointers only to the two parts that
 * others reach later, the credential rows and the guide links. The rows hold no text after
 * construction, so the owner has to call sync() before the card shows a configuration.
 */
#include "views/connection/assistant_connection_card.h"

#include "views/connection/symbol_label.h"
#include "views/connection/web_ai_connection_pricing_note.h"
#include "views/kit/labels.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

namespace {

constexpr int kContentSpacing = 14;

}  // namespace

AssistantConnectionCard::AssistantConnectionCard(ViewContext& context, QWidget* parent)
    : Card(text(context, kConnectAIAssistants), parent) {
  contentLayout()->setSpacing(kContentSpacing);
  addWidget(makeWebAIConnectionPricingNote(context));
  addWidget(makeLabel(text(context, kCredentialsHint), TextStyle::footnote, "secondary"));
  fields_ = new ConnectionCredentialFields(context, accessKeyLabels());
  addWidget(fields_);
  guides_ = new AssistantConnectionGuides(context);
  addWidget(guides_);
  addWidget(makeSymbolLabel("lock.fill", text(context, kAccessKeyPrivate), TextStyle::footnote,
                            "secondary"));
}

// The other texts are resolved once in the constructor, so a changed configuration reaches the two
// credential rows and nothing else here.
void AssistantConnectionCard::sync(const config::HostConfiguration& configuration) {
  fields_->sync(configuration);
}

}  // namespace tessel::views
