/*
 * Shows the state of an update and offers the buttons that start and cancel it. Clicks go to the
 * system model, and the widgets are never set from the click itself: sync reads the model, turns
 * it into a presentation and applies that to each widget. The card keeps no update state of its
 * own, so calling sync again is harmless.
 */
#include "views/about/app_update_card.h"

#include <cmath>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/model/system_view_model.h"
#include "views/kit/labels.h"
#include "views/kit/system_error_message.h"
#include "views/kit/text.h"
#include "views/kit/view_context.h"
#include "views/messages.h"
#include "views/presenters/about_presentation.h"

namespace tessel::views {

namespace {

// The bar's steps: a fraction shows to a tenth of a percent.
constexpr int kProgressSteps = 1000;

}  // namespace

AppUpdateCard::AppUpdateCard(ViewContext& context, QWidget* parent)
    : Card(text(context, kUpdateTessel), parent), context_(context) {
  auto* stack = new QVBoxLayout;
  stack->setSpacing(12);
  stack->setContentsMargins(8, 8, 8, 8);

  auto* row = new QHBoxLayout;
  auto* status = new QVBoxLayout;
  status->setSpacing(4);
  message_ = makeLabel({}, TextStyle::footnote, "secondary");
  stage_ = makeLabel({}, TextStyle::footnote);
  progress_ = new QProgressBar;
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  status->addWidget(message_);
  status->addWidget(stage_);
  status->addWidget(progress_);
  // The status column takes the room between its start and the buttons.
  row->addLayout(status, 1);

  cancel_ = new QPushButton(text(context_, kCancelUpdate));
  update_ = new QPushButton(text(context_, kStartUpdate));
  row->addWidget(cancel_);
  row->addWidget(update_);
  stack->addLayout(row);

  error_ = new SystemErrorMessage(context_, app::TesselSection::about);
  stack->addWidget(error_);
  addLayout(stack);

  connect(update_, &QPushButton::clicked, this, [this] {
    context_.systemModel.startUpdate();
    // Shows the busy model at once, before the bridge's round.
    sync();
  });
  // No sync follows here, unlike after a start; the card shows the effect of a cancel at its next
  // sync.
  connect(cancel_, &QPushButton::clicked, this, [this] { context_.systemModel.cancelUpdate(); });
  // Runs after the stack has gone into the card, because Qt opens a widget made visible without a
  // parent as a window of its own.
  sync();
}

// Each optional part is hidden when absent and its text is cleared as well, so nothing stale
// remains in a hidden label.
void AppUpdateCard::sync() {
  const UpdateCardPresentation card = updateCard(updateCardState(context_.systemModel));
  message_->setVisible(card.message.has_value());
  message_->setText(card.message ? verbatim(*card.message) : QString());
  stage_->setVisible(card.stageText.has_value());
  stage_->setText(card.stageText ? text(context_, *card.stageText) : QString());
  progress_->setVisible(card.progressFraction.has_value());
  // Rounds to the nearest step: a fraction of 0.1234 gives 123 of 1000. A missing fraction resets
  // the hidden bar to 0.
  progress_->setValue(
      static_cast<int>(std::lround(card.progressFraction.value_or(0) * kProgressSteps)));
  cancel_->setVisible(card.showsCancel);
  update_->setEnabled(card.updateEnabled);
}

}  // namespace tessel::views
