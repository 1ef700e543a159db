#pragma once

#include <memory>
#include <vector>

#include "install/installer_records.h"
#include "install/installer_service.h"

namespace tessel::install {

// What a failed install needs to undo itself, filled by the install transaction as it goes.
struct RecoveryRecord {
  // The Core agent was enabled or awaited approval before the install.
  bool coreWasRegistered = false;
  // It awaited approval.
  bool coreAwaitedApproval = false;
  // The Tunnel agent was enabled or awaited approval.
  bool tunnelWasRegistered = false;
  // The managed files as they were.
  std::vector<FileSnapshot> snapshot;
  // The legacy migration the install began; none when there was nothing to migrate.
  std::unique_ptr<MigrationTransaction> migration;
};

}  // namespace tessel::install
