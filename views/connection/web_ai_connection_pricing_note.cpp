/*
 * Builds the pricing footnote as a kit label and gives it an object name, so it can be found in
 * the widget tree.
 */
#include "views/connection/web_ai_connection_pricing_note.h"

#include "views/kit/labels.h"
#include "views/kit/text.h"
#include "views/messages.h"

namespace tessel::views {

QLabel* makeWebAIConnectionPricingNote(const ViewContext& context, QWidget* parent) {
  QLabel* note = makeLabel(text(context, kPricingNote), TextStyle::footnote, "secondary",
                           std::nullopt, parent);
  note->setObjectName("pricingNote");
  return note;
}

}  // namespace tessel::views
