/*
 * Switches one box layout between a row and a column. A width or a forced arrangement ends in
 * setArrangement(), which rebuilds the layout only when the choice changes.
 */
#include "views/kit/layout_chooser.h"

namespace tessel::views {

LayoutChooser::LayoutChooser(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(spacing_);
  layout_->addStretch(1);
}

void LayoutChooser::addWidget(QWidget* widget) {
  children_.push_back(widget);
  widget->setParent(this);
  rebuild();
}

void LayoutChooser::setAvailableWidth(int availableWidth) {
  std::vector<int> widths;
  widths.reserve(children_.size());
  for (QWidget* child : children_) {
    // Tests isHidden() rather than visibility, so children still count while the window itself is
    // not yet shown.
    if (!child->isHidden()) widths.push_back(child->sizeHint().width());
  }
  setArrangement(chooseArrangement(widths, spacing_, availableWidth));
}

void LayoutChooser::setArrangement(Arrangement arrangement) {
  if (arrangement == arrangement_) return;
  arrangement_ = arrangement;
  rebuild();
}

// Deleting the items taken out frees only the layout's entries; the widgets remain children of
// this one and are added again in order.
void LayoutChooser::rebuild() {
  while (QLayoutItem* item = layout_->takeAt(0)) delete item;
  const bool row = arrangement_ == Arrangement::row;
  layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  for (QWidget* child : children_) {
    if (row) {
      layout_->addWidget(child, 0, Qt::AlignVCenter);
    } else {
      layout_->addWidget(child);
    }
  }
  // Spare room goes after the last child, along either direction.
  layout_->addStretch(1);
}

}  // namespace tessel::views
