/*
 * Lays out a fixed list of cards by emptying one box layout and filling it again, so the cards and
 * their order outlive each change.
 */
#include "views/capabilities/card_row.h"

#include "views/capabilities/capability_card.h"
#include "views/presenters/content_width.h"

namespace tessel::views {

CardRow::CardRow(std::vector<CapabilityCard*> cards, QWidget* parent)
    : QWidget(parent), cards_(std::move(cards)) {
  layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(kColumnSpacing);
  // A column ignores the card width, so 0 will do here.
  setArrangement(Arrangement::column, 0);
}

void CardRow::setArrangement(Arrangement arrangement, int cardWidth) {
  arrangement_ = arrangement;
  while (layout_->count() > 0) delete layout_->takeAt(0);
  const bool row = arrangement == Arrangement::row;
  layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  for (CapabilityCard* card : cards_) {
    if (row) {
      card->setFixedWidth(cardWidth);
    } else {
      // Undoes the fixed width of an earlier row, which would otherwise hold in the column.
      card->setMinimumWidth(0);
      card->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    layout_->addWidget(card, 0, row ? Qt::AlignTop : Qt::Alignment());
  }
  if (row) layout_->addStretch();
}

}  // namespace tessel::views
