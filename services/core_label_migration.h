#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "config/app_paths.h"
#include "services/core_health_probe.h"
#include "services/core_port_ownership.h"
#include "services/launchctl.h"
#include "services/registration.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// The record that makes a move of the Core agent from "<ns>.core" to "<ns>.core-v2" resumable:
// "<Application Support>/core-service-label-migration-v2". It exists only while a move is in
// progress and holds whether the former agent was approved.
std::filesystem::path coreLabelMigrationRecordFile(const config::AppPaths& paths);

// The approval a pending move carries: none without a record, true for "enabled\n", false for
// "requiresApproval\n". Opens the record without following a link and without blocking, and
// refuses anything but a regular file holding exactly one of the two texts with the
// ValidationError kMigrationRecordInvalid; other file-system errors pass through.
std::optional<bool> pendingCoreLabelMigration(const std::filesystem::path& record);

// Replaces the record with "enabled\n" or "requiresApproval\n": created 0600 and exclusively,
// flushed, renamed into place and the folder flushed; a reader never sees a partial record.
void writeCoreLabelMigration(bool approved, const std::filesystem::path& record);

// The move of the Core agent from "<ns>.core" to "<ns>.core-v2", carrying its approval.
class CoreLabelMigration {
 public:
  CoreLabelMigration(const config::AppPaths& paths, const ServicePlatform& platform,
                     const ServiceAgents& agents, const Launchctl& launchctl,
                     const AgentRegistration& registration, const CorePortOwnership& ownership,
                     const CoreHealthProbe& health);

  // Moves a Core agent registered as "<ns>.core" to "<ns>.core-v2", carrying its approval;
  // resumes or finishes a move that stopped half-way. An approved Core is started by
  // `startCore`, which must not return before the start has run. True when a move was completed
  // in this call and its record deleted, false when there was nothing to move.
  bool migrateIfNeeded(const std::function<void()>& startCore) const;
  // Whether the Core agent counts as approved for starting, an approval still waiting to be
  // carried over by the migration included. Never throws.
  bool coreWasApprovedForStartup() const;
  // Returns once no IPv4 listener on 127.0.0.1, * or 0.0.0.0 holds `port` (0.1 s polls on the
  // platform's clock for 5 s). Throws ValidationError kMigrationPortReleaseUnverifiable when
  // lsof gives no usable listing, kMigrationPortNotReleased after the deadline, and
  // base::CancellationError when stopped.
  void waitForLegacyCoreListenerRelease(int port, std::stop_token stop = {}) const;

 private:
  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
  const AgentRegistration& registration_;
  const CorePortOwnership& ownership_;
  const CoreHealthProbe& health_;
};

}  // namespace tessel::services
