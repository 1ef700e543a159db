#pragma once

#include <array>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "views/kit/card.h"
#include "views/kit/disclosure.h"
#include "views/kit/switch_button.h"
#include "views/kit/view_context.h"
#include "views/presenters/coding_agent_presentation.h"

namespace tessel::views {

class ControlledPicker;
class ControlledToggle;

// The card "Coding Task Delegation": what delegation does, and under the "Assistant Settings"
// disclosure (collapsed when the card is made; the flag lives only in the card) a switch per
// agent with its preparation status, the default picker and a note. Switches and picker show the
// state model's saved values and change them only through its operations; the whole content is
// disabled while a service change runs.
class CodingAgentCard : public Card {
 public:
  explicit CodingAgentCard(ViewContext& context, QWidget* parent = nullptr);

  // Shows what the state model publishes.
  void sync();

  // Everything below the title.
  QWidget* content() const { return content_; }
  Disclosure* settings() const { return settings_; }
  // Codex (0) and Claude (1): the switch and its status line.
  SwitchButton* agentSwitch(int index) const { return switches_[index]; }
  QLabel* statusLine(int index) const { return statusLines_[index]; }
  QComboBox* picker() const { return picker_; }

 private:
  CodingAgentCardState state() const;
  QWidget* makeHeader();
  QWidget* makeSettings();
  QWidget* makeSwitchRow(int index, const CodingAgentSwitch& row);
  QWidget* makePickerRow();

  ViewContext& context_;
  QPointer<QWidget> content_;
  QPointer<Disclosure> settings_;
  std::array<QPointer<SwitchButton>, 2> switches_;
  std::array<QPointer<QLabel>, 2> statusLines_;
  std::array<QPointer<ControlledToggle>, 2> toggles_;
  QPointer<QComboBox> picker_;
  QPointer<ControlledPicker> controlledPicker_;
};

}  // namespace tessel::views
