/*
 * Draws one vector hand at several pixel sizes and gathers the results into a mask icon.
 */
#include "app/shell/hand_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessel::app {
namespace {

// The hand on a 32-unit square: four fingers over a palm, the thumb out to the left.
QPainterPath handPath() {
  QPainterPath hand;
  // The fingers overlap the palm; the default odd-even rule would leave holes there.
  hand.setFillRule(Qt::WindingFill);
  hand.addRoundedRect(QRectF(9, 14, 17, 15), 6, 6);
  const qreal fingerTops[] = {7, 3, 4, 8};
  for (int i = 0; i < 4; ++i) {
    // Every finger ends at y = 20, inside the palm that starts at 14: a top of 7 gives a height of
    // 13.
    hand.addRoundedRect(QRectF(9 + i * 4.3, fingerTops[i], 3.8, 18 - fingerTops[i] + 2), 1.9, 1.9);
  }
  QPainterPath thumb;
  thumb.addRoundedRect(QRectF(-2, -1.9, 11, 3.8), 1.9, 1.9);
  // Points are rotated first, then moved, so the thumb turns about its own origin.
  QTransform toPalm;
  toPalm.translate(6, 15);
  toPalm.rotate(55);
  hand.addPath(toPalm.map(thumb));
  return hand.simplified();
}

QPixmap handPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  painter.fillPath(handPath(), Qt::black);
  return pixmap;
}

}  // namespace

QIcon handIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(handPixmap(size));
  icon.setIsMask(true);
  return icon;
}

}  // namespace tessel::app
