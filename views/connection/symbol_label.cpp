/*
 * Builds a row of a symbol and a wrapping text, and returns it as a plain widget. The caller owns
 * the row unless it passes a parent or adds it to a layout.
 */
#include "views/connection/symbol_label.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include "views/kit/labels.h"
#include "views/kit/symbols.h"

namespace tessel::views {

QWidget* makeSymbolLabel(std::string_view symbol, const QString& text, TextStyle style,
                         std::string_view colour, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  QLabel* label = makeLabel(text, style, colour);
  label->setObjectName("text");
  // The symbol matches the text's line height and sits on its first line.
  const int size = QFontMetrics(textFont(style)).height();
  layout->addWidget(new SymbolView(symbol, colour, size), 0, Qt::AlignTop);
  // The stretch gives the text all the width beside the symbol, so it wraps within that column.
  layout->addWidget(label, 1);
  row->setAccessibleName(text);
  return row;
}

}  // namespace tessel::views
