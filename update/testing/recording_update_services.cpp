/*
 * Stands in for the real update services in tests. Each call goes through the shared record, which
 * logs it, runs the effect set for its name and throws the failure set for it; otherwise the
 * answer is read from the same record. The mutex guards the two logs but not the answers, effects
 * and failures, so those are set before the flow starts.
 */
#include "update/testing/recording_update_services.h"

#include <utility>

namespace tessel::update::testing {
namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

std::string pair(bool first, bool second) { return "(" + flag(first) + ", " + flag(second) + ")"; }

}  // namespace

std::vector<std::string> RecordedServices::calls() const {
  // The copy is made under the lock, so the caller can read it while calls go on.
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<config::AppPaths> RecordedServices::builtFor() const {
  std::lock_guard lock(mutex_);
  return builtFor_;
}

void RecordedServices::record(const std::string& call) {
  // "setTunnelEnabled(false)" is looked up as "setTunnelEnabled"; without a bracket find gives
  // npos and the whole text is the name.
  std::string name = call.substr(0, call.find('('));
  {
    // The lock ends with this block, so an effect may itself call calls() without deadlocking on
    // the mutex.
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  if (auto effect = effects.find(name); effect != effects.end() && effect->second) effect->second();
  if (auto failure = failures.find(name); failure != failures.end() && failure->second)
    std::rethrow_exception(failure->second);
}

void RecordedServices::recordBuild(const config::AppPaths& paths) {
  std::lock_guard lock(mutex_);
  builtFor_.push_back(paths);
}

RecordingUpdateServices::RecordingUpdateServices(std::shared_ptr<RecordedServices> record)
    : record_(std::move(record)) {}

services::ServiceStatus RecordingUpdateServices::status() {
  record_->record("status");
  // Read after the recording, so an effect can still change the answer of the very call that
  // triggered it.
  return record_->status;
}

bool RecordingUpdateServices::tunnelRegistered() {
  record_->record("tunnelRegistered");
  return record_->tunnelRegistered;
}

services::ServiceProcessIDs RecordingUpdateServices::processIDs() {
  record_->record("processIDs");
  return record_->processIDs;
}

void RecordingUpdateServices::setTunnelEnabled(bool enabled) {
  record_->record("setTunnelEnabled(" + flag(enabled) + ")");
}

void RecordingUpdateServices::stop() { record_->record("stop"); }

services::DesktopUpdateRegistrationState RecordingUpdateServices::restoreRegistrations(
    bool coreEnabled, bool tunnelEnabled) {
  record_->record("restoreRegistrations" + pair(coreEnabled, tunnelEnabled));
  return record_->registrations;
}

std::vector<std::string> RecordingUpdateServices::recoverServices(bool coreEnabled,
                                                                  bool tunnelEnabled) {
  record_->record("recoverServices" + pair(coreEnabled, tunnelEnabled));
  return record_->recoveryWarnings;
}

void RecordingUpdateServices::prepareProductSurface(const std::string& sourceCommit) {
  record_->record("prepareProductSurface(" + sourceCommit + ")");
}

void RecordingUpdateServices::finalizeSkillMigration() {
  record_->record("finalizeSkillMigration");
}

void RecordingUpdateServices::initializeCodingAgentDefaults() {
  record_->record("initializeCodingAgentDefaults");
}

UpdateServicesFactory recordingServicesFactory(std::shared_ptr<RecordedServices> record) {
  // The captured pointer keeps the record alive as long as the factory or one of its services
  // exists.
  return [record](const config::AppPaths& paths) -> std::unique_ptr<UpdateServices> {
    record->recordBuild(paths);
    return std::make_unique<RecordingUpdateServices>(record);
  };
}

}  // namespace tessel::update::testing
