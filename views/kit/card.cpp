/*
 * Stacks a title label over a nested content layout and paints the rounded background behind them.
 * Callers fill the card through the content layout, so the title stays first whatever is added
 * later.
 */
#include "views/kit/card.h"

#include <QPainter>
#include <QPainterPath>

#include "views/kit/colours.h"
#include "views/kit/text_style.h"

namespace tessel::views {
namespace {

constexpr int kCardPadding = 16;
constexpr int kCardSpacing = 14;
constexpr qreal kCornerRadius = 10;

}  // namespace

Card::Card(const QString& title, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  stack->setSpacing(kCardSpacing);
  title_ = new QLabel(title, this);
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  applyTextStyle(title_, TextStyle::headline);
  applyColour(title_, "primary");
  // A layout gives a hidden widget neither room nor spacing, so an untitled card has no gap above
  // its content.
  title_->setVisible(!title.isEmpty());
  stack->addWidget(title_);
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(kCardSpacing);
  stack->addLayout(content_);
}

void Card::setTitle(const QString& title) {
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
}

void Card::addWidget(QWidget* widget) { content_->addWidget(widget); }

void Card::addLayout(QLayout* layout) { content_->addLayout(layout); }

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The outline is 1 wide and centred on the card's edge, so half of it lies inside.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(shape, kCornerRadius, kCornerRadius);
  // Filled before the outline is drawn, or the background would cover the inner half of the line.
  painter.fillPath(path, namedColour("cardBackground"));
  // The separator colour has an alpha of 0.1 itself, so at 0.5 the line is painted at 0.05.
  painter.setPen(QPen(namedColour("separator", 0.5), 1));
  painter.drawPath(path);
}

}  // namespace tessel::views
