/*
 * Nests three levels: the scroll area's viewport, a frame that follows its width, and a column of
 * limited width inside the frame that takes the page's elements. The constructor builds them and
 * installs this object as an event filter. The filter then serves two ends: viewport resizes
 * become width callbacks, and widgets added below a selectable column are visited so that their
 * labels can be selected.
 */
#include "views/kit/page_scaffold.h"

#include <algorithm>

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

#include "views/kit/colours.h"

namespace tessel::views {

PageScaffold::PageScaffold(PageLayout layout, QWidget* parent)
    : QScrollArea(parent), layout_(layout) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette background = palette();
  background.setColor(QPalette::Window, namedColour("windowBackground"));
  setPalette(background);
  setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);

  auto* frame = new QWidget;
  frame->setAutoFillBackground(false);
  auto* across = new QHBoxLayout(frame);
  across->setContentsMargins(0, 0, 0, 0);
  across->setSpacing(0);

  columnWidget_ = new QWidget(frame);
  // The maximum applies to the content, so both paddings come on top: a maximum of 600 with a
  // padding of 20 gives a column of 640.
  columnWidget_->setMaximumWidth(layout.maximumWidth + 2 * layout.padding);
  columnWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  column_ = new QVBoxLayout(columnWidget_);
  column_->setContentsMargins(layout.padding, layout.padding, layout.padding, layout.padding);
  column_->setSpacing(layout.spacing);
  column_->addStretch(1);
  across->addWidget(columnWidget_, 1, Qt::AlignTop);
  across->addStretch(0);

  setWidget(frame);
  viewport()->installEventFilter(this);
  if (layout_.selectable) columnWidget_->installEventFilter(this);
}

void PageScaffold::addWidget(QWidget* widget) { insertWidget(column_->count() - 1, widget); }

void PageScaffold::insertWidget(int index, QWidget* widget) {
  // Clamped to stop before the trailing stretch: with three elements and the stretch, count is 4,
  // so index 9 becomes 3 and -2 becomes 0.
  column_->insertWidget(std::clamp(index, 0, column_->count() - 1), widget);
  if (layout_.selectable) makeSelectable(widget);
}

int PageScaffold::measuredWidth() const { return viewport()->width(); }

void PageScaffold::onResize(std::function<void(int measuredWidth)> callback) {
  onResize_ = std::move(callback);
  // Recorded before the call, so a later resize event with this same width doesn't run the
  // callback again.
  lastWidth_ = measuredWidth();
  if (onResize_) onResize_(lastWidth_);
}

bool PageScaffold::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport() && event->type() == QEvent::Resize) {
    const int width = measuredWidth();
    if (width != lastWidth_) {
      lastWidth_ = width;
      if (onResize_) onResize_(width);
    }
  } else if (event->type() == QEvent::ChildAdded) {
    // A label may join any widget of the column later; watch it and everything below it.
    auto* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) makeSelectable(static_cast<QWidget*>(child));
  }
  // The base class watches the scrolled widget's events to keep its scroll bars right, so events
  // are passed on and not swallowed.
  return QScrollArea::eventFilter(watched, event);
}

void PageScaffold::makeSelectable(QWidget* root) {
  root->removeEventFilter(this);
  root->installEventFilter(this);
  if (auto* label = qobject_cast<QLabel*>(root)) {
    // Added to the flags the label already has, so links in it stay clickable.
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
  }
  for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    makeSelectable(child);
  }
}

}  // namespace tessel::views
