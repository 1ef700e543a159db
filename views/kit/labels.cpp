/*
 * Creates the kit's text labels; the plain-text format makes any markup in a string show as typed.
 */
#include "views/kit/labels.h"

#include "views/kit/colours.h"

namespace tessel::views {

QLabel* makeLabel(const QString& text, TextStyle style, std::string_view colour,
                  std::optional<QFont::Weight> weight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  applyTextStyle(label, style, weight);
  applyColour(label, colour);
  return label;
}

}  // namespace tessel::views
