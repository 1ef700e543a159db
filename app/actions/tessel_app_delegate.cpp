/*
 * Connects application events and menu choices to the shared actions, and keeps the status menu in
 * step with the model. Launching shows the item, subscribes to the model and spawns the load; the
 * refresh timer starts only after that load ends. Model changes pass through deliver(), which
 * stores the presentation that both the menu and the service toggle read. Coroutines are spawned
 * through startTask, which holds their handles.
 */
#include "app/actions/tessel_app_delegate.h"

#include <algorithm>
#include <utility>

#include "app/actions/tessel_app_actions.h"
#include "app/model/system_view_model.h"
#include "base/async/sleep_for.h"

namespace tessel::app {

namespace {

constexpr std::string_view kBackgroundArgument = "--background";

// These are the model fields modelPresentation() copies; a field newly shown in the menu must be
// added here too, or its changes will not rebuild the menu.
bool isMenuField(TesselSystemField field) {
  return field == TesselSystemField::serviceState || field == TesselSystemField::isServiceEnabled ||
         field == TesselSystemField::isChangingService;
}

}  // namespace

bool launchedInBackground(std::span<const std::string> arguments) {
  return std::find(arguments.begin(), arguments.end(), kBackgroundArgument) != arguments.end();
}

TesselAppDelegate::TesselAppDelegate(Parts parts)
    : model_(parts.model),
      actions_(parts.actions),
      launchedInBackground_(parts.launchedInBackground),
      statusItem_(parts.statusItem),
      menuPresentation_{.localization = std::move(parts.localization)},
      windows_(parts.windows),
      timers_(parts.timers),
      executor_(parts.executor) {}

TesselAppDelegate::~TesselAppDelegate() = default;

void TesselAppDelegate::applicationDidFinishLaunching() {
  statusItem_.show();
  rebuildMenu();
  followModel();
  startTask(launch());
  if (launchedInBackground_) startTask(hideWindowsAfterLaunchStarts());
}

void TesselAppDelegate::applicationDidBecomeActive() {
  // The refresh is skipped until a first state has been read, which is the job of the launch task.
  if (model_.serviceState() == TesselServiceState::loading) return;
  startTask(actions_.refreshServiceState(true));
}

bool TesselAppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  openTessel();
  return false;
}

void TesselAppDelegate::applicationWillTerminate() {
  // Resetting the timer is not enough by itself: a launch still suspended in load() would create a
  // new one when it resumes, so launch() tests this flag.
  terminating_ = true;
  timer_.reset();
}

void TesselAppDelegate::openTessel() {
  windows_.activate();
  if (!actions_.focusWindow()) actions_.createWindow();
}

void TesselAppDelegate::toggleService() { startTask(toggleServiceWhenRun()); }

void TesselAppDelegate::updateTessel() {
  windows_.activate();
  actions_.openUpdate();
}

void TesselAppDelegate::quitTessel() { windows_.terminate(); }

void TesselAppDelegate::perform(StatusMenuAction action) {
  switch (action) {
    case StatusMenuAction::none:
      return;
    case StatusMenuAction::openTessel:
      return openTessel();
    case StatusMenuAction::toggleService:
      return toggleService();
    case StatusMenuAction::updateTessel:
      return updateTessel();
    case StatusMenuAction::quitTessel:
      return quitTessel();
  }
}

void TesselAppDelegate::rebuildMenu() { statusItem_.setMenu(buildStatusMenu(menuPresentation_)); }

TesselMenuPresentation TesselAppDelegate::modelPresentation() const {
  return {.serviceState = model_.serviceState(),
          .isServiceEnabled = model_.isServiceEnabled(),
          .localization = menuPresentation_.localization,
          .isChangingService = model_.isChangingService()};
}

void TesselAppDelegate::followModel() {
  menuStateSubscription_ = model_.subscribe([this](TesselSystemField field) {
    if (isMenuField(field)) deliver(modelPresentation());
  });
  deliver(modelPresentation());
}

void TesselAppDelegate::deliver(TesselMenuPresentation presentation) {
  // Compares with the last delivery rather than menuPresentation_, so the first one is accepted
  // even when it equals the initial presentation. The optional is empty then and equals no value.
  if (lastDelivered_ == presentation) return;
  lastDelivered_ = presentation;
  menuPresentation_ = std::move(presentation);
  rebuildMenu();
}

void TesselAppDelegate::startRefreshTimer() {
  timer_.reset();
  timer_ = timers_.scheduleRepeating(
      refreshInterval, [this] { startTask(actions_.refreshServiceState(true)); });
}

void TesselAppDelegate::startTask(base::Task<void> task) {
  // Finished handles are swept on each start; otherwise the refresh timer alone would add 240 an
  // hour to the list.
  std::erase_if(tasks_, [](const base::SpawnHandle<void>& handle) { return handle.done(); });
  tasks_.push_back(base::spawn(executor_, std::move(task)));
}

base::Task<void> TesselAppDelegate::launch() {
  co_await actions_.load();
  if (!terminating_) startRefreshTimer();
}

base::Task<void> TesselAppDelegate::hideWindowsAfterLaunchStarts() {
  // A zero-length sleep gives way to the launch task, which was spawned first, before the windows
  // are hidden.
  co_await base::sleepFor(std::chrono::nanoseconds::zero());
  windows_.orderOutWindows();
}

base::Task<void> TesselAppDelegate::toggleServiceWhenRun() {
  // The flag is read when the task runs, not when the entry is clicked. If the menu then shows the
  // service as enabled, this requests false and stops it.
  co_await actions_.setServiceEnabled(!menuPresentation_.isServiceEnabled);
}

}  // namespace tessel::app
