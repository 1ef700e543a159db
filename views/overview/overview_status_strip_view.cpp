/*
 * Shows two status items side by side or stacked inside a painted card. Each apply() derives one
 * presentation per item from the strip model and writes it into widgets that the constructor built
 * once, so repeated calls only replace their contents. setContentWidth() is separate from that: it
 * lets the chooser pick the arrangement for a width and then matches the spacing to the result.
 */
#include "views/overview/overview_status_strip_view.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "views/kit/colours.h"
#include "views/kit/text.h"
#include "views/messages.h"

namespace tessel::views {

namespace {

constexpr int kPadding = 14;
constexpr int kRadius = 10;
constexpr int kRowSpacing = 16;
constexpr int kColumnSpacing = 10;
constexpr int kDividerHeight = 24;

// The line between the two items: vertical beside them in a row, horizontal between them when
// they are stacked (the chooser then stretches it to the width).
class StripDivider : public QWidget {
 public:
  explicit StripDivider(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(kDividerHeight);
    setMinimumWidth(1);
    // The horizontal policy must allow growth: with Fixed, a stacked divider would stay 1 wide and
    // paintEvent() would never draw the horizontal line.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {1, kDividerHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(namedColour("separator"), 1));
    // The width alone tells the arrangement. At 1 the line runs down the full height; stretched to
    // 150, say, it runs across at y 12, half of the fixed height of 24.
    if (width() > 1) {
      painter.drawLine(0, height() / 2, width(), height() / 2);
    } else {
      painter.drawLine(0, 0, 0, height());
    }
  }
};

void showPresentation(StatusItem& item, const StatusPresentation& presentation, const ViewContext& context) {
  item.setValue(text(context, presentation.value));
  item.setSymbol(std::string(presentation.systemImage), std::string(presentation.color));
  item.setShowsProgress(presentation.showsProgress);
}

}  // namespace

OverviewStatusStripView::OverviewStatusStripView(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  runtime_ = new StatusItem;
  runtime_->setObjectName("runtimeStatus");
  runtime_->setLabel(text(context, kRuntimeLabel));
  connection_ = new StatusItem;
  connection_->setObjectName("connectionStatus");
  connection_->setLabel(text(context, kConnectionLabel));

  items_ = new LayoutChooser(kRowSpacing, this);
  items_->addWidget(runtime_);
  items_->addWidget(new StripDivider);
  items_->addWidget(connection_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->addWidget(items_);
}

void OverviewStatusStripView::apply(const OverviewStatusStrip& strip) {
  showPresentation(*runtime_, runtimePresentation(strip), context_);
  showPresentation(*connection_, connectionPresentation(strip), context_);
}

void OverviewStatusStripView::setContentWidth(int contentWidth) {
  // The given width includes the strip's own padding, so both sides come off first: 600 leaves 572
  // for the items.
  items_->setAvailableWidth(contentWidth - 2 * kPadding);
  // Stacked items sit closer together than items side by side.
  if (auto* box = qobject_cast<QBoxLayout*>(items_->layout())) {
    // Read the arrangement only after setAvailableWidth() has had the new width, or the spacing
    // could belong to the previous arrangement.
    box->setSpacing(items_->arrangement() == Arrangement::row ? kRowSpacing : kColumnSpacing);
  }
}

void OverviewStatusStripView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Insetting by half a pixel keeps the 1 wide outline wholly inside the widget; centred on the
  // bare edge, its outer half would be clipped.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  painter.fillPath(shape, namedColour("cardBackground"));
  painter.setPen(QPen(namedColour("separator", 0.5), 1));
  painter.drawPath(shape);
}

}  // namespace tessel::views
