/*
 * Builds a card with a title row, two explanations and a collapsible group of settings: two
 * switches and a picker for the default assistant. The card stores none of the values it shows:
 * state() works them out from the system model on each call, and the controls read it through
 * callbacks. Changes go the other way, as model calls handed to ControlledToggle and
 * ControlledPicker together with the context's operations. sync() brings the widgets in line with
 * the model.
 */
#include "views/agent/coding_agent_card.h"

#include <string>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/controlled_controls.h"
#include "views/kit/divider.h"
#include "views/kit/filled_shape.h"
#include "views/kit/labels.h"
#include "views/kit/text.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

constexpr int kContentSpacing = 12;
constexpr int kTitleSpacing = 8;
constexpr double kBadgeOpacity = 0.3;
constexpr QMargins kBadgePadding(8, 3, 8, 3);
constexpr int kSettingsTopPadding = 8;
constexpr int kSettingsSpacing = 12;
constexpr int kSwitchRowPadding = 6;
constexpr int kSwitchRowSpacing = 12;
constexpr int kSwitchRowMinimumGap = 12;
constexpr int kSwitchTextSpacing = 4;
constexpr int kPickerSpacing = 8;

QVBoxLayout* columnOf(QWidget* widget, int spacing, QMargins margins = {}) {
  // Constructing the layout on the widget installs it there, and the widget owns it from then on.
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  return column;
}

QWidget* makeOptionalBadge(const ViewContext& context) {
  auto* badge = new FilledShape("quaternary", kBadgeOpacity, FilledShape::kCapsule);
  auto* row = new QHBoxLayout(badge);
  row->setContentsMargins(kBadgePadding);
  QLabel* label = makeLabel(text(context, kOptional), TextStyle::caption, "secondary");
  label->setWordWrap(false);
  row->addWidget(label);
  badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return badge;
}

}  // namespace

CodingAgentCard::CodingAgentCard(ViewContext& context, QWidget* parent)
    : Card(QString(), parent), context_(context) {
  // The title row takes the place of the plain title, above the content.
  static_cast<QVBoxLayout*>(Card::layout())->insertWidget(1, makeHeader());

  // Everything below the title row sits in one widget, so that sync() can enable or disable it as
  // a whole while the title row stays as it is.
  content_ = new QWidget;
  QVBoxLayout* column = columnOf(content_, kContentSpacing);
  column->addWidget(
      makeLabel(text(context, kDelegationExplanation), TextStyle::footnote, "secondary"));
  column->addWidget(
      makeLabel(text(context, kDelegationIsOptional), TextStyle::footnote, "secondary"));
  column->addWidget(new Divider);
  column->addWidget(makeSettings());
  addWidget(content_);
  // Has to come last: it uses the status lines, toggles and picker that makeSettings() has just
  // created, and fills in the texts they were created without.
  sync();
}

QWidget* CodingAgentCard::makeHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kTitleSpacing);
  QLabel* title = makeLabel(text(context_, kCodingTaskDelegation), TextStyle::headline);
  title->setWordWrap(false);
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addWidget(makeOptionalBadge(context_), 0, Qt::AlignVCenter);
  row->addStretch(1);
  return header;
}

QWidget* CodingAgentCard::makeSettings() {
  // Starts collapsed.
  settings_ = new Disclosure(text(context_, kAssistantSettings), false, text(context_, kExpanded),
                             text(context_, kCollapsed));
  applyTextStyle(settings_->header()->label(), TextStyle::subheadline, QFont::DemiBold);
  auto* group = new QWidget;
  QVBoxLayout* column = columnOf(group, kSettingsSpacing, {0, kSettingsTopPadding, 0, 0});
  // state() reads only the context, so it can be called before any of the controls exist.
  const CodingAgentCardState current = state();
  // The index ties a row to its entry in switches_, statusLines_, toggles_ and the state's
  // switches, so the state has to list the switches in the same order on each call.
  for (int i = 0; i < 2; ++i) column->addWidget(makeSwitchRow(i, current.switches[i]));
  column->addWidget(makePickerRow());
  column->addWidget(makeLabel(text(context_, kPreparedWhenUsed), TextStyle::footnote, "secondary"));
  settings_->setContent(group);
  return settings_;
}

QWidget* CodingAgentCard::makeSwitchRow(int index, const CodingAgentSwitch& row) {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, kSwitchRowPadding, 0, kSwitchRowPadding);
  layout->setSpacing(kSwitchRowSpacing);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(kSwitchTextSpacing);
  const QString title = text(context_, row.title);
  texts->addWidget(makeLabel(title, TextStyle::subheadline, "primary", QFont::Medium));
  // Left empty here; sync() sets the text.
  statusLines_[index] = makeLabel({}, TextStyle::caption, "secondary");
  texts->addWidget(statusLines_[index]);
  // The texts take the spare width, which keeps the switch at the right edge.
  layout->addLayout(texts, 1);
  // Comes on top of the layout's own spacing: 12 + 12 = 24 between texts and switch.
  layout->addSpacing(kSwitchRowMinimumGap);
  switches_[index] = new SwitchButton;
  switches_[index]->setAccessibleName(title);
  layout->addWidget(switches_[index], 0, Qt::AlignVCenter);

  // Lets the change callback below capture the context without capturing the card. The capture
  // refers to the ViewContext itself, so it stays valid after this method returns.
  ViewContext& context = context_;
  // Copied because row belongs to the state held by makeSettings(), which is gone by the time the
  // switch is pressed.
  const std::string profile = row.profile;
  // The first callback asks for the state anew on each call, so the switch follows the model and
  // not the value it was built with.
  toggles_[index] = new ControlledToggle(
      switches_[index], context_.operations, [this, index] { return state().switches[index].isOn; },
      [&context, profile](bool wanted) {
        return context.systemModel.setCodingAgentEnabled(wanted, profile);
      });
  return widget;
}

QWidget* CodingAgentCard::makePickerRow() {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kPickerSpacing);
  const QString title = text(context_, kDefaultDelegatedAssistant);
  // The settings group's font: the picker's title sets none of its own.
  QLabel* label = makeLabel(title, TextStyle::subheadline, "primary", QFont::DemiBold);
  label->setWordWrap(false);
  layout->addWidget(label);
  picker_ = new QComboBox;
  picker_->setAccessibleName(title);
  layout->addWidget(picker_);
  layout->addStretch(1);

  ViewContext& context = context_;
  // The first callback supplies choices, selection and enabled state together from one state; the
  // second passes the chosen profile to the model and, like the switches' one, holds only the
  // context.
  controlledPicker_ = new ControlledPicker(
      picker_, context_.operations,
      [this] {
        // One snapshot for the whole value, so the selection and the choices belong together.
        const DefaultAgentPicker picker = state().picker;
        PickerValue value{.choices = {}, .selection = picker.selection, .enabled = picker.enabled};
        for (const AgentChoice& choice : picker.choices) {
          // Pairs the profile, which identifies the choice, with the translated title the user
          // sees.
          value.choices.push_back({choice.profile, text(context_, choice.title)});
        }
        return value;
      },
      [&context](std::string profile) {
        return context.systemModel.setDefaultCodingAgent(std::move(profile));
      });
  return widget;
}

// Nothing is cached, so a caller sees the model as it is at the call; keep the result in a local
// when several parts of it have to agree.
CodingAgentCardState CodingAgentCard::state() const {
  const app::TesselSystemViewModel& model = context_.systemModel;
  return codingAgentCardState(model.codingAgentPreferences(), model.codingAgentStatuses(),
                              model.isChangingService());
}

void CodingAgentCard::sync() {
  // One snapshot serves the content and both status lines. The toggles and the picker are not
  // handed it: they fetch the state themselves through their callbacks.
  const CodingAgentCardState current = state();
  content_->setEnabled(current.contentEnabled);
  for (int i = 0; i < 2; ++i) {
    statusLines_[i]->setText(text(context_, current.switches[i].statusLine));
    toggles_[i]->sync();
  }
  controlledPicker_->sync();
}

}  // namespace tessel::views
