/*
 * Builds one capability card from its content record: a label row on top, then a body with the
 * text column and, for a card that asks for it, the browser sample. The constructor creates both
 * body parts once and keeps pointers to them; arrangeBody then only places them, so a change of
 * width moves the same widgets and rebuilds nothing. A width reaches the card through fitToWidth,
 * which takes off the padding and leaves the choice of row or column to browserSampleArrangement.
 */
#include "views/capabilities/capability_card.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/capabilities/browser_information_example.h"
#include "views/kit/filled_shape.h"
#include "views/kit/divider.h"
#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/messages.h"
#include "views/presenters/capability_layout.h"

namespace tessel::views {
namespace {

// The status badge: a checkmark and the status text in the badge colour, padded 8 across and 3
// down, on a capsule of the same colour at low opacity.
class StatusBadge : public FilledShape {
 public:
  StatusBadge(const QString& status, QWidget* parent)
      : FilledShape(kCapabilityStatusColor, kCapabilityBadgeFillOpacity, kCapsule, parent) {
    const QFont font = textFont(TextStyle::caption, QFont::DemiBold);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(4);
    // The symbol takes the ascent of the badge's own font, so it stands about as tall as the
    // letters beside it.
    row->addWidget(new SymbolView(kCapabilityStatusSymbol, kCapabilityStatusColor,
                                  QFontMetrics(font).ascent()));
    label_ = makeLabel(status, TextStyle::caption, kCapabilityStatusColor, QFont::DemiBold);
    // The badge has a fixed size, so its text has to stay on one line for the capsule to have one
    // natural width.
    label_->setWordWrap(false);
    row->addWidget(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

// A secondary text in the caption style.
QLabel* makeCaption(const QString& text) {
  return makeLabel(text, TextStyle::caption, "secondary");
}

}  // namespace

CapabilityCard::CapabilityCard(ViewContext& context, const CapabilityCardContent& content,
                               QWidget* parent)
    : Card(QString(), parent), content_(content) {
  addWidget(makeLabelRow(context));

  contentColumn_ = makeContentColumn(context);
  auto* body = new QWidget;
  body_ = new QBoxLayout(QBoxLayout::TopToBottom, body);
  body_->setContentsMargins(0, 0, 0, 0);
  // Has to be set before arrangeBody, which tests the pointer. The sample gets its parent when
  // arrangeBody adds it to the layout of `body`.
  if (content_.showsBrowserExample) browserExample_ = new BrowserInformationExample(context);
  arrangeBody(Arrangement::column);
  addWidget(body);

  setAccessibleName(text(context, content_.title));
}

QWidget* CapabilityCard::makeLabelRow(ViewContext& context) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  const int symbolSize = QFontMetrics(textFont(TextStyle::headline)).height();
  layout->addWidget(new SymbolView(content_.systemImage, "secondary", symbolSize));
  layout->addStretch();
  auto* badge = new StatusBadge(text(context, content_.status), row);
  // StatusBadge is local to this file, so the card keeps it as a plain QWidget and its label
  // separately for statusLabel().
  badge_ = badge;
  status_ = badge->label();
  layout->addWidget(badge, 0, Qt::AlignVCenter);
  return row;
}

QWidget* CapabilityCard::makeContentColumn(ViewContext& context) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  title_ = makeLabel(text(context, content_.title), TextStyle::headline);
  title_->setProperty("accessibilityHeading", true);
  layout->addWidget(title_);
  layout->addWidget(makeLabel(text(context, content_.description), TextStyle::footnote,
                              "secondary"));
  if (content_.format) layout->addWidget(makeCaption(text(context, *content_.format)));
  layout->addWidget(new Divider);

  // A nested layout keeps the caption and its example 5 apart while the column's other parts stay
  // 12 apart.
  auto* request = new QVBoxLayout;
  request->setSpacing(5);
  request->addWidget(makeCaption(text(context, kTryAsking)));
  request->addWidget(makeLabel(text(context, content_.example), TextStyle::footnote));
  layout->addLayout(request);

  if (content_.prerequisite) {
    prerequisite_ = makeCaption(text(context, *content_.prerequisite));
    layout->addWidget(prerequisite_);
  }
  return column;
}

void CapabilityCard::fitToWidth(int cardWidth) {
  if (browserExample_ == nullptr) return;
  // These are the margins of the card's own layout, not of body_. The page test expects a row from
  // an inner width of 280 + 24 + 260 = 564, and a column at 563.
  const QMargins padding = layout()->contentsMargins();
  arrangeBody(browserSampleArrangement(cardWidth - padding.left() - padding.right()));
}

// Empties the layout and fills it again, so it can be called any number of times. Deleting a taken
// item frees only the layout's wrapper; the widgets stay children of the body.
void CapabilityCard::arrangeBody(Arrangement arrangement) {
  bodyArrangement_ = arrangement;
  while (body_->count() > 0) delete body_->takeAt(0);
  if (browserExample_ == nullptr || arrangement == Arrangement::column) {
    body_->setDirection(QBoxLayout::TopToBottom);
    body_->setSpacing(16);
    // setFixedWidth in the row branch sets both the minimum and the maximum, so both have to be
    // reset here or the part would keep its row width.
    contentColumn_->setMinimumWidth(0);
    contentColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    body_->addWidget(contentColumn_);
    if (browserExample_ != nullptr) {
      browserExample_->setMinimumWidth(0);
      browserExample_->setMaximumWidth(QWIDGETSIZE_MAX);
      body_->addWidget(browserExample_);
    }
    return;
  }
  body_->setDirection(QBoxLayout::LeftToRight);
  body_->setSpacing(kBrowserSampleGap);
  contentColumn_->setFixedWidth(kBrowserCardContentWidth);
  browserExample_->setFixedWidth(kBrowserSampleWidth);
  body_->addWidget(contentColumn_, 0, Qt::AlignTop);
  body_->addWidget(browserExample_, 0, Qt::AlignTop);
  // The stretch takes the leftover width, which keeps both parts at the leading edge.
  body_->addStretch();
}

}  // namespace tessel::views
