/*
 * Lays out one permission tile once and refills it on each show(). The last button shown is kept
 * in shownButton_, and a click hands it to the callback, so the owner decides what the press does.
 */
#include "views/permissions/permission_summary_tile.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/colours.h"
#include "views/kit/labels.h"
#include "views/kit/text.h"
#include "views/kit/view_context.h"

namespace tessel::views {
namespace {

constexpr int kPadding = 11;
constexpr int kMinimumHeight = 104;
constexpr int kCornerRadius = 8;
constexpr double kFillOpacity = 0.22;

}  // namespace

PermissionSummaryTile::PermissionSummaryTile(const ViewContext& context,
                                             std::function<void(const PermissionButton&)> onPress,
                                             QWidget* parent)
    : FilledShape("quaternary", kFillOpacity, kCornerRadius, parent),
      context_(context) {
  setMinimumHeight(kMinimumHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(6);

  auto* heading = new QHBoxLayout;
  title_ = makeLabel({}, TextStyle::subheadline, "primary", QFont::DemiBold);
  status_ = makeLabel({}, TextStyle::caption, "secondary", QFont::Medium);
  status_->setWordWrap(false);
  heading->addWidget(title_, 1, Qt::AlignBaseline);
  heading->addWidget(status_, 0, Qt::AlignBaseline | Qt::AlignRight);
  column->addLayout(heading);

  detail_ = makeLabel({}, TextStyle::caption, "secondary");
  // At most two lines of the caption style.
  detail_->setMaximumHeight(2 * detail_->fontMetrics().lineSpacing() + 2);
  column->addWidget(detail_);

  button_ = new QPushButton;
  applyTextStyle(button_, TextStyle::caption);
  column->addWidget(button_, 0, Qt::AlignLeft);
  // Takes up the spare height, so the contents stay at the top when a taller neighbour stretches
  // the tile.
  column->addStretch(1);
  // shownButton_ is read at the click, not captured here, so a refilled tile acts for its newest
  // button.
  QObject::connect(button_, &QPushButton::clicked, this,
                   [this, onPress = std::move(onPress)] { onPress(shownButton_); });
}

void PermissionSummaryTile::show(const PermissionTile& tile) {
  title_->setText(text(context_, tile.title));
  status_->setText(text(context_, tile.status.word));
  applyColour(status_, tile.status.colour);
  detail_->setText(text(context_, tile.detail));
  button_->setText(text(context_, tile.button.title));
  shownButton_ = tile.button;
  // Disabling the tile disables its child button too, so it then takes no clicks.
  setEnabled(tile.enabled);
  setAccessibleName(title_->text());
  setAccessibleDescription(status_->text());
}

}  // namespace tessel::views
