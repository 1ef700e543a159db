#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/service/configuration_services.h"

namespace tessel::config::testing {

// A ConfigurationServices that records, in order, every call the configuration controller makes
// ("transaction begin", "launchd <label>", "background begin", "start force=true", ...) and
// answers from a script: whether the Core agent is loaded and how each Core start ends.
class RecordingConfigurationServices : public ConfigurationServices {
 public:
  explicit RecordingConfigurationServices(AppPaths paths);

  // What launchdLoaded answers.
  void setCoreLoaded(bool loaded);
  // The outcome of the next Core starts, in order: null succeeds, anything else is thrown. A
  // start beyond the script succeeds.
  void scriptStarts(std::vector<std::exception_ptr> outcomes);

  // Adds `event` to the record; file-access doubles call it too.
  void record(std::string event);
  // Everything recorded so far, in order.
  std::vector<std::string> events() const;
  // True while a transaction body runs.
  bool insideTransaction() const;

  AppPaths paths() const override;
  void withLifecycleTransaction(const std::function<void(LifecycleTransaction&)>& body) override;
  bool launchdLoaded(const std::string& label) override;
  // Runs `work` through base::runAndWait, as the real services do.
  void runInBackground(const std::function<void()>& work) override;

 private:
  class Transaction;

  // Records a start and answers it from the script.
  void start(bool forceCoreRestart);

  AppPaths paths_;
  mutable std::mutex mutex_;
  bool coreLoaded_ = false;
  bool insideTransaction_ = false;
  std::deque<std::exception_ptr> startOutcomes_;
  std::vector<std::string> events_;
};

}  // namespace tessel::config::testing
