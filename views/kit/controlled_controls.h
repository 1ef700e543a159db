#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QString>

#include "base/async/task.h"

namespace tessel::views {

class OperationRunner;

// A switch or toggle that shows a model's value and changes it only through the model's
// operation. A user change runs `change(wanted)` through the runner (not awaited), and the
// control at once shows the model's value again with its signals blocked; from then on it
// follows what the model publishes (call sync() from the page's sync()), and it syncs once more
// when the operation ends, so a refused or failed change snaps back. Owned by the control.
//
// `change` returns the model's (or the actions') operation itself, such as
// `[&model](bool on) { return discardResult(model.setBrowserAutomationEnabled(on)); }`: never a
// lambda coroutine with captures, whose captures die with the control while the operation runs.
class ControlledToggle : public QObject {
 public:
  ControlledToggle(QAbstractButton* control, OperationRunner& runner, std::function<bool()> value,
                   std::function<base::Task<void>(bool wanted)> change);

  // Shows the model's value, signals blocked.
  void sync();

 private:
  void userChanged(bool wanted);

  QPointer<QAbstractButton> control_;
  OperationRunner& runner_;
  std::function<bool()> value_;
  std::function<base::Task<void>(bool)> change_;
};

// One choice of a picker: the identifier the model knows and the title shown (translated, or
// data verbatim).
struct PickerChoice {
  std::string id;
  QString title;

  bool operator==(const PickerChoice&) const = default;
};

// What a picker shows: its choices, the model's selection and whether it is enabled. A
// selection absent from the choices shows empty, and the picker is then disabled.
struct PickerValue {
  std::vector<PickerChoice> choices;
  std::optional<std::string> selection;
  bool enabled = true;

  bool operator==(const PickerValue&) const = default;
};

// A combo box held to a model's selection as ControlledToggle holds a switch: a user choice
// runs `change(id)` (not awaited), the box at once shows the model's value again (signals
// blocked), follows the model through sync() and syncs once more when the operation ends.
// Owned by the box.
class ControlledPicker : public QObject {
 public:
  ControlledPicker(QComboBox* control, OperationRunner& runner, std::function<PickerValue()> value,
                   std::function<base::Task<void>(std::string id)> change);

  // Shows the model's choices, selection and enabled flag, signals blocked.
  void sync();

 private:
  void userChose(int index);

  QPointer<QComboBox> control_;
  OperationRunner& runner_;
  std::function<PickerValue()> value_;
  std::function<base::Task<void>(std::string)> change_;
  std::vector<PickerChoice> shown_;
};

}  // namespace tessel::views
