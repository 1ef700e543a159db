/*
 * Draws one credential row and lets its owner fill it. The constructor builds the label and the
 * box with its buttons, then arrange() places those two; apply() later changes only texts, symbols
 * and accessibility data. A new label width replaces just the outer layout, so the value, its
 * selection and the button connections survive the change.
 */
#include "views/connection/credential_value_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "views/kit/colours.h"
#include "views/kit/divider.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

namespace {

constexpr int kBoxHeight = 36;
constexpr int kBoxRadius = 7;
constexpr int kValuePadding = 10;
constexpr int kDividerHeight = 26;
constexpr int kButtonWidth = 38;
// Two less than the box height, so a centred button leaves one pixel free above and below for the
// outline.
constexpr int kButtonHeight = 34;
constexpr int kStackedSpacing = 6;
constexpr int kSideBySideSpacing = 12;

// The rounded box behind the value and its buttons.
class ValueBox : public QWidget {
 public:
  explicit ValueBox(QWidget* parent) : QWidget(parent) { setFixedHeight(kBoxHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half the pen width, so the one pixel outline falls on whole pixels and is not cut
    // off at the edge: in a box 36 high the path runs from 0.5 to 35.5 and its stroke covers 0 to
    // 36.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBoxRadius, kBoxRadius);
    painter.fillPath(shape, namedColour("quaternary", 0.3));
    painter.setPen(QPen(namedColour("separator", 0.35), 1));
    painter.drawPath(shape);
  }
};

// The thin vertical line before each button.
QWidget* makeDivider(QWidget* parent) {
  return new Divider(Qt::Vertical, kDividerHeight, parent);
}

QToolButton* makeBoxButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFixedSize(kButtonWidth, kButtonHeight);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

CredentialValueField::CredentialValueField(ViewContext& context, std::function<void()> copy,
                                           std::function<void()> reveal, QWidget* parent)
    : QWidget(parent), context_(context) {
  label_ = new QLabel(this);
  applyTextStyle(label_, TextStyle::subheadline, QFont::Medium);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);

  box_ = new ValueBox(this);
  auto* boxLayout = new QHBoxLayout(box_);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->setSpacing(0);

  // A read-only line edit: one line that scrolls sideways, selectable, never elided.
  value_ = new QLineEdit(box_);
  value_->setReadOnly(true);
  value_->setFrame(false);
  value_->setFont(monospacedFont(TextStyle::body));
  value_->setProperty("textStyle", QString::fromUtf8(textStyleName(TextStyle::body)));
  value_->setTextMargins(kValuePadding, 0, kValuePadding, 0);
  // Without this the line edit would paint its own background over the rounded fill of the box.
  value_->setStyleSheet("QLineEdit { background: transparent; }");
  // The only stretch in this layout: the value takes the width that the dividers and fixed-size
  // buttons leave.
  boxLayout->addWidget(value_, 1);

  // An empty function, as the endpoint row passes, adds neither divider nor button and leaves
  // revealButton_ null, which apply() tests for.
  if (reveal) {
    boxLayout->addWidget(makeDivider(box_), 0, Qt::AlignVCenter);
    revealButton_ = makeBoxButton(box_);
    revealButton_->setObjectName("revealButton");
    // The row is the context object, so the connection ends with it.
    connect(revealButton_, &QToolButton::clicked, this, std::move(reveal));
    boxLayout->addWidget(revealButton_, 0, Qt::AlignVCenter);
  }
  boxLayout->addWidget(makeDivider(box_), 0, Qt::AlignVCenter);
  copyButton_ = makeBoxButton(box_);
  copyButton_->setObjectName("copyButton");
  applySymbol(copyButton_, kCopySymbol, "secondary");
  connect(copyButton_, &QToolButton::clicked, this, std::move(copy));
  boxLayout->addWidget(copyButton_, 0, Qt::AlignVCenter);

  arrange();
}

void CredentialValueField::apply(const CredentialRow& row) {
  label_->setText(text(context_, row.label));
  const QString value = verbatim(row.value);
  // Setting the text again would drop the user's selection and scroll position, so a sync that
  // brings the same value leaves the box alone.
  if (value_->text() != value) {
    value_->setText(value);
    // setText() leaves the cursor at the end, which would scroll a long value to its tail; moving
    // it to 0 shows the start.
    value_->setCursorPosition(0);
  }
  value_->setProperty("privacySensitive", row.isSecret);
  value_->setAccessibleName(label_->text());
  if (revealButton_) {
    // Set on every apply because symbol and wording follow the reveal flag, unlike the copy
    // symbol, which the constructor sets once.
    applySymbol(revealButton_, row.revealSymbol, "secondary");
    revealButton_->setAccessibleName(text(context_, row.revealAccessibilityLabel));
    revealButton_->setToolTip(revealButton_->accessibleName());
  }
  copyButton_->setAccessibleName(text(context_, row.copyAccessibilityLabel));
  copyButton_->setToolTip(copyButton_->accessibleName());
}

void CredentialValueField::setLabelWidth(std::optional<int> width) {
  // An unchanged width needs no new layout. That includes the usual first call with no width,
  // since the constructor has already arranged the stacked form.
  if (width == labelWidth_) return;
  labelWidth_ = width;
  arrange();
}

void CredentialValueField::arrange() {
  // A widget accepts a new layout only once the old one is gone. Deleting a layout does not delete
  // its widgets, so the label and the box stay children of the row and are placed again below.
  delete layout_;
  if (labelWidth_) {
    // With a width of 116 and the spacing of 12, the box starts at x = 128.
    label_->setFixedWidth(*labelWidth_);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(kSideBySideSpacing);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addWidget(box_, 1, Qt::AlignVCenter);
    layout_ = row;
  } else {
    // Undoes the limits an earlier setFixedWidth() left on the label; otherwise it would keep its
    // column width above the box.
    label_->setMinimumWidth(0);
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(kStackedSpacing);
    stack->addWidget(label_);
    stack->addWidget(box_);
    layout_ = stack;
  }
  layout_->setContentsMargins(0, 0, 0, 0);
  setLayout(layout_);
}

}  // namespace tessel::views
