/*
 * Builds the footer as a new widget without a parent, which belongs to the caller until a layout
 * or parent takes it.
 */
#include "views/capabilities/capability_footer.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/messages.h"
#include "views/presenters/capability_cards.h"

namespace tessel::views {

QWidget* makeCapabilityFooter(ViewContext& context) {
  auto* footer = new QWidget;
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // The symbol is one footnote line high, so with top alignment it stays beside the first line
  // when the text wraps.
  const int symbolSize = QFontMetrics(textFont(TextStyle::footnote)).height();
  layout->addWidget(new SymbolView(kCapabilityFooterSymbol, "secondary", symbolSize), 0,
                    Qt::AlignTop);
  layout->addWidget(makeLabel(text(context, kCapabilityFooter), TextStyle::footnote, "secondary"),
                    1);
  return footer;
}

}  // namespace tessel::views
