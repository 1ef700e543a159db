/*
 * Lays out a slot, a label and a value in one row. The slot stacks a symbol and a spinner of the
 * same size, of which one is visible at a time; switching hides the other, which also stops the
 * spinner's timer. The setters write straight to the child widgets and keep no copy, so the
 * accessible texts are read back from the labels after each text change.
 */
#include "views/kit/status_item.h"

#include <QHBoxLayout>
#include <QStackedLayout>

#include "views/kit/colours.h"
#include "views/kit/spinner.h"
#include "views/kit/symbols.h"
#include "views/kit/text_style.h"

namespace tessel::views {
namespace {

constexpr int kSlotSize = 16;
constexpr int kItemSpacing = 6;

}  // namespace

StatusItem::StatusItem(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kItemSpacing);

  slot_ = new QWidget(this);
  slot_->setFixedSize(kSlotSize, kSlotSize);
  auto* stack = new QStackedLayout(slot_);
  stack->setContentsMargins(0, 0, 0, 0);
  spinner_ = new Spinner("secondary", kSlotSize, slot_);
  symbol_ = new SymbolView("circle", "secondary", kSlotSize, slot_);
  stack->addWidget(symbol_);
  stack->addWidget(spinner_);
  stack->setCurrentWidget(symbol_);

  label_ = new QLabel(this);
  // Plain text shows an angle bracket as it is; by default a label guesses whether its text is
  // markup.
  label_->setTextFormat(Qt::PlainText);
  applyTextStyle(label_, TextStyle::subheadline);
  applyColour(label_, "secondary");
  value_ = new QLabel(this);
  value_->setTextFormat(Qt::PlainText);
  applyTextStyle(value_, TextStyle::subheadline, QFont::Medium);
  applyColour(value_, "primary");

  row->addWidget(slot_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addWidget(value_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
}

void StatusItem::setLabel(const QString& label) {
  label_->setText(label);
  updateAccessibility();
}

void StatusItem::setValue(const QString& value) {
  value_->setText(value);
  updateAccessibility();
}

void StatusItem::setSymbol(const std::string& symbol, const std::string& colour) {
  symbol_->setSymbol(symbol, colour);
  // Both take the colour, whichever is showing, so a later switch needs no recolouring.
  spinner_->setColour(colour);
}

void StatusItem::setShowsProgress(bool showsProgress) {
  auto* stack = static_cast<QStackedLayout*>(slot_->layout());
  // The cast gives both branches one type, as pointers to two sibling classes have no common one.
  stack->setCurrentWidget(showsProgress ? static_cast<QWidget*>(spinner_) : symbol_);
}

void StatusItem::updateAccessibility() {
  setAccessibleName(label_->text());
  setAccessibleDescription(value_->text());
}

}  // namespace tessel::views
