/*
 * Ties a button or a combo box to a value function that is the only source of what it shows. A
 * user's action starts an operation and sync() then puts the widget back to the current value,
 * both at once and when the operation ends.
 */
#include "views/kit/controlled_controls.h"

#include <QSignalBlocker>

#include "views/kit/operation_runner.h"

namespace tessel::views {

ControlledToggle::ControlledToggle(QAbstractButton* control, OperationRunner& runner,
                                   std::function<bool()> value,
                                   std::function<base::Task<void>(bool wanted)> change)
    : QObject(control),
      control_(control),
      runner_(runner),
      value_(std::move(value)),
      change_(std::move(change)) {
  control->setCheckable(true);
  QObject::connect(control, &QAbstractButton::toggled, this,
                   [this](bool wanted) { userChanged(wanted); });
  sync();
}

void ControlledToggle::sync() {
  if (!control_) return;
  // Without the blocker, setChecked() would emit toggled, and showing a value would start a new
  // operation.
  const QSignalBlocker blocker(control_);
  control_->setChecked(value_());
}

void ControlledToggle::userChanged(bool wanted) {
  // The operation may finish after the control, and this object with it, has been deleted.
  QPointer<ControlledToggle> self(this);
  runner_.run(change_(wanted), [self] {
    if (self) self->sync();
  });
  sync();
}

ControlledPicker::ControlledPicker(QComboBox* control, OperationRunner& runner,
                                   std::function<PickerValue()> value,
                                   std::function<base::Task<void>(std::string id)> change)
    : QObject(control),
      control_(control),
      runner_(runner),
      value_(std::move(value)),
      change_(std::move(change)) {
  // Qt emits activated for a user's choice only, not for setCurrentIndex() calls.
  QObject::connect(control, &QComboBox::activated, this, [this](int index) { userChose(index); });
  sync();
}

void ControlledPicker::sync() {
  if (!control_) return;
  const PickerValue value = value_();
  const QSignalBlocker blocker(control_);
  // The items are rebuilt only when the choices differ, so an ordinary sync just moves the
  // selection.
  if (value.choices != shown_) {
    control_->clear();
    for (const PickerChoice& choice : value.choices) {
      control_->addItem(choice.title, QString::fromStdString(choice.id));
    }
    shown_ = value.choices;
  }
  int index = -1;
  // An index left at -1 clears the box and disables it below. Should an identifier occur twice,
  // the last one is selected.
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (value.selection && shown_[i].id == *value.selection) index = static_cast<int>(i);
  }
  control_->setCurrentIndex(index);
  control_->setEnabled(value.enabled && index >= 0);
}

void ControlledPicker::userChose(int index) {
  if (index < 0 || index >= static_cast<int>(shown_.size())) return;
  QPointer<ControlledPicker> self(this);
  runner_.run(change_(shown_[static_cast<std::size_t>(index)].id), [self] {
    if (self) self->sync();
  });
  sync();
}

}  // namespace tessel::views
