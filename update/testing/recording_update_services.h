#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_paths.h"
#include "services/service_status.h"
#include "services/update_recovery.h"
#include "update/update_services.h"

namespace tessel::update::testing {

// What the recording services answer and what they saw, shared by the test and every
// RecordingUpdateServices its factory made. Set the answers before the flow runs; read `calls`
// (through calls()) afterwards.
struct RecordedServices {
  // The answers of the three snapshots.
  services::ServiceStatus status;
  bool tunnelRegistered = false;
  services::ServiceProcessIDs processIDs;
  // The answers of the restore and the recovery.
  services::DesktopUpdateRegistrationState registrations{services::kRegistrationEnabled,
                                                         services::kRegistrationEnabled};
  std::vector<std::string> recoveryWarnings;

  // A call whose name (the text before any "(") is a key throws that error instead of answering;
  // it is still recorded.
  std::map<std::string, std::exception_ptr> failures;
  // Run when a call of that name is made, after it is recorded and before it answers or throws
  // (to change files as the real subsystem would, or to see the state at that moment).
  std::map<std::string, std::function<void()>> effects;

  // Every call in order: "status", "tunnelRegistered", "processIDs", "setTunnelEnabled(false)",
  // "stop", "restoreRegistrations(true, false)", "recoverServices(true, false)",
  // "prepareProductSurface(<commit>)", "finalizeSkillMigration", "initializeCodingAgentDefaults".
  std::vector<std::string> calls() const;
  // The paths of every factory call, in order.
  std::vector<config::AppPaths> builtFor() const;

  // Used by the fake: records `call` and runs its effect and failure.
  void record(const std::string& call);
  void recordBuild(const config::AppPaths& paths);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<config::AppPaths> builtFor_;
};

// UpdateServices that record each call in `record` and answer from it. Thread-safe.
class RecordingUpdateServices : public UpdateServices {
 public:
  explicit RecordingUpdateServices(std::shared_ptr<RecordedServices> record);

  services::ServiceStatus status() override;
  bool tunnelRegistered() override;
  services::ServiceProcessIDs processIDs() override;
  void setTunnelEnabled(bool enabled) override;
  void stop() override;
  services::DesktopUpdateRegistrationState restoreRegistrations(bool coreEnabled,
                                                               bool tunnelEnabled) override;
  std::vector<std::string> recoverServices(bool coreEnabled, bool tunnelEnabled) override;
  void prepareProductSurface(const std::string& sourceCommit) override;
  void finalizeSkillMigration() override;
  void initializeCodingAgentDefaults() override;

 private:
  std::shared_ptr<RecordedServices> record_;
};

// A factory of recording services over one shared `record`; each call is recorded in builtFor().
UpdateServicesFactory recordingServicesFactory(std::shared_ptr<RecordedServices> record);

}  // namespace tessel::update::testing
