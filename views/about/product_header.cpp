/*
 * Lays the header out once, in the constructor: the icon at a fixed size on the left and, in all
 * the remaining width, a column with the name over the tagline.
 */
#include "views/about/product_header.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/labels.h"
#include "views/kit/text.h"
#include "views/kit/view_context.h"
#include "views/messages.h"

namespace tessel::views {

namespace {

constexpr int kIconSize = 52;

}  // namespace

ProductHeader::ProductHeader(const ViewContext& context,
                             const std::optional<config::TesselDeploymentMetadata>& record,
                             QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);

  icon_ = new QLabel;
  icon_->setFixedSize(kIconSize, kIconSize);
  // QIcon may return a pixmap smaller than the one asked for; scaled contents then stretches it to
  // fill the label.
  icon_->setPixmap(context.platform.applicationIcon().pixmap(kIconSize, kIconSize));
  icon_->setScaledContents(true);
  layout->addWidget(icon_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  // Without a record the label is still created, so nameLabel() is valid either way.
  name_ = makeLabel(record ? verbatim(record->displayName) : QString(), TextStyle::largeTitle,
                    "primary", QFont::DemiBold);
  tagline_ = makeLabel(text(context, kAboutTagline), TextStyle::body, "secondary");
  texts->addWidget(name_);
  texts->addWidget(tagline_);
  layout->addLayout(texts, 1);
  layout->setAlignment(texts, Qt::AlignVCenter);
}

}  // namespace tessel::views
