#pragma once

#include <memory>
#include <vector>

#include "install/installer_records.h"
#include "install/installer_service.h"

namespace tessel::install {

// What a failed install needs to undo itself, filled step by step by the install transaction.
struct RecoveryRecord {
  // Step 2: the Core agent was enabled or awaited approval before the install.
  bool coreWasRegistered = false;
  // Step 2: it awaited approval.
  bool coreAwaitedApproval = false;
  // Step 3: the Tunnel agent was enabled or awaited approval.
  bool tunnelWasRegistered = false;
  // Step 4: the managed files as they were.
  std::vector<FileSnapshot> snapshot;
  // Step 7: the legacy migration the install began; none when there was nothing to migrate.
  std::unique_ptr<MigrationTransaction> migration;
};

}  // namespace tessel::install
