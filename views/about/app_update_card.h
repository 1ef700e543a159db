#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "views/kit/card.h"

namespace tessel::views {

struct ViewContext;
class SystemErrorMessage;

// The "Update Tessel" card: the update's status (the last message, the running stage or the
// download's bar), "Cancel" while the update can still stop, "Update", and the About section's
// error below. Starts and cancels through the model only; holds no task.
class AppUpdateCard : public Card {
 public:
  explicit AppUpdateCard(ViewContext& context, QWidget* parent = nullptr);

  // Shows the model's update state now.
  void sync();

  QLabel* messageLabel() const { return message_; }
  QLabel* stageLabel() const { return stage_; }
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* updateButton() const { return update_; }
  SystemErrorMessage* errorMessage() const { return error_; }

 private:
  ViewContext& context_;
  QLabel* message_;
  QLabel* stage_;
  QProgressBar* progress_;
  QPushButton* cancel_;
  QPushButton* update_;
  SystemErrorMessage* error_;
};

}  // namespace tessel::views
