/*
 * Keeps the service state shown to subscribers in step with snapshots read through the
 * dependencies, and puts service changes in a queue. Reads are numbered as they begin, so
 * overlapping ones can finish in any order without an older result replacing a newer one. A change
 * takes the busy flag, awaits its entries, applies a fresh snapshot and only then gives the flag
 * up. Small guard objects in the coroutine frames undo a wait or a read whose Task is dropped
 * half-way.
 */
#include "app/model/system_view_model.h"

#include <algorithm>
#include <utility>

#include "app/messages.h"

namespace tessel::app {

using Field = TesselSystemField;

TesselSystemViewModel::TesselSystemViewModel(TesselSystemDependencies dependencies,
                                             config::TesselLocalization localization,
                                             base::Executor& executor)
    : dependencies_(std::move(dependencies)),
      localization_(std::move(localization)),
      executor_(executor) {
  // Read through the member, since the parameter has been moved from. Both flags are assigned
  // without a notification, as nobody can have subscribed yet.
  needsAccessibilityRefresh_ = dependencies_.loadAccessibilityRefreshPending();
  pendingTunnelRecovery_ = dependencies_.loadPendingTunnelRecovery();
}

TesselSystemViewModel::~TesselSystemViewModel() = default;

Subscription TesselSystemViewModel::subscribe(std::function<void(TesselSystemField)> callback) {
  return observers_.subscribe(std::move(callback));
}

void TesselSystemViewModel::setRecoveringService(bool recovering) {
  publish(Field::isRecoveringService, isRecoveringService_, recovering);
}

void TesselSystemViewModel::setAccessibilitySetupTarget(
    std::optional<TesselAccessibilitySetupTarget> target) {
  publish(Field::accessibilitySetupTarget, accessibilitySetupTarget_, target);
}

void TesselSystemViewModel::setFileAccess(std::vector<TesselFileAccess> folders) {
  publish(Field::fileAccess, fileAccess_, std::move(folders));
}

void TesselSystemViewModel::markPendingTunnelRecovery() {
  if (pendingTunnelRecovery_) return;
  pendingTunnelRecovery_ = true;
  dependencies_.savePendingTunnelRecovery(true);
}

void TesselSystemViewModel::apply(const TesselServiceSnapshot& snapshot) {
  publish(Field::serviceState, serviceState_, snapshot.state);
  publish(Field::isServiceEnabled, isServiceEnabled_, snapshot.isEnabled);
  bool running = snapshot.state == TesselServiceState::running;
  if (running && pendingTunnelRecovery_) {
    pendingTunnelRecovery_ = false;
    dependencies_.savePendingTunnelRecovery(false);
  }
  // Returning here keeps a conflict just recorded from being cleared further down by the same
  // snapshot.
  if (snapshot.localConnectionInUse && !localConnectionFailure_) {
    localConnectionFailure_ = LocalConnectionFailure{false};
    return;
  }
  if (!running || !localConnectionFailure_) return;
  // Rebuilds the text from the recorded flag and compares, so an unrelated error shown since then
  // stays on screen.
  if (errorMessage_ == localConnectionErrorMessage(localConnectionFailure_->recoveryFailed)) {
    publish(Field::errorMessage, errorMessage_, std::nullopt);
  }
  localConnectionFailure_.reset();
}

std::string TesselSystemViewModel::localConnectionErrorMessage(bool recoveryFailed) const {
  return text(recoveryFailed ? kLocalConnectionBusyRecoveryFailed : kLocalConnectionBusy);
}

// The section goes first, so a subscriber told of the new message already finds the section it
// belongs to.
void TesselSystemViewModel::showError(TesselSection section, std::string_view key) {
  publish(Field::errorSection, errorSection_, section);
  publish(Field::errorMessage, errorMessage_, text(key));
}

void TesselSystemViewModel::recordLocalConnectionFailure(bool recoveryFailed) {
  localConnectionFailure_ = LocalConnectionFailure{recoveryFailed};
  publish(Field::errorSection, errorSection_, TesselSection::settings);
  publish(Field::errorMessage, errorMessage_, localConnectionErrorMessage(recoveryFailed));
}

bool TesselSystemViewModel::tryBeginServiceMutation() {
  if (isChangingService_) return false;
  publish(Field::isChangingService, isChangingService_, true);
  return true;
}

// Takes a waiter out of the queue when its Task is abandoned before its turn came, and passes on
// a turn handed to it that it can no longer take.
struct TesselSystemViewModel::WaiterRelease {
  TesselSystemViewModel* model;
  std::shared_ptr<base::Gate<>> turn;
  bool resumed = false;

  ~WaiterRelease() {
    // Still false only when the frame is destroyed during the wait. Suppose A holds the flag while
    // B and C wait: if B is dropped early, its gate is simply erased; if A has already popped B's
    // gate, the flag is B's to give up, and ending the mutation here passes it to C.
    if (resumed) return;
    std::deque<std::shared_ptr<base::Gate<>>>& waiters = model->serviceMutationWaiters_;
    auto queued = std::find(waiters.begin(), waiters.end(), turn);
    if (queued != waiters.end()) {
      waiters.erase(queued);
    } else {
      model->endServiceMutation();
    }
  }
};

base::Task<void> TesselSystemViewModel::acquireServiceMutation() {
  if (tryBeginServiceMutation()) co_return;
  auto turn = std::make_shared<base::Gate<>>();
  serviceMutationWaiters_.push_back(turn);
  // Created after the gate is queued: were queuing to throw with the guard in place, the guard
  // would miss the gate and give up a flag held by someone else.
  WaiterRelease release{this, turn};
  co_await turn->wait();
  // Without this the guard would give the flag away again as this coroutine finishes.
  release.resumed = true;
}

void TesselSystemViewModel::endServiceMutation() {
  if (serviceMutationWaiters_.empty()) {
    publish(Field::isChangingService, isChangingService_, false);
    return;
  }
  // The busy flag stays true throughout the handover, so a newcomer's attempt to take it is
  // refused and cannot overtake the queue.
  std::shared_ptr<base::Gate<>> next = std::move(serviceMutationWaiters_.front());
  serviceMutationWaiters_.pop_front();
  // The gate posts the waiter's resumption: it never runs inside the holder.
  next->open();
}

// Ends a read that others may share, however its reader ends: with its snapshot, or with none
// when the read failed or its Task was abandoned, so that those sharing it read afresh.
struct TesselSystemViewModel::ReadRelease {
  TesselSystemViewModel* model;
  std::shared_ptr<RunningRead> read;

  ~ReadRelease() { settle(std::nullopt); }

  void settle(std::optional<TesselServiceSnapshot> snapshot) {
    if (!read) return;
    // A later read may have taken this place, and it must stay shareable. Clearing comes before
    // the gate opens, so nobody joins a read that is already over.
    if (model->runningRead_ == read) model->runningRead_.reset();
    // Emptying the pointer makes the destructor's second call do nothing after a normal finish.
    std::exchange(read, nullptr)->done.open(std::move(snapshot));
  }
};

base::Task<TesselSystemViewModel::NumberedSnapshot> TesselSystemViewModel::readServiceSnapshot() {
  auto read = std::make_shared<RunningRead>();
  read->number = ++readsBegun_;
  runningRead_ = read;
  ReadRelease release{this, read};
  TesselServiceSnapshot snapshot = co_await dependencies_.loadServiceSnapshot();
  release.settle(snapshot);
  co_return NumberedSnapshot{read->number, snapshot};
}

base::Task<TesselSystemViewModel::NumberedSnapshot> TesselSystemViewModel::sharedServiceSnapshot() {
  // The local pointer keeps the gate alive through the wait, because settling drops the model's
  // own reference.
  if (std::shared_ptr<RunningRead> running = runningRead_) {
    std::optional<TesselServiceSnapshot> shared = co_await running->done.wait();
    if (shared) co_return NumberedSnapshot{running->number, *shared};
  }
  NumberedSnapshot fresh = co_await readServiceSnapshot();
  co_return fresh;
}

// Does not join a running read, which may have begun before the change whose result is wanted
// here.
base::Task<void> TesselSystemViewModel::readAndApplyServiceSnapshot() {
  NumberedSnapshot read = co_await readServiceSnapshot();
  applyRead(read);
}

// If reads 1 and 2 overlap and 2 is applied first, 1 is dropped because 1 < 2. Equal numbers pass,
// so a refresh sharing a read may apply it again.
void TesselSystemViewModel::applyRead(const NumberedSnapshot& read) {
  // A read begun before one already applied may predate a change that read has shown.
  if (read.number < lastAppliedRead_) return;
  lastAppliedRead_ = read.number;
  apply(read.snapshot);
}

// The member pointer picks the closure to run. Any exception becomes false, which lets a caller go
// on to its next step.
base::Task<bool> TesselSystemViewModel::succeeds(
    std::function<base::Task<void>()> TesselSystemDependencies::*entry) {
  try {
    co_await (dependencies_.*entry)();
  } catch (...) {
    co_return false;
  }
  co_return true;
}

base::Task<void> TesselSystemViewModel::load() {
  try {
    dependencies_.configureLaunchAtLogin();
  } catch (...) {
    showError(TesselSection::settings, kLaunchAtLoginNotConfigured);
  }
  // Read after the configuration attempt, and also when that failed, so loading carries on with
  // the error showing.
  publish(Field::isLaunchAtLoginEnabled, isLaunchAtLoginEnabled_,
          dependencies_.loadLaunchAtLoginEnabled());
  publish(Field::isBrowserAutomationEnabled, isBrowserAutomationEnabled_,
          dependencies_.loadBrowserAutomationEnabled());
  publish(Field::isBrowserAutomationAvailable, isBrowserAutomationAvailable_,
          dependencies_.browserAutomationAvailable());
  co_await readAndApplyServiceSnapshot();
  co_await refreshPermissions();
  publish(Field::fileAccess, fileAccess_, dependencies_.uncheckedStandardFolders());
  co_await loadCodingAgents();
  presentUpdateOutcome();
}

base::Task<void> TesselSystemViewModel::refreshServiceState(bool allowTunnelRecovery) {
  NumberedSnapshot first = co_await sharedServiceSnapshot();
  bool recoveryDue =
      allowTunnelRecovery && pendingTunnelRecovery_ && first.snapshot.canRecoverTunnel;
  // The flag is tried only when a recovery is due. If it is held, the snapshot is still applied
  // and the recovery stays pending for a later refresh.
  if (!recoveryDue || !tryBeginServiceMutation()) {
    applyRead(first);
    co_return;
  }
  try {
    co_await dependencies_.recoverMissingTunnel();
  } catch (...) {
    // The recovery reports nothing; the next snapshot shows how it went.
  }
  // Applied before the flag is released, so the next holder starts from the state the recovery
  // left. Unless that state is running, the recovery remains pending.
  co_await readAndApplyServiceSnapshot();
  endServiceMutation();
}

base::Task<void> TesselSystemViewModel::stopServicesAfterLocalConnectionConflict() {
  if (!localConnectionFailure_) co_return;
  co_await acquireServiceMutation();
  // Checked again because an earlier holder may have disabled the services or cleared the conflict
  // during the wait; the flag now held must be given up on this path too.
  if (!isServiceEnabled_ || !localConnectionFailure_) {
    endServiceMutation();
    co_return;
  }
  // Two separate awaits, so the Core is stopped even when the Tunnel could not be.
  bool tunnelStopped = co_await succeeds(&TesselSystemDependencies::stopTunnel);
  bool coreStopped = co_await succeeds(&TesselSystemDependencies::stopServiceCore);
  co_await readAndApplyServiceSnapshot();
  // The snapshot just applied may have cleared the conflict, and then no error is shown. Otherwise
  // one failed stop is enough: true and false give recoveryFailed = true.
  if (localConnectionFailure_) recordLocalConnectionFailure(!(tunnelStopped && coreStopped));
  endServiceMutation();
}

}  // namespace tessel::app
