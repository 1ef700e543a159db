/*
 * Builds the labels and the button once and leaves them empty until show() fills them. Each show()
 * replaces the texts and also stores the row's button, which is what a click hands to the
 * callback.
 */
#include "views/permissions/compact_permission_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/colours.h"
#include "views/kit/labels.h"
#include "views/kit/text.h"

namespace tessel::views {

CompactPermissionRowView::CompactPermissionRowView(
    const ViewContext& context, std::function<void(const PermissionButton&)> onPress,
    QWidget* parent)
    : QWidget(parent), context_(context) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = makeLabel({}, TextStyle::subheadline, "primary", QFont::Medium);
  detail_ = makeLabel({}, TextStyle::caption, "secondary");
  texts->addWidget(title_);
  texts->addWidget(detail_);
  // Only the texts have a stretch factor, so they take the spare width while the status and the
  // button stay at the right.
  row->addLayout(texts, 1);
  status_ = makeLabel({}, TextStyle::caption, "secondary", QFont::Medium);
  status_->setWordWrap(false);
  row->addWidget(status_, 0, Qt::AlignVCenter);
  button_ = new QPushButton;
  applyTextStyle(button_, TextStyle::caption);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  // The lambda reads shownButton_ at the moment of the click, so one connection serves every later
  // show(). The callback must not be empty: calling an empty std::function throws.
  QObject::connect(button_, &QPushButton::clicked, this,
                   [this, onPress = std::move(onPress)] { onPress(shownButton_); });
}

void CompactPermissionRowView::show(const CompactPermissionRow& row) {
  title_->setText(text(context_, row.texts.title));
  detail_->setText(text(context_, row.texts.detail));
  status_->setText(text(context_, row.status.word));
  applyColour(status_, row.status.colour);
  button_->setText(text(context_, row.button.title));
  shownButton_ = row.button;
}

}  // namespace tessel::views
