/*
 * Draws a label's text shortened to the width at hand and leaves text() whole.
 */
#include "views/permissions/middle_elided_label.h"

#include <QPainter>

namespace tessel::views {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The zero width lets a layout make the label narrower than its text; the height stays QLabel's
// own.
QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace tessel::views
