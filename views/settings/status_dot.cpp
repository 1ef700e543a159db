/*
 * Paints a circle filled with a named colour. setColour() stores the name and schedules a repaint,
 * and paintEvent() looks the colour up while drawing.
 */
#include "views/settings/status_dot.h"

#include <QPainter>

#include "views/kit/colours.h"

namespace tessel::views {

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  setFocusPolicy(Qt::NoFocus);
}

void StatusDot::setColour(std::string_view colour) {
  if (colour == colour_) return;
  colour_ = std::string(colour);
  setProperty("colour", QString::fromStdString(colour_));
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Without this the painter's default pen would outline the circle.
  painter.setPen(Qt::NoPen);
  painter.setBrush(namedColour(colour_));
  painter.drawEllipse(rect());
}

}  // namespace tessel::views
