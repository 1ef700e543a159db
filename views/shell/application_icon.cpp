#include "views/shell/application_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/shell/hand_icon.h"
#include "views/kit/colours.h"
#include "views/presenters/sidebar_presentation.h"

namespace tessel::views {
namespace {

// The square's corner radius and the hand's margin, as fractions of the side.
constexpr double kCornerFraction = 0.225;
constexpr double kHandMarginFraction = 0.15;

QPixmap iconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath square;
  square.addRoundedRect(QRectF(0, 0, size, size), size * kCornerFraction, size * kCornerFraction);
  painter.fillPath(square, namedColour(kWindowTint));

  const int margin = static_cast<int>(size * kHandMarginFraction);
  const int handSize = size - 2 * margin;
  // The hand is a black mask: paint it white through its own alpha.
  QPixmap hand = app::handIcon().pixmap(handSize);
  QPainter handPainter(&hand);
  handPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  handPainter.fillRect(hand.rect(), Qt::white);
  handPainter.end();
  painter.drawPixmap(QRect(margin, margin, handSize, handSize), hand);
  return pixmap;
}

}  // namespace

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 64, 128, 256}) icon.addPixmap(iconPixmap(size));
  return icon;
}

}  // namespace tessel::views
