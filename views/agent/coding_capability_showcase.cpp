/*
 * Builds a plain column of widgets: a heading, then a row for each entry of
 * codingCapabilityRows(), with dividers between them. The texts are looked up once through the
 * context while the widgets are made, and nothing here updates them later. The rows are made
 * without a parent; adding them to the column's layout hands them to the showcase.
 */
#include "views/agent/coding_capability_showcase.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/divider.h"
#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/coding_agent_presentation.h"

namespace tessel::views {
namespace {

constexpr int kShowcaseSpacing = 10;
constexpr int kRowSpacing = 10;

// Replaces the label's interaction flags and returns the same label, so the call can wrap
// makeLabel in place.
QLabel* selectable(QLabel* label) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Symbol and title have fixed widths, so the descriptions start at the same x in each row; the
// description takes the remaining width.
QWidget* makeCapabilityRow(const ViewContext& context, const CapabilityRow& row) {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowSpacing);
  const QString title = text(context, row.title);
  const QString description = text(context, row.description);
  QLabel* titleLabel =
      selectable(makeLabel(title, TextStyle::subheadline, "primary", QFont::DemiBold));
  titleLabel->setFixedWidth(kCapabilityTitleWidth);
  // The symbol sits on the title's first line, in a frame of fixed width.
  const int size = QFontMetrics(titleLabel->font()).height();
  auto* symbol = new SymbolView(row.symbol, "primary", size);
  symbol->setFixedWidth(kCapabilitySymbolWidth);
  symbol->setAlignment(Qt::AlignCenter);
  layout->addWidget(symbol, 0, Qt::AlignTop);
  layout->addWidget(titleLabel, 0, Qt::AlignTop);
  layout->addWidget(selectable(makeLabel(description, TextStyle::footnote, "secondary")), 1,
                    Qt::AlignTop);
  // Joins both texts as "title, description", so the row has one name for assistive technology.
  widget->setAccessibleName(title + QStringLiteral(", ") + description);
  return widget;
}

}  // namespace

QWidget* makeCodingCapabilityShowcase(const ViewContext& context, QWidget* parent) {
  auto* showcase = new QWidget(parent);
  showcase->setObjectName("codingCapabilityShowcase");
  auto* column = new QVBoxLayout(showcase);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kShowcaseSpacing);
  QLabel* heading =
      selectable(makeLabel(text(context, kWhatYouCanDoAfterConnecting), TextStyle::headline));
  heading->setProperty("accessibilityHeading", true);
  column->addWidget(heading);
  // The divider goes before each row but the first, so three rows get two dividers and none
  // follows the heading.
  bool first = true;
  for (const CapabilityRow& row : codingCapabilityRows()) {
    if (!first) column->addWidget(new Divider);
    first = false;
    column->addWidget(makeCapabilityRow(context, row));
  }
  return showcase;
}

}  // namespace tessel::views
