/*
 * Fills its whole rectangle with the separator colour, so the fixed size alone sets the line's
 * thickness.
 */
#include "views/kit/divider.h"

#include <QPainter>

#include "views/kit/colours.h"

namespace tessel::views {

Divider::Divider(QWidget* parent) : QFrame(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

Divider::Divider(Qt::Orientation orientation, int length, QWidget* parent) : Divider(parent) {
  // Replaces the fixed height of 1 set by the delegated constructor.
  if (orientation == Qt::Vertical) setFixedSize(1, length);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), namedColour("separator"));
}

}  // namespace tessel::views
