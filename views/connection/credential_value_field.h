#pragma once

#include <functional>
#include <optional>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include "views/kit/view_context.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

// One credential row: its label, a read-only one-line box that scrolls sideways and never
// elides, an optional reveal button and a copy button. The row keeps no state: apply() shows a
// CredentialRow, and the buttons call the actions the owner gives.
class CredentialValueField : public QWidget {
 public:
  // `reveal` may be empty: the row then has no reveal button whatever it is given.
  CredentialValueField(ViewContext& context, std::function<void()> copy,
                       std::function<void()> reveal, QWidget* parent = nullptr);

  // Shows `row`. The secret row carries the widget property "privacySensitive" = true.
  void apply(const CredentialRow& row);
  // Label above the box (none), or in a column exactly `width` pixels wide beside it.
  void setLabelWidth(std::optional<int> width);

  QLabel* label() const { return label_; }
  QLineEdit* valueBox() const { return value_; }
  // Null when the row has no reveal action.
  QToolButton* revealButton() const { return revealButton_; }
  QToolButton* copyButton() const { return copyButton_; }

 private:
  void arrange();

  ViewContext& context_;
  std::optional<int> labelWidth_;
  QPointer<QLabel> label_;
  QPointer<QWidget> box_;
  QPointer<QLineEdit> value_;
  QPointer<QToolButton> revealButton_;
  QPointer<QToolButton> copyButton_;
  QPointer<QBoxLayout> layout_;
};

}  // namespace tessel::views
