/*
 * Paints a borderless rounded background in a named colour. The colour is looked up at each paint,
 * from the name and opacity given at construction.
 */
#include "views/kit/filled_shape.h"

#include <algorithm>

#include <QPainter>

#include "views/kit/colours.h"
#include "views/kit/text.h"

namespace tessel::views {

FilledShape::FilledShape(std::string_view colour, double opacity, int cornerRadius,
                         QWidget* parent)
    : QWidget(parent), colour_(colour), opacity_(opacity), cornerRadius_(cornerRadius) {
  setProperty("colour", verbatim(colour));
  setProperty("colourOpacity", opacity);
}

void FilledShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(namedColour(colour_, opacity_));
  const QRectF shape = QRectF(rect());
  // A capsule's radius is half the shorter side: 60 by 20 gives 10, as does 20 by 60.
  const double radius =
      cornerRadius_ == kCapsule ? std::min(shape.width(), shape.height()) / 2 : cornerRadius_;
  painter.drawRoundedRect(shape, radius, radius);
}

}  // namespace tessel::views
