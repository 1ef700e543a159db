#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/actions/repeating_timer.h"
#include "app/actions/status_item.h"
#include "app/actions/tessel_menu_presentation.h"
#include "app/actions/window_host.h"
#include "app/model/observers.h"
#include "base/async/executor.h"
#include "base/async/spawn.h"
#include "config/tessel_localization.h"

namespace tessel::app {

class TesselAppActions;
class TesselSystemViewModel;

// True when an argument is "--background" exactly.
bool launchedInBackground(std::span<const std::string> arguments);

// The application's delegate: the status item and its menu following the model, the launch
// task, the refresh timer, and the reactions to activation, reopening and termination. Main
// thread only; every task it starts runs on `executor` and is dropped with the delegate. The
// model, the actions, the status item, the window host, the scheduler and the executor outlive
// it.
class TesselAppDelegate {
 public:
  // The refresh loop's period.
  static constexpr std::chrono::seconds refreshInterval{15};

  struct Parts {
    TesselSystemViewModel& model;
    TesselAppActions& actions;
    config::TesselLocalization localization;
    bool launchedInBackground = false;
    StatusItem& statusItem;
    WindowHost& windows;
    TimerScheduler& timers;
    base::Executor& executor;
  };

  explicit TesselAppDelegate(Parts parts);
  ~TesselAppDelegate();
  TesselAppDelegate(const TesselAppDelegate&) = delete;
  TesselAppDelegate& operator=(const TesselAppDelegate&) = delete;

  // Shows the status item and its menu, follows the model, starts the launch task (the model's
  // load, then the refresh timer) and, for a background launch, hides the windows once that task
  // first suspends.
  void applicationDidFinishLaunching();
  // Refreshes with Tunnel recovery allowed, unless the state is still loading.
  void applicationDidBecomeActive();
  // Opens the app's window; always false.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // Stops the refresh timer.
  void applicationWillTerminate();

  // The menu's actions.
  void openTessel();
  void toggleService();
  void updateTessel();
  void quitTessel();
  // The action of a chosen menu entry; none does nothing.
  void perform(StatusMenuAction action);

  const TesselMenuPresentation& menuPresentation() const { return menuPresentation_; }
  // The refresh timer runs.
  bool hasRefreshTimer() const { return timer_ != nullptr; }

 private:
  void rebuildMenu();
  // The menu's fields of the model now, with the app's localisation.
  TesselMenuPresentation modelPresentation() const;
  // Rebuilds the menu for the presentations the model delivers, dropping repeats.
  void followModel();
  void deliver(TesselMenuPresentation presentation);
  void startRefreshTimer();
  // Runs `task` on the main thread, keeping it while it runs.
  void startTask(base::Task<void> task);
  // The actions' launch sequence, then the refresh timer.
  base::Task<void> launch();
  // Yields once, then hides the windows.
  base::Task<void> hideWindowsAfterLaunchStarts();
  // Starts or stops the services as the menu shows them when the task runs.
  base::Task<void> toggleServiceWhenRun();

  TesselSystemViewModel& model_;
  TesselAppActions& actions_;
  bool launchedInBackground_;
  StatusItem& statusItem_;
  TesselMenuPresentation menuPresentation_;
  Subscription menuStateSubscription_;
  // The presentation the model delivered last; none before the first.
  std::optional<TesselMenuPresentation> lastDelivered_;
  // Termination has begun: the launch task no longer starts the timer.
  bool terminating_ = false;
  std::unique_ptr<RepeatingTimer> timer_;
  WindowHost& windows_;
  TimerScheduler& timers_;
  base::Executor& executor_;
  std::list<base::SpawnHandle<void>> tasks_;
};

}  // namespace tessel::app
