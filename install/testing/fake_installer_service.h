#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "install/installer_service.h"
#include "platform/environment.h"

namespace tessel::install::testing {

// The background services faked as a whole for the installer's tests: every call of the
// service, of its lifecycle handle and of a begun migration lands in one ordered call log, and
// any call can be made to throw. Thread-safe.
//
// Call names: "status", "tunnelStatus", "waitForTunnelProcess(<s>)", "waitForHealth(<s>)",
// "validatePersistentAppLocation", "validateCoreListenerOwnership",
// "migrateLegacyCoreRegistrationIfNeeded", "restart", "restartTunnel", "beginLegacyMigration",
// "withLifecycleTransaction", "setTunnelEnabled(true)", "setTunnelEnabled(false)", "stop",
// "ensureCoreReady(<true|false>)", "start(<true|false>)", "restartTunnelWithinLifecycle",
// "migration.commit", "migration.rollback". Seconds are written as C++ streams write a double
// ("10", "30", "0.5").
class FakeInstallerService : public InstallerService {
 public:
  // The installer's Core commands, log, clock and loopback client come from `environment`: the
  // live one unless a test hands its own, so a test bundle's stand-in Core really runs.
  explicit FakeInstallerService(config::AppPaths paths,
                                platform::Environment environment = platform::Environment::live());

  // The calls so far, in order.
  std::vector<std::string> calls() const;
  // Forgets the calls so far.
  void clearCalls();
  // Makes the `occurrence`-th call named `call` (counting from 1; 0 means every one) throw
  // `error` instead of doing its work. The call is still logged.
  void failOn(const std::string& call, std::exception_ptr error, int occurrence = 0);
  // Runs `action` when the call named `call` is made, after it is logged and before it answers
  // (for example to write a file a real service would have changed).
  void onCall(const std::string& call, std::function<void()> action);

  // Scripted answers.
  services::ServiceStatus statusAnswer;
  services::TunnelServiceStatus tunnelStatusAnswer;
  // Answers of waitForTunnelProcess in order; true once they are used up.
  std::deque<bool> tunnelProcessAnswers;
  // Answers of waitForHealth in order; true once they are used up.
  std::deque<bool> healthAnswers;
  // The answer of migrateLegacyCoreRegistrationIfNeeded.
  bool legacyMoveAnswer = false;
  // Whether beginLegacyMigration begins a migration (whose commit and rollback are logged and
  // may be failed like any call).
  bool migrationBegins = false;

  const config::AppPaths& paths() const override;
  const platform::Environment& environment() const override;
  services::ServiceStatus status() override;
  services::TunnelServiceStatus tunnelStatus() override;
  bool waitForTunnelProcess(double timeoutSeconds) override;
  bool waitForHealth(const config::ServiceConfiguration& configuration, double timeoutSeconds) override;
  void validatePersistentAppLocation() override;
  void validateCoreListenerOwnership(const config::ServiceConfiguration& configuration,
                                     std::stop_token stop) override;
  bool migrateLegacyCoreRegistrationIfNeeded() override;
  void restart() override;
  void restartTunnel() override;
  std::unique_ptr<MigrationTransaction> beginLegacyMigration() override;
  InstallResult withLifecycleTransaction(
      const std::function<InstallResult(InstallerLifecycle&)>& body) override;

  // Logs `call`, runs its action and throws its scripted failure, if any. Used by the fakes of
  // the lifecycle handle and the migration too.
  void record(const std::string& call);

 private:
  struct Failure {
    std::exception_ptr error;
    int occurrence;
  };
  config::AppPaths paths_;
  platform::Environment environment_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, int> counts_;
  std::multimap<std::string, Failure> failures_;
  std::map<std::string, std::function<void()>> actions_;
};

// A lifecycle handle whose every change is logged in `service`'s call log.
class FakeInstallerLifecycle : public InstallerLifecycle {
 public:
  explicit FakeInstallerLifecycle(FakeInstallerService& service) : service_(service) {}
  void setTunnelEnabledWithinLifecycle(bool enabled) override;
  void stopWithinLifecycle() override;
  void ensureCoreReadyWithinLifecycle(bool forceRestart) override;
  void startWithinLifecycle(bool forceCoreRestart) override;
  void restartTunnelWithinLifecycle() override;

 private:
  FakeInstallerService& service_;
};

}  // namespace tessel::install::testing
