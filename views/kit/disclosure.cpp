/*
 * Pairs a clickable header row with content that can be hidden. The header only reports clicks and
 * shows the state it is given, while Disclosure holds the flag. The constructor, a click and
 * setExpanded() all go through present(), which keeps the chevron, the accessible description and
 * the content in step.
 */
#include "views/kit/disclosure.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "views/kit/colours.h"
#include "views/kit/symbols.h"
#include "views/kit/text_style.h"

namespace tessel::views {
namespace {

constexpr int kChevronFrame = 12;
constexpr int kHeaderSpacing = 8;
constexpr int kHeaderPadding = 4;
constexpr int kDisclosureSpacing = 4;

}  // namespace

DisclosureHeader::DisclosureHeader(const QString& label, QWidget* parent)
    : QAbstractButton(parent) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, kHeaderPadding, 0, kHeaderPadding);
  row->setSpacing(kHeaderSpacing);
  chevron_ = new SymbolView("chevron.right", "secondary", kChevronFrame, this);
  // The chevron and the label let mouse events through, so a press on either one reaches the
  // button beneath.
  chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
  chevron_->setAccessibleName({});
  label_ = new QLabel(label, this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  applyTextStyle(label_, TextStyle::body);
  applyColour(label_, "primary");
  row->addWidget(chevron_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1);
}

void DisclosureHeader::showExpanded(bool expanded) {
  chevron_->setSymbol(expanded ? "chevron.down" : "chevron.right", "secondary");
}

QSize DisclosureHeader::sizeHint() const { return layout()->sizeHint(); }

QSize DisclosureHeader::minimumSizeHint() const { return layout()->minimumSize(); }

void DisclosureHeader::paintEvent(QPaintEvent*) {
  // The chevron and the label are child widgets that paint themselves, which leaves only the focus
  // frame to draw here.
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

Disclosure::Disclosure(const QString& label, bool expanded, const QString& expandedText,
                       const QString& collapsedText, QWidget* parent)
    : QWidget(parent),
      expandedText_(expandedText),
      collapsedText_(collapsedText),
      expanded_(expanded) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(kDisclosureSpacing);
  header_ = new DisclosureHeader(label, this);
  layout_->addWidget(header_);
  QObject::connect(header_, &QAbstractButton::clicked, this, [this] {
    // The new state is shown before the callback runs, so an owner that reads isExpanded() there
    // gets the new value.
    present(!expanded_);
    if (onToggle_) onToggle_(expanded_);
  });
  present(expanded_);
}

void Disclosure::setContent(QWidget* content) {
  // Deleting the old widget also takes it out of the layout; on the first call the pointer is null
  // and nothing happens.
  delete content_;
  content_ = content;
  if (content_ == nullptr) return;
  // Added before it is shown: the layout gives it a parent, and showing a widget without one would
  // open a separate window.
  layout_->addWidget(content_);
  content_->setVisible(expanded_);
}

void Disclosure::setExpanded(bool expanded) { present(expanded); }

void Disclosure::present(bool expanded) {
  expanded_ = expanded;
  header_->showExpanded(expanded);
  header_->setAccessibleDescription(expanded ? expandedText_ : collapsedText_);
  if (content_ != nullptr) content_->setVisible(expanded);
}

}  // namespace tessel::views
