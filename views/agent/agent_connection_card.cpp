/*
 * Builds the card's widgets once, in the constructor, and keeps them current through two entry
 * points: sync() takes new texts from a state, applyLayout() takes the widths for the page. Both
 * end in arrange(), which measures size hints and puts the instruction header and the next steps
 * each in a row or a column. Switching turns the existing layouts round and rebuilds nothing, so
 * widgets and their connections survive it. The shown instruction arrives finished in the state;
 * the copied one is put together at the press from the endpoint of the last sync() and the
 * credentials.
 */
#include "views/agent/agent_connection_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/agent/agent_chip.h"
#include "views/connection/clipboard.h"
#include "views/connection/symbol_label.h"
#include "views/kit/colours.h"
#include "views/kit/divider.h"
#include "views/kit/filled_shape.h"
#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

constexpr int kContentSpacing = 12;
constexpr int kChipSpacing = 8;
constexpr int kSectionSpacing = 8;
constexpr int kActionSpacing = 10;
constexpr int kStepsSectionSpacing = 6;
constexpr int kBoxRadius = 7;
constexpr QMargins kBoxPadding(10, 10, 10, 10);
constexpr double kExplanationOpacity = 0.08;
constexpr double kInstructionOpacity = 0.26;

// A symbol label kept on one line at its ideal width.
QWidget* makeOneLineSymbolLabel(std::string_view symbol, const QString& text, TextStyle style) {
  QWidget* label = makeSymbolLabel(symbol, text, style, "primary");
  // Relies on makeSymbolLabel() giving its QLabel the object name "text"; findChild() returns null
  // for a name it can't find.
  label->findChild<QLabel*>("text")->setWordWrap(false);
  // Without wrapping, the size hint is the full width of the line, which is what arrange()
  // measures. The fixed policy keeps the label at that width.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return label;
}

// A rounded box filled with `colour` at `opacity`, holding `content` inset by the box padding.
QWidget* makeBox(QWidget* content, std::string_view colour, double opacity) {
  auto* box = new FilledShape(colour, opacity, kBoxRadius);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(kBoxPadding);
  row->addWidget(content);
  return box;
}

QWidget* makeExplanation(const ViewContext& context) {
  const SymbolLabel explanation = agentConnectionExplanation();
  return makeBox(makeSymbolLabel(explanation.symbol, text(context, explanation.text),
                                 TextStyle::footnote, "accent"),
                 "accent", kExplanationOpacity);
}

QWidget* makeChipRow(const ViewContext& context) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kChipSpacing);
  for (const SymbolLabel& chip : agentChips()) {
    layout->addWidget(makeAgentChip(context, chip), 0, Qt::AlignVCenter);
  }
  // Takes up the spare width, so the chips stay together on the left.
  layout->addStretch(1);
  return row;
}

}  // namespace

AgentConnectionCard::AgentConnectionCard(ViewContext& context, QWidget* parent)
    : Card(text(context, kConnectYourAI), parent), context_(context) {
  contentLayout()->setSpacing(kContentSpacing);
  addWidget(makeExplanation(context));
  addWidget(makeChipRow(context));
  fields_ = new ConnectionCredentialFields(context, bearerTokenLabels());
  addWidget(fields_);
  const SymbolLabel note = agentBearerTokenNote();
  addWidget(
      makeSymbolLabel(note.symbol, text(context, note.text), TextStyle::footnote, "secondary"));
  addWidget(new Divider);
  addWidget(makeInstructionSection());
  addWidget(new Divider);
  addWidget(makeNextSteps());
}

// Sets heading_, actions_, header_, headerGap_, instruction_ and both buttons. arrange() and
// sync() use them unchecked, so this has to run in the constructor, before either can be called.
QWidget* AgentConnectionCard::makeInstructionSection() {
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSectionSpacing);

  heading_ = makeLabel(text(context_, kPasteIntoYourAIAgent), TextStyle::subheadline, "primary",
                       QFont::DemiBold);
  heading_->setWordWrap(false);
  actions_ = new QWidget;
  auto* actions = new QHBoxLayout(actions_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(kActionSpacing);
  visibilityButton_ = new QPushButton;
  visibilityButton_->setObjectName("visibilityButton");
  // The press only flips the shared credential state; the button's title and the shown instruction
  // change at the next sync(). Capturing this is sound because the button becomes a child of the
  // card and is destroyed with it.
  QObject::connect(visibilityButton_, &QPushButton::clicked,
                   [this] { context_.credentials.toggleAccessKeyVisibility(); });
  const SymbolLabel copy = agentCopyInstructionButton();
  copyButton_ = new QPushButton(text(context_, copy.text));
  copyButton_->setObjectName("copyInstructionButton");
  // The prominent style: white on the accent colour.
  copyButton_->setProperty("prominent", true);
  copyButton_->setStyleSheet(
      QStringLiteral(
          "QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
          "padding: 4px 10px; }")
          .arg(namedColour("accent").name()));
  copyButton_->setIcon(symbolIcon(copy.symbol, "cardBackground"));
  // A QIcon doesn't tell which symbol it was made from, so the name is kept as a property. The
  // length is passed along because the symbol's characters need not end in a null.
  copyButton_->setProperty("symbol", QString::fromLatin1(copy.symbol.data(), copy.symbol.size()));
  QObject::connect(copyButton_, &QPushButton::clicked, [this] { copyInstruction(); });
  actions->addWidget(visibilityButton_);
  actions->addWidget(copyButton_);
  // Keeps the buttons at their own width, so that spare width in the row goes to the gap.
  actions_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

  header_ = new QBoxLayout(QBoxLayout::LeftToRight);
  header_->setContentsMargins(0, 0, 0, 0);
  header_->addWidget(heading_);
  // The layout owns the spacer once it is added; the card keeps the pointer only to resize it in
  // arrangeInstructionHeader().
  headerGap_ = new QSpacerItem(0, 0);
  header_->addSpacerItem(headerGap_);
  header_->addWidget(actions_);
  column->addLayout(header_);
  // Comes after the heading, gap and actions have been added, since setAlignment() only finds
  // widgets already in the layout. The row is provisional: arrange() decides again once widths are
  // known.
  arrangeInstructionHeader(Arrangement::row);

  // Empty until the first sync() brings the instruction.
  instruction_ = makeLabel({}, TextStyle::footnote);
  instruction_->setFont(monospacedFont(TextStyle::footnote));
  instruction_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  instruction_->setProperty("privacySensitive", true);
  instruction_->setObjectName("instruction");
  column->addWidget(makeBox(instruction_, "quaternary", kInstructionOpacity));

  const SymbolLabel note = agentInstructionPrivacyNote();
  column->addWidget(
      makeSymbolLabel(note.symbol, text(context_, note.text), TextStyle::caption, "secondary"));
  return section;
}

QWidget* AgentConnectionCard::makeNextSteps() {
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kStepsSectionSpacing);
  column->addWidget(
      makeLabel(text(context_, kNextSteps), TextStyle::subheadline, "primary", QFont::DemiBold));
  stepsBox_ = new QWidget;
  steps_ = new QBoxLayout(QBoxLayout::LeftToRight, stepsBox_);
  steps_->setContentsMargins(0, 0, 0, 0);
  for (const SymbolLabel& step : agentNextSteps()) {
    steps_->addWidget(
        makeOneLineSymbolLabel(step.symbol, text(context_, step.text), TextStyle::footnote));
  }
  // Has to stay behind the steps: arrange() reads the first items of this layout as step widgets.
  steps_->addStretch(1);
  column->addWidget(stepsBox_);
  arrangeNextSteps(Arrangement::row);
  return section;
}

void AgentConnectionCard::arrangeInstructionHeader(Arrangement arrangement) {
  headerArrangement_ = arrangement;
  if (arrangement == Arrangement::row) {
    header_->setDirection(QBoxLayout::LeftToRight);
    header_->setSpacing(kInstructionHeaderRowSpacing);
    // In a row the gap takes all the spare width and pushes the buttons to the right edge, but
    // never shrinks below its minimum.
    headerGap_->changeSize(kInstructionHeaderMinimumGap, 0, QSizePolicy::Expanding,
                           QSizePolicy::Minimum);
    header_->setAlignment(heading_, Qt::AlignVCenter);
    header_->setAlignment(actions_, Qt::AlignVCenter);
  } else {
    header_->setDirection(QBoxLayout::TopToBottom);
    header_->setSpacing(kInstructionHeaderColumnSpacing);
    // In a column the gap would only add height between heading and buttons, so it is reduced to
    // nothing.
    headerGap_->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    header_->setAlignment(heading_, Qt::AlignLeft);
    header_->setAlignment(actions_, Qt::AlignLeft);
  }
  // Qt requires this after changeSize() on a spacer already in a layout; otherwise the old size
  // may stay in the cached geometry.
  header_->invalidate();
}

void AgentConnectionCard::arrangeNextSteps(Arrangement arrangement) {
  stepsArrangement_ = arrangement;
  const bool row = arrangement == Arrangement::row;
  steps_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  steps_->setSpacing(row ? kNextStepsRowSpacing : kNextStepsColumnSpacing);
  for (int i = 0; i < steps_->count(); ++i) {
    // The stretch at the end is an item without a widget, so it is passed over.
    if (QWidget* step = steps_->itemAt(i)->widget()) {
      steps_->setAlignment(step, row ? Qt::AlignTop : Qt::AlignLeft);
    }
  }
  steps_->invalidate();
}

void AgentConnectionCard::applyLayout(const AgentCardLayout& layout) {
  // Stored as well as used, because sync() arranges again later without being given a layout.
  layout_ = layout;
  fields_->setLabelWidth(layout.credentialLabelWidth);
  arrange();
}

void AgentConnectionCard::arrange() {
  const QMargins padding = Card::layout()->contentsMargins();
  // The space inside the card's padding. With a content width of 500 and a padding of 16 on each
  // side, 468 would be available.
  const int available = layout_.contentWidth - padding.left() - padding.right();
  arrangeInstructionHeader(agentInstructionHeaderArrangement(
      heading_->sizeHint().width(), actions_->sizeHint().width(), available));
  // Valid only for items that hold a step, so agentNextSteps() has to give at least two: the item
  // after the last step is the stretch, whose widget() is null. Steps beyond the second would not
  // be measured.
  auto stepWidth = [this](int index) {
    return steps_->itemAt(index)->widget()->sizeHint().width();
  };
  arrangeNextSteps(agentNextStepsArrangement(stepWidth(0), stepWidth(1), available));
}

void AgentConnectionCard::sync(const AgentConnectionState& state) {
  // Remembered for copyInstruction(), so that the copied text names the endpoint now on display.
  endpoint_ = state.configuration.publicEndpoint;
  fields_->sync(state.configuration);
  instruction_->setText(verbatim(state.shownInstruction));
  visibilityButton_->setText(text(context_, state.visibility.title));
  applySymbol(visibilityButton_, state.visibility.symbol, "accent");
  visibilityButton_->setAccessibleName(text(context_, state.visibility.accessibilityLabel));
  // The button's new title may change whether the header fits in a row.
  arrange();
}

void AgentConnectionCard::copyInstruction() {
  // Doesn't read the label: instruction_ holds the key as displayed, which depends on the
  // visibility toggle.
  copyToClipboard(agentInstructionForCopy(context_.localization, endpoint_, context_.credentials));
}

}  // namespace tessel::views
