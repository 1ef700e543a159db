/*
 * Stands in for the background services by funnelling the service's operations, the lifecycle
 * handle's and the migration's through record(). That call logs the name, runs the scripted
 * action, then throws the scripted failure. A method reads its scripted answer after record()
 * returns, so an action can still change the answer of the very call that triggered it, and a
 * failing call uses up no queued answer.
 */
#include "install/testing/fake_installer_service.h"

#include <sstream>
#include <utility>

namespace tessel::install::testing {
namespace {

// Default stream formatting drops trailing zeros: 10.0 gives "waitForHealth(10)", where
// std::to_string would give "10.000000". Scripts for failOn and onCall must use the same text to
// match.
std::string withSeconds(const char* name, double seconds) {
  std::ostringstream text;
  text << name << '(' << seconds << ')';
  return text.str();
}

// The flag is part of the name, so "start(true)" and "start(false)" are counted, failed and acted
// on separately.
std::string withFlag(const char* name, bool flag) {
  return std::string(name) + (flag ? "(true)" : "(false)");
}

// A begun migration that only logs; destroying it unfinished rolls it back silently, as the
// real one does, and logs that too.
class FakeMigration : public MigrationTransaction {
 public:
  explicit FakeMigration(FakeInstallerService& service) : service_(service) {}
  // record() may throw a scripted failure, and an exception leaving a destructor ends the program,
  // so it is swallowed here. The rollback is logged before the throw, so the log still shows it.
  ~FakeMigration() override {
    if (finished_) return;
    try {
      service_.record("migration.rollback");
    } catch (...) {
    }
  }
  void commit() override {
    // Set before record(), which may throw: a commit scripted to fail then leaves
    // "migration.commit" in the log without a second entry from the destructor.
    finished_ = true;
    service_.record("migration.commit");
  }
  void rollback() override {
    finished_ = true;
    service_.record("migration.rollback");
  }

 private:
  // A plain reference: the service must outlive the migrations it hands out, since even their
  // destructors log to it.
  FakeInstallerService& service_;
  bool finished_ = false;
};

}  // namespace

FakeInstallerService::FakeInstallerService(config::AppPaths paths, platform::Environment environment)
    : paths_(std::move(paths)), environment_(std::move(environment)) {}

std::vector<std::string> FakeInstallerService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Empties the log but keeps counts_, so occurrences go on counting: after one "stop" and a
// clearCalls(), the next "stop" is still the second.
void FakeInstallerService::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeInstallerService::failOn(const std::string& call, std::exception_ptr error, int occurrence) {
  std::lock_guard lock(mutex_);
  // Adds to earlier failures of the same name, so occurrences 1 and 3 can both be scripted.
  failures_.emplace(call, Failure{std::move(error), occurrence});
}

void FakeInstallerService::onCall(const std::string& call, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier action of the same name, unlike failOn.
  actions_[call] = std::move(action);
}

void FakeInstallerService::record(const std::string& call) {
  // Both are copied out under the lock and used after it is released: an action may call back into
  // this object, and the mutex is not recursive.
  std::function<void()> action;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    int count = ++counts_[call];
    if (auto found = actions_.find(call); found != actions_.end()) action = found->second;
    auto [first, last] = failures_.equal_range(call);
    for (auto it = first; it != last; ++it) {
      // The last match wins, and equal keys keep insertion order. With A scripted for occurrence 0
      // and then B for 2, the first call throws A and the second B; scripted the other way round,
      // A is thrown both times.
      if (it->second.occurrence == 0 || it->second.occurrence == count) failure = it->second.error;
    }
  }
  // Runs before the failure is thrown, so a failing call can still leave side effects behind. If
  // the action itself throws, that exception is the one the caller sees.
  if (action) action();
  if (failure) std::rethrow_exception(failure);
}

const config::AppPaths& FakeInstallerService::paths() const { return paths_; }

const platform::Environment& FakeInstallerService::environment() const { return environment_; }

services::ServiceStatus FakeInstallerService::status() {
  record("status");
  return statusAnswer;
}

services::TunnelServiceStatus FakeInstallerService::tunnelStatus() {
  record("tunnelStatus");
  return tunnelStatusAnswer;
}

bool FakeInstallerService::waitForTunnelProcess(double timeoutSeconds) {
  record(withSeconds("waitForTunnelProcess", timeoutSeconds));
  // Locked after record(), which takes the same mutex itself.
  std::lock_guard lock(mutex_);
  if (tunnelProcessAnswers.empty()) return true;
  bool answer = tunnelProcessAnswers.front();
  tunnelProcessAnswers.pop_front();
  return answer;
}

bool FakeInstallerService::waitForHealth(const config::ServiceConfiguration&, double timeoutSeconds) {
  record(withSeconds("waitForHealth", timeoutSeconds));
  std::lock_guard lock(mutex_);
  if (healthAnswers.empty()) return true;
  bool answer = healthAnswers.front();
  healthAnswers.pop_front();
  return answer;
}

void FakeInstallerService::validatePersistentAppLocation() { record("validatePersistentAppLocation"); }

void FakeInstallerService::validateCoreListenerOwnership(const config::ServiceConfiguration&,
                                                         std::stop_token) {
  record("validateCoreListenerOwnership");
}

bool FakeInstallerService::migrateLegacyCoreRegistrationIfNeeded() {
  record("migrateLegacyCoreRegistrationIfNeeded");
  return legacyMoveAnswer;
}

void FakeInstallerService::restart() { record("restart"); }

void FakeInstallerService::restartTunnel() { record("restartTunnel"); }

std::unique_ptr<MigrationTransaction> FakeInstallerService::beginLegacyMigration() {
  record("beginLegacyMigration");
  if (!migrationBegins) return nullptr;
  return std::make_unique<FakeMigration>(*this);
}

InstallResult FakeInstallerService::withLifecycleTransaction(
    const std::function<InstallResult(InstallerLifecycle&)>& body) {
  record("withLifecycleTransaction");
  // The body runs directly on the calling thread, with no coordinator between, so its result or
  // exception goes straight back to the caller.
  FakeInstallerLifecycle lifecycle(*this);
  return body(lifecycle);
}

void FakeInstallerLifecycle::setTunnelEnabledWithinLifecycle(bool enabled) {
  service_.record(withFlag("setTunnelEnabled", enabled));
}

void FakeInstallerLifecycle::stopWithinLifecycle() { service_.record("stop"); }

void FakeInstallerLifecycle::ensureCoreReadyWithinLifecycle(bool forceRestart) {
  service_.record(withFlag("ensureCoreReady", forceRestart));
}

void FakeInstallerLifecycle::startWithinLifecycle(bool forceCoreRestart) {
  service_.record(withFlag("start", forceCoreRestart));
}

void FakeInstallerLifecycle::restartTunnelWithinLifecycle() {
  // Keeps the suffix that the other lifecycle names drop, because plain "restartTunnel" is already
  // the service's own call.
  service_.record("restartTunnelWithinLifecycle");
}

}  // namespace tessel::install::testing
