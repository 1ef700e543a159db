#pragma once

#include <functional>
#include <string>

#include "config/app_paths.h"

namespace tessel::config {

// What the configuration controller needs of the service controller: its paths, one operation
// of its lifecycle coordinator, the Core start inside it, the launchd query and the background
// work queue. The service controller implements it; tests use a recording double.
class ConfigurationServices {
 public:
  // The handle a transaction body receives; valid only while the body runs.
  class LifecycleTransaction {
   public:
    virtual ~LifecycleTransaction() = default;

    // Starts the Core inside the running coordinator operation, restarting a running Core when
    // `forceCoreRestart`; throws when the Core does not end ready.
    virtual void startWithinLifecycle(bool forceCoreRestart) = 0;
  };

  virtual ~ConfigurationServices() = default;

  // The home folder, app bundle and product identity the services work for.
  virtual AppPaths paths() const = 0;

  // Runs `body` as one operation of the lifecycle coordinator, after every operation submitted
  // before it and before every one submitted after it; blocks until it has run and rethrows the
  // body's error unchanged.
  virtual void withLifecycleTransaction(const std::function<void(LifecycleTransaction&)>& body) = 0;

  // True exactly when launchd has `label` loaded; a query that cannot run counts as false.
  virtual bool launchdLoaded(const std::string& label) = 0;

  // Runs `work` through base::runAndWait (on an idle pool worker or inline, never queued behind
  // busy workers), blocks until it is done and rethrows its error.
  virtual void runInBackground(const std::function<void()>& work) = 0;
};

}  // namespace tessel::config
