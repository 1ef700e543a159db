/*
 * Draws eight spokes around the centre and fades them by age, so advancing one counter looks like
 * rotation. A timer steps the counter and asks for a repaint. Showing the widget starts the timer
 * and hiding it stops it, so a hidden spinner isn't repainted.
 */
#include "views/kit/spinner.h"

#include <QPainter>

#include "views/kit/colours.h"

namespace tessel::views {
namespace {

constexpr int kSpokes = 8;
constexpr int kStepMilliseconds = 80;

}  // namespace

Spinner::Spinner(std::string_view colour, int size, QWidget* parent)
    : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  setColour(colour);
  timer_.setInterval(kStepMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 1) % kSpokes;
    update();
  });
}

void Spinner::setColour(std::string_view colour) {
  colour_ = std::string(colour);
  setProperty("colour", QString::fromStdString(colour_));
  update();
}

QSize Spinner::sizeHint() const { return {size_, size_}; }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  // At size 16 a spoke runs from 3.5 to 7, and its pen of 2 adds a round cap of 1, which just
  // reaches the edge at 8.
  const qreal outer = size_ / 2.0 - 1;
  const qreal inner = outer / 2;
  for (int spoke = 0; spoke < kSpokes; ++spoke) {
    // Steps since the brightest spoke was here; adding kSpokes keeps the remainder from going
    // negative. With angle_ 2, spoke 5 has age 5 and opacity 0.5. Opacities run from 1.0 down to
    // 0.3.
    const int age = (angle_ - spoke + kSpokes) % kSpokes;
    QPen pen(namedColour(colour_, 1.0 - age * 0.1), size_ / 8.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.save();
    painter.rotate(spoke * 360.0 / kSpokes);
    painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
    painter.restore();
  }
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }

void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace tessel::views
