#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "app/actions/tessel_runtime_preparation.h"
#include "app/model/observers.h"
#include "app/model/tessel_section.h"
#include "base/async/task.h"

namespace tessel::app {

class TesselSystemViewModel;

// The app-level operations the menu, the delegate and the window pages share: the launch
// sequence, the refresh, the service switches with the recovery polling after a start, the
// menu's Update, the selected page and the two window actions. Main thread only; the model
// outlives it.
class TesselAppActions {
 public:
  using Preparation = std::function<base::Task<TesselRuntimePreparation>()>;
  // Waits `duration`; throws (base::CancellationError) when the waiting Task is cancelled.
  using Sleep = std::function<base::Task<void>(std::chrono::nanoseconds duration)>;

  TesselAppActions(TesselSystemViewModel& systemModel, Preparation prepareRuntimeProductSurface,
                   std::vector<std::chrono::nanoseconds> serviceRecoveryDelays,
                   Sleep sleep = defaultSleep());
  TesselAppActions(const TesselAppActions&) = delete;
  TesselAppActions& operator=(const TesselAppActions&) = delete;

  // base::sleepFor on the waiting Task's own stop token.
  static Sleep defaultSleep();
  // The app's recovery polling: fifteen waits of one second.
  static std::vector<std::chrono::nanoseconds> appServiceRecoveryDelays();

  // The window page shown; published.
  TesselSection selectedSection() const { return selectedSection_; }
  void setSelectedSection(TesselSection section);
  // Calls `callback` after every assignment to selectedSection until the Subscription is dropped.
  [[nodiscard]] Subscription subscribe(std::function<void()> callback);

  TesselSystemViewModel& systemModel() const { return model_; }
  // The start-up preparation ended ready; false for the whole run after a failed one.
  bool runtimePrepared() const { return runtimePrepared_; }

  // Opens the window "main"; does nothing until the shell sets it.
  void setCreateWindow(std::function<void()> createWindow);
  // Brings the main window forward, false when there is none; unset until the window sets it.
  void setFocusWindow(std::function<bool()> focusWindow);
  void createWindow() const;
  // False when unset.
  bool focusWindow() const;

  // The launch sequence: preparation, the model's load, the failure or conflict handling, then
  // the recovery polling unless the preparation failed. Called once.
  base::Task<void> load();
  // Reads the state again (Tunnel recovery only when allowed and the runtime is prepared), then
  // stops the services after a port conflict found while they are enabled.
  base::Task<void> refreshServiceState(bool allowTunnelRecovery);
  // The service switches; ignored while another service change runs. A start that succeeded
  // polls until the service runs.
  base::Task<void> setServiceEnabled(bool enabled);
  base::Task<void> setBackgroundRunningAllowed(bool allowed);
  // Changes the browser flag, polling afterwards when the service was enabled and no error shows.
  base::Task<void> setBrowserAutomationEnabled(bool enabled);
  // Sleeps and refreshes by serviceRecoveryDelays until the service runs or is not enabled;
  // clears isRecoveringService when it ends, also when cancelled.
  base::Task<void> recoverServiceIfNeeded();
  // The service is enabled and not running.
  bool serviceNeedsRecovery() const;
  // Shows the About page in the window (opening it if needed) and starts the update.
  void openUpdate();

 private:
  base::Task<void> switchService(bool enabled, bool backgroundRunning);
  // Awaits the sleep; false when it threw.
  base::Task<bool> sleepQuietly(std::chrono::nanoseconds delay);

  TesselSection selectedSection_ = TesselSection::overview;
  TesselSystemViewModel& model_;
  Preparation prepareRuntimeProductSurface_;
  std::vector<std::chrono::nanoseconds> serviceRecoveryDelays_;
  Sleep sleep_;
  bool runtimePrepared_ = false;
  std::function<void()> createWindow_;
  std::function<bool()> focusWindow_;
  Observers<int> observers_;
};

}  // namespace tessel::app
