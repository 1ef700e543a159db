/*
 * Draws a label on a tinted pill. The stored colour name feeds both the text palette and the fill,
 * so setColour() changes the two together, and the size follows from the text alone.
 */
#include "views/kit/capsule_badge.h"

#include <QPainter>
#include <QPainterPath>

#include "views/kit/colours.h"
#include "views/kit/text_style.h"

namespace tessel::views {
namespace {

constexpr int kHorizontalPadding = 8;
constexpr int kVerticalPadding = 3;
constexpr double kFillOpacity = 0.15;

}  // namespace

CapsuleBadge::CapsuleBadge(const QString& text, std::string_view colour, QWidget* parent)
    : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  applyTextStyle(this, TextStyle::caption, QFont::DemiBold);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setColour(colour);
}

void CapsuleBadge::setColour(std::string_view colour) {
  colour_ = std::string(colour);
  applyColour(this, colour_);
  update();
}

QSize CapsuleBadge::sizeHint() const {
  const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
  // The padding counts on both sides: text measuring 40 by 14 gives a badge of 56 by 20.
  return {text.width() + 2 * kHorizontalPadding, text.height() + 2 * kVerticalPadding};
}

QSize CapsuleBadge::minimumSizeHint() const { return sizeHint(); }

void CapsuleBadge::paintEvent(QPaintEvent* event) {
  {
    // This painter must be gone before QLabel::paintEvent opens its own on the same widget, hence
    // the inner scope.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF shape = QRectF(rect());
    capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.fillPath(capsule, namedColour(colour_, kFillOpacity));
  }
  QLabel::paintEvent(event);
}

}  // namespace tessel::views
