/*
 * Paints a switch by hand on top of QAbstractButton, which handles clicks and keys and holds the
 * checked state. Each paint reads the checked, enabled and focus states afresh, so the class keeps
 * none of its own. The knob is drawn at one end of the track or the other, with no steps between.
 */
#include "views/kit/switch_button.h"

#include <QPainter>
#include <QPainterPath>

#include "views/kit/colours.h"

namespace tessel::views {
namespace {

constexpr int kTrackWidth = 32;
constexpr int kTrackHeight = 18;
constexpr int kKnobInset = 2;

}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double opacity = isEnabled() ? 1.0 : 0.4;
  // Centred vertically: in a widget 24 high the track starts at y 3.
  const QRectF track(0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
  QPainterPath trackPath;
  trackPath.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
  painter.fillPath(trackPath, isChecked() ? namedColour("accent", opacity)
                                          : namedColour("gray", 0.45 * opacity));
  const double knob = kTrackHeight - 2 * kKnobInset;
  // The knob is 14 across, so x is 32 - 2 - 14 = 16 when on and 2 when off.
  const double x = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
  painter.setPen(QPen(namedColour("separator"), 0.5));
  painter.setBrush(QColor(255, 255, 255));
  painter.drawEllipse(QRectF(x, track.top() + kKnobInset, knob, knob));
  if (hasFocus()) {
    painter.setPen(QPen(namedColour("accent", 0.5), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trackPath);
  }
}

}  // namespace tessel::views
