/*
 * Stands in for the services the configuration controller depends on and keeps one ordered log of
 * calls under a mutex. A transaction brackets its body with two events and hands it an object
 * whose start call comes back here, where the next scripted outcome is taken. Background work is
 * bracketed the same way, and failures reach the caller after the closing event is logged.
 */
#include "config/service/tests/recording_configuration_services.h"

#include <utility>

#include "base/async/run_and_wait.h"

namespace tessel::config::testing {

// Lives on the stack of withLifecycleTransaction, so a body must not keep the reference after it
// returns.
class RecordingConfigurationServices::Transaction : public LifecycleTransaction {
 public:
  explicit Transaction(RecordingConfigurationServices& services) : services_(services) {}
  void startWithinLifecycle(bool forceCoreRestart) override { services_.start(forceCoreRestart); }

 private:
  RecordingConfigurationServices& services_;
};

RecordingConfigurationServices::RecordingConfigurationServices(AppPaths paths)
    : paths_(std::move(paths)) {}

void RecordingConfigurationServices::setCoreLoaded(bool loaded) {
  std::lock_guard lock(mutex_);
  coreLoaded_ = loaded;
}

void RecordingConfigurationServices::scriptStarts(std::vector<std::exception_ptr> outcomes) {
  std::lock_guard lock(mutex_);
  // Replaces whatever is left of an earlier script.
  startOutcomes_.assign(outcomes.begin(), outcomes.end());
}

void RecordingConfigurationServices::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> RecordingConfigurationServices::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingConfigurationServices::insideTransaction() const {
  std::lock_guard lock(mutex_);
  return insideTransaction_;
}

AppPaths RecordingConfigurationServices::paths() const { return paths_; }

void RecordingConfigurationServices::withLifecycleTransaction(
    const std::function<void(LifecycleTransaction&)>& body) {
  // Flag and event change under one lock, so no reader sees one without the other.
  auto setInside = [this](bool inside, const char* event) {
    std::lock_guard lock(mutex_);
    insideTransaction_ = inside;
    events_.push_back(event);
  };
  Transaction transaction(*this);
  setInside(true, "transaction begin");
  try {
    body(transaction);
  } catch (...) {
    setInside(false, "transaction end");
    throw;
  }
  setInside(false, "transaction end");
}

bool RecordingConfigurationServices::launchdLoaded(const std::string& label) {
  // record locks the mutex itself, and the mutex is not recursive, so this call has to come before
  // the lock below.
  record("launchd " + label);
  std::lock_guard lock(mutex_);
  return coreLoaded_;
}

void RecordingConfigurationServices::runInBackground(const std::function<void()>& work) {
  record("background begin");
  try {
    base::runAndWait(work);
  } catch (...) {
    record("background end");
    throw;
  }
  record("background end");
}

void RecordingConfigurationServices::start(bool forceCoreRestart) {
  record(forceCoreRestart ? "start force=true" : "start force=false");
  // Stays null once the script is used up, which counts as success: {A, null} throws A once, and
  // later starts succeed.
  std::exception_ptr outcome;
  {
    std::lock_guard lock(mutex_);
    if (!startOutcomes_.empty()) {
      outcome = startOutcomes_.front();
      startOutcomes_.pop_front();
    }
  }
  if (outcome) std::rethrow_exception(outcome);
}

}  // namespace tessel::config::testing
