/*
 * Draws one sidebar row by hand and reports its keyboard events to whoever set the callbacks. The
 * checked state decides the fill and the focus state decides the ring, so a row can show either,
 * both or neither. The row changes no selection itself: arrow keys and focus changes go out
 * through callbacks, which may be left empty.
 */
#include "views/shell/sidebar_row_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "views/kit/colours.h"
#include "views/kit/symbols.h"
#include "views/kit/text_style.h"

namespace tessel::views {
namespace {

// The row's padding around its label, and the label's symbol size and gap.
constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 11;
constexpr int kSymbolSize = 16;
constexpr int kSymbolGap = 8;
constexpr double kFocusRingOpacity = 0.6;

// An empty result marks a key that the row leaves to QAbstractButton, such as Space.
std::optional<SidebarDirection> arrowDirection(int key) {
  switch (key) {
    case Qt::Key_Up: return SidebarDirection::up;
    case Qt::Key_Down: return SidebarDirection::down;
    case Qt::Key_Left: return SidebarDirection::left;
    case Qt::Key_Right: return SidebarDirection::right;
    default: return std::nullopt;
  }
}

}  // namespace

SidebarRowButton::SidebarRowButton(const SidebarRow& row, const QString& title, QWidget* parent)
    : QAbstractButton(parent),
      section_(row.section),
      symbol_(symbolPixmap(row.symbol, namedColour(kWindowTint), kSymbolSize)) {
  setText(title);
  // setChecked has no effect on a button that is not checkable, so setHighlighted depends on this.
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(title);
  applyTextStyle(this, TextStyle::body);
  setObjectName(QString::fromUtf8(app::rawValue(row.section)));
  setProperty("symbol", QString::fromUtf8(row.symbol.data(), row.symbol.size()));
}

QSize SidebarRowButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const int width = kHorizontalPadding + kSymbolSize + kSymbolGap +
                    metrics.horizontalAdvance(text()) + kHorizontalPadding;
  // The taller of symbol and text sets the height: a text height of 20 gives 11 + 20 + 11 = 42,
  // while one of 14 gives 11 + 16 + 11 = 38.
  const int height = kVerticalPadding + std::max(kSymbolSize, metrics.height()) + kVerticalPadding;
  return {width, height};
}

void SidebarRowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The ring's pen is 2 wide and centred on the outline, so an inset of 1 keeps its outer half
  // inside the widget.
  const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (isHighlighted()) {
    QPainterPath background;
    background.addRoundedRect(shape, kSidebarRowCornerRadius, kSidebarRowCornerRadius);
    painter.fillPath(background, namedColour(kWindowTint, kSelectedRowOpacity));
  }
  if (hasFocus()) {
    painter.setPen(QPen(namedColour(kWindowTint, kFocusRingOpacity), 2));
    painter.drawRoundedRect(shape, kSidebarRowCornerRadius, kSidebarRowCornerRadius);
  }
  const int symbolTop = (height() - kSymbolSize) / 2;
  painter.drawPixmap(QRect(kHorizontalPadding, symbolTop, kSymbolSize, kSymbolSize), symbol_);
  const int textLeft = kHorizontalPadding + kSymbolSize + kSymbolGap;
  painter.setPen(namedColour("primary"));
  painter.setFont(font());
  painter.drawText(QRect(textLeft, 0, width() - textLeft - kHorizontalPadding, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
}

void SidebarRowButton::keyPressEvent(QKeyEvent* event) {
  // Arrow keys stop here even without a callback, because QAbstractButton would otherwise move the
  // focus between neighbouring buttons by its own rules.
  if (std::optional<SidebarDirection> direction = arrowDirection(event->key())) {
    if (onArrow) onArrow(*direction);
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SidebarRowButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  if (onFocusChange) onFocusChange(true);
}

void SidebarRowButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  // A window that goes inactive keeps its focused row.
  const bool windowChange = event->reason() == Qt::ActiveWindowFocusReason ||
                            event->reason() == Qt::PopupFocusReason;
  // Other reasons, such as Tab or a click elsewhere, do report the loss.
  if (onFocusChange && !windowChange) onFocusChange(false);
}

}  // namespace tessel::views
