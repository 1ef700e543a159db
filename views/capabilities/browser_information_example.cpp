/*
 * Draws a sample product list as a filled panel with a caption below it. The constructor places
 * what makePanel() returns, and the panel's texts and sample values come from constants. Labels
 * made for the panel are gathered in panelLabels_, which the last step uses to set them all alike.
 */
#include "views/capabilities/browser_information_example.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/filled_shape.h"
#include "views/kit/divider.h"
#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/messages.h"
#include "views/presenters/capability_cards.h"

namespace tessel::views {

BrowserInformationExample::BrowserInformationExample(ViewContext& context, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(makePanel(context));
  caption_ = makeLabel(text(context, kInformationOrganizationExample), TextStyle::caption,
                       "secondary");
  caption_->setAlignment(Qt::AlignHCenter);
  layout->addWidget(caption_);
  setAccessibleName(text(context, kProductList));
}

QWidget* BrowserInformationExample::makePanel(ViewContext& context) {
  auto* panel = new FilledShape(kProductPanelColor, kProductPanelFillOpacity, 8);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  // The stretch pushes the second label to the right edge, so the prices line up there whatever
  // the length of the names.
  auto addRow = [&](QLabel* leading, QLabel* trailing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(leading);
    row->addStretch();
    row->addWidget(trailing);
    layout->addLayout(row);
    panelLabels_.push_back(leading);
    panelLabels_.push_back(trailing);
  };

  // Same style and weight as the title label below, so the symbol's size, the font's ascent, suits
  // the letters beside it.
  const QFont titleFont = textFont(TextStyle::subheadline, QFont::DemiBold);
  auto* title = new QHBoxLayout;
  title->setSpacing(6);
  title->addWidget(new SymbolView(kProductListSymbol, "primary", QFontMetrics(titleFont).ascent()));
  auto* titleLabel =
      makeLabel(text(context, kProductList), TextStyle::subheadline, "primary", QFont::DemiBold);
  title->addWidget(titleLabel, 1);
  layout->addLayout(title);
  panelLabels_.push_back(titleLabel);

  addRow(makeLabel(text(context, kProductName), TextStyle::caption, "secondary"),
         makeLabel(text(context, kPrice), TextStyle::caption, "secondary"));
  layout->addWidget(new Divider);
  // One row per sample item, each with the same sample price; names and price bypass the context's
  // text lookup.
  for (std::string_view item : kProductSampleItems) {
    addRow(makeLabel(verbatim(item), TextStyle::caption),
           makeLabel(verbatim(kProductSamplePrice), TextStyle::caption));
  }
  // Runs after all rows exist, since a label added later would be missed. The caption is not in
  // the list and keeps the wrapping it was made with.
  for (QLabel* label : panelLabels_) label->setWordWrap(false);
  return panel;
}

}  // namespace tessel::views
