#include "services/messages.h"

#include <array>

namespace tessel::services {

std::span<const std::string_view> serviceMessages() {
  static constexpr std::array kMessages = {
      kCannotVerifyCoreListenerOwnership,
      kMoveToApplicationsFolder,
      kBundledServiceDefinitionMissing,
      kServiceAwaitingApproval,
      kServiceRequiresApproval,
      kServiceNotRunnableAfterRegistering,
      kServiceStatusUnrecognised,
      kServiceDidNotConvergeToUnregistered,
      kSystemStateDidNotSettle,
      kKestrelActionFailed,
      kUpdateRegistrationNotAvailable,
      kUpdateRegistrationUnknownState,
      kLegacyCoreDisplayName,
      kMigrationNewCoreNotHealthy,
      kMigrationBothRegistrationsExist,
      kMigrationLegacyJobUnverifiable,
      kMigrationLegacyStatusUnverifiable,
      kMigrationLegacyNotRemoved,
      kMigrationConfigurationUnreadable,
      kMigrationApprovalNotPreserved,
      kMigrationPortReleaseUnverifiable,
      kMigrationPortNotReleased,
      kMigrationRecordInvalid,
      kMoveToApplicationsBeforeLaunchAtLogin,
      kMenuLoginDefinitionMissing,
      kMenuLoginComponentMissing,
      kConfigurationUnavailable,
      kCoreHealthCheckDidNotPass,
  };
  return kMessages;
}

}  // namespace tessel::services
