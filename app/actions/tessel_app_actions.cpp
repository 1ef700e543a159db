/*
 * Runs the launch, refresh and service-switch sequences as coroutines over the shared model.
 * Operations that may start the service raise the model's recovering flag first;
 * recoverServiceIfNeeded lowers it after polling, and the branches that skip polling lower it
 * themselves. load() records whether the preparation succeeded, and later refreshes consult that
 * before allowing Tunnel recovery. A new path that raises the flag must end in one of those two
 * ways.
 */
#include "app/actions/tessel_app_actions.h"

#include <stop_token>
#include <utility>

#include "app/model/system_view_model.h"
#include "base/async/sleep_for.h"
#include "base/cancellation.h"

namespace tessel::app {

TesselAppActions::TesselAppActions(TesselSystemViewModel& systemModel,
                                   Preparation prepareRuntimeProductSurface,
                                   std::vector<std::chrono::nanoseconds> serviceRecoveryDelays,
                                   Sleep sleep)
    : model_(systemModel),
      prepareRuntimeProductSurface_(std::move(prepareRuntimeProductSurface)),
      serviceRecoveryDelays_(std::move(serviceRecoveryDelays)),
      sleep_(std::move(sleep)) {}

TesselAppActions::Sleep TesselAppActions::defaultSleep() {
  return [](std::chrono::nanoseconds duration) { return base::sleepFor(duration); };
}

std::vector<std::chrono::nanoseconds> TesselAppActions::appServiceRecoveryDelays() {
  return std::vector<std::chrono::nanoseconds>(15, std::chrono::seconds(1));
}

void TesselAppActions::setSelectedSection(TesselSection section) {
  selectedSection_ = section;
  observers_.notify(0);
}

Subscription TesselAppActions::subscribe(std::function<void()> callback) {
  // The int that the observers pass carries no information, so the wrapper drops it and callers
  // read selectedSection() instead.
  return observers_.subscribe([callback = std::move(callback)](int) { callback(); });
}

void TesselAppActions::setCreateWindow(std::function<void()> createWindow) {
  createWindow_ = std::move(createWindow);
}

void TesselAppActions::setFocusWindow(std::function<bool()> focusWindow) {
  focusWindow_ = std::move(focusWindow);
}

void TesselAppActions::createWindow() const {
  if (createWindow_) createWindow_();
}

bool TesselAppActions::focusWindow() const { return focusWindow_ && focusWindow_(); }

base::Task<void> TesselAppActions::load() {
  model_.setRecoveringService(true);
  TesselRuntimePreparation preparation = co_await prepareRuntimeProductSurface_();
  bool prepared = preparation == TesselRuntimePreparation::ready;
  // Stored before the model loads, so a refresh that runs while load() is suspended below already
  // sees the result.
  runtimePrepared_ = prepared;
  co_await model_.load();
  if (!prepared) model_.runtimeProductSurfaceUpgradeFailed();
  if (model_.localConnectionFailure()) co_await model_.stopServicesAfterLocalConnectionConflict();
  // A failed preparation still loads the model and handles a connection conflict; only the polling
  // is left out.
  if (!prepared) {
    model_.setRecoveringService(false);
    co_return;
  }
  co_await recoverServiceIfNeeded();
}

base::Task<void> TesselAppActions::refreshServiceState(bool allowTunnelRecovery) {
  co_await model_.refreshServiceState(allowTunnelRecovery && runtimePrepared_);
  // Both conditions are read after the refresh has completed, so they reflect the state it has
  // just fetched.
  if (model_.isServiceEnabled() && model_.localConnectionFailure()) {
    co_await model_.stopServicesAfterLocalConnectionConflict();
  }
}

base::Task<void> TesselAppActions::setServiceEnabled(bool enabled) {
  co_await switchService(enabled, false);
}

base::Task<void> TesselAppActions::setBackgroundRunningAllowed(bool allowed) {
  co_await switchService(allowed, true);
}

base::Task<void> TesselAppActions::switchService(bool enabled, bool backgroundRunning) {
  // Returning before the flag is touched keeps a second request from altering the recovering state
  // of the change already under way.
  if (model_.isChangingService()) co_return;
  model_.setRecoveringService(enabled);
  base::Task<bool> change = backgroundRunning ? model_.setBackgroundRunningAllowed(enabled)
                                               : model_.setServiceEnabled(enabled);
  bool changed = co_await std::move(change);
  // Switching off never polls. A start that was not carried out also lands in the else branch,
  // which lowers the flag raised above.
  if (enabled && changed) {
    co_await recoverServiceIfNeeded();
  } else {
    model_.setRecoveringService(false);
  }
}

base::Task<void> TesselAppActions::setBrowserAutomationEnabled(bool enabled) {
  bool serviceWasEnabled = model_.isServiceEnabled();
  if (serviceWasEnabled) model_.setRecoveringService(true);
  bool accepted = co_await model_.setBrowserAutomationEnabled(enabled);
  // An accepted change that left an error message does not poll, nor does one made while the
  // service was disabled.
  if (accepted && serviceWasEnabled && !model_.errorMessage()) {
    co_await recoverServiceIfNeeded();
  } else {
    model_.setRecoveringService(false);
  }
}

bool TesselAppActions::serviceNeedsRecovery() const {
  return model_.isServiceEnabled() && model_.serviceState() != TesselServiceState::running;
}

base::Task<void> TesselAppActions::recoverServiceIfNeeded() {
  std::stop_token stop = co_await base::currentStopToken();
  // The check comes before each wait, so a running service costs no delay and an empty list only
  // lowers the flag. With fifteen one-second delays, a service that comes up during the third wait
  // is seen by the third refresh, and the fourth pass breaks out.
  for (std::chrono::nanoseconds delay : serviceRecoveryDelays_) {
    if (!serviceNeedsRecovery()) break;
    bool slept = co_await sleepQuietly(delay);
    // The token is checked as well because an injected sleep may return normally after
    // cancellation. Breaking rather than returning still reaches the line that lowers the flag.
    if (!slept || stop.stop_requested()) break;
    co_await refreshServiceState(false);
  }
  model_.setRecoveringService(false);
}

// Turns a std::exception from the sleep into a result, so the polling loop can end normally
// instead of unwinding past its final step.
base::Task<bool> TesselAppActions::sleepQuietly(std::chrono::nanoseconds delay) {
  try {
    co_await sleep_(delay);
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

void TesselAppActions::openUpdate() {
  setSelectedSection(TesselSection::about);
  // focusWindow() is also false when no callback is set, so that case falls through to creating a
  // window. The section is already About by then.
  if (!focusWindow()) createWindow();
  model_.startUpdate();
}

}  // namespace tessel::app
