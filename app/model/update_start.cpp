/*
 * Drives an app update from start to final message and shows how an earlier one ended. A start
 * takes the service-mutation slot, then runUpdate awaits the updater, republishes its progress and
 * turns the result or exception into a message. The slot is given back unless an update was
 * applied. Separately, the stored outcome is presented once per transaction, and its ID also keys
 * the dismissal of the connection guidance.
 */
#include <exception>
#include <stop_token>
#include <string_view>
#include <utility>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "base/cancellation.h"
#include "update/messages.h"
#include "update/update_error.h"
#include "update/update_outcome.h"

namespace tessel::app {

using Field = TesselSystemField;
using update::TesselUpdateOutcome;
using update::TesselUpdateProgress;

void TesselSystemViewModel::startUpdate() {
  // The slot must be taken first: when it is refused, nothing is published and the running task
  // and its messages stay as they are.
  if (!tryBeginServiceMutation()) return;
  publish(Field::errorSection, errorSection_, TesselSection::about);
  publish(Field::updateMessage, updateMessage_, std::nullopt);
  publish(Field::errorMessage, errorMessage_, std::nullopt);
  // Set before the spawn, because cancelUpdate ignores requests while there is no progress value.
  publish(Field::updateProgress, updateProgress_, TesselUpdateProgress::checking());
  updateTask_ = base::spawn(executor_, runUpdate());
}

void TesselSystemViewModel::cancelUpdate() {
  // A finished task can stay in updateTask_ until a later executor turn, so the empty progress is
  // what marks the update as over.
  if (!updateTask_ || !updateProgress_) return;
  // Installing is past the point of cancelling; in other stages the request goes to the task's
  // stop token.
  if (updateProgress_->stage == TesselUpdateProgress::Stage::installing) return;
  updateTask_->cancel();
}

base::Task<void> TesselSystemViewModel::runUpdate() {
  std::stop_token stop = co_await base::currentStopToken();
  TesselUpdateProgressHandler progress = [this](TesselUpdateProgress value) {
    publish(Field::updateProgress, updateProgress_, value);
  };
  // Stays false when performUpdate throws, so a failed or cancelled update still gives the slot
  // back below.
  bool applied = false;
  std::exception_ptr failure;
  try {
    base::Task<bool> update = dependencies_.performUpdate(progress, stop);
    bool updated = co_await std::move(update);
    applied = updated;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    showUpdateFailure(failure);
  } else {
    publish(Field::updateMessage, updateMessage_, text(applied ? kUpdateApplied : kUpToDate));
  }
  publish(Field::updateProgress, updateProgress_, std::nullopt);
  // The handle owns this very Task: it is let go on a later turn.
  executor_.post([this, alive = std::weak_ptr(alive_)] {
    // The weak pointer is tested first, since `this` may be gone by then. If another update has
    // started meanwhile, updateTask_ holds that unfinished task, and done() keeps it from being
    // dropped.
    if (alive.expired() || !updateTask_ || !updateTask_->done()) return;
    updateTask_.reset();
  });
  // An applied update is replacing the bundles: no other change may start any more.
  if (!applied) endServiceMutation();
}

// Rethrows the stored exception only to sort it by type: cancellation is an ordinary update
// message, anything else an error message.
void TesselSystemViewModel::showUpdateFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const base::CancellationError&) {
    publish(Field::updateMessage, updateMessage_, text(update::kUpdateCancelled));
  } catch (...) {
    publish(Field::errorMessage, errorMessage_,
            text(update::updateErrorMessage(std::current_exception())));
  }
}

void TesselSystemViewModel::presentUpdateOutcome() {
  std::optional<TesselUpdateOutcome> outcome;
  try {
    outcome = dependencies_.loadUpdateOutcome();
  } catch (...) {
    // No transaction ID is recorded here, so a later call tries to load the outcome again.
    publish(Field::updateMessage, updateMessage_, text(update::kPreviousUpdateNeedsAttention));
    return;
  }
  // Repeated calls for one transaction publish nothing more, so a message cleared since then does
  // not come back.
  if (!outcome || presentedUpdateTransactionID_ == outcome->transactionID) return;
  presentedUpdateTransactionID_ = outcome->transactionID;
  switch (outcome->state) {
    case TesselUpdateOutcome::State::rolledBack:
      publish(Field::updateMessage, updateMessage_, text(kUpdateRolledBack));
      return;
    case TesselUpdateOutcome::State::needsAttention:
      publish(Field::updateMessage, updateMessage_, text(update::kPreviousUpdateNeedsAttention));
      return;
    case TesselUpdateOutcome::State::committed:
      // Dismissal counts for one transaction only: with A dismissed, a committed B shows the
      // guidance again.
      if (dependencies_.loadDismissedUpdateGuidance() != outcome->transactionID) {
        publish(Field::showsConnectionRefreshGuidance, showsConnectionRefreshGuidance_, true);
      }
      publish(Field::updateMessage, updateMessage_,
              outcome->pendingAcceptance ? std::optional(text(kUpdateVerificationPending))
                                         : std::nullopt);
      return;
  }
}

void TesselSystemViewModel::dismissConnectionRefreshGuidance() {
  publish(Field::showsConnectionRefreshGuidance, showsConnectionRefreshGuidance_, false);
  // Without a presented outcome there is no ID to remember, so the guidance is only hidden.
  if (presentedUpdateTransactionID_) {
    dependencies_.saveDismissedUpdateGuidance(*presentedUpdateTransactionID_);
  }
}

void TesselSystemViewModel::runtimeProductSurfaceUpgradeFailed() {
  showError(TesselSection::about, kStartupUpgradeFailed);
}

}  // namespace tessel::app
