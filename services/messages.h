#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of background service control. Each is also its translation key
// in the Localizable.strings tables.
#define TESSEL_SERVICE_MESSAGES(X)                                                                 \
  /* The Core's port is held by no process the app can tie to the Core agent. */                   \
  X(kCannotVerifyCoreListenerOwnership,                                                            \
    "Cannot verify ownership of the Kestrel Core local listener.")                                 \
  /* ---- Registration restore and recovery after an update (update_recovery.cpp). */              \
  /* A restored agent is gone after its re-registration; %@ is the agent's display name. */        \
  X(kUpdateRegistrationNotAvailable,                                                               \
    "%@ background registration did not become available after the update.")                       \
  /* A restored agent reads a status outside the four known ones; %@ is its display name. */       \
  X(kUpdateRegistrationUnknownState,                                                               \
    "%@ background registration returned an unknown state after the update.")                      \
  /* ---- Core agent label migration (core_label_migration.cpp). */                                \
  /* The display name of the former Core agent's definition. */                                    \
  X(kLegacyCoreDisplayName, "Legacy Core")                                                         \
  /* A resumed move found the new Core without a healthy owned listener. */                        \
  X(kMigrationNewCoreNotHealthy,                                                                   \
    "The new Core has not passed its health check. Service migration stopped.")                    \
  /* Both the former and the new Core agent are registered or loaded. */                           \
  X(kMigrationBothRegistrationsExist,                                                              \
    "Both legacy and new Core registrations exist. Automatic migration stopped.")                  \
  /* The former label is loaded in launchd while its registration reads gone. */                   \
  X(kMigrationLegacyJobUnverifiable,                                                               \
    "The legacy Core job still exists, but its registration status cannot be verified.")           \
  /* The former agent reads a status outside the four known ones. */                               \
  X(kMigrationLegacyStatusUnverifiable, "Cannot verify the legacy Core registration status.")      \
  /* The former agent is still registered or loaded after its unregistration. */                   \
  X(kMigrationLegacyNotRemoved,                                                                    \
    "The legacy Core registration has not been removed. The new Core was not started.")            \
  /* kestrel.env could not be loaded for the Core's port. */                                       \
  X(kMigrationConfigurationUnreadable,                                                             \
    "Cannot read Core configuration. Service migration stopped.")                                  \
  /* The new agent ended neither enabled nor awaiting approval after its registration. */          \
  X(kMigrationApprovalNotPreserved,                                                                \
    "The new Core did not preserve the previous approval state. Automatic migration stopped.")     \
  /* lsof gave no usable listing of the Core's port. */                                            \
  X(kMigrationPortReleaseUnverifiable,                                                             \
    "Cannot verify that the legacy Core port was released. Service migration stopped.")            \
  /* The former Core still listens on the port after 5 s. */                                       \
  X(kMigrationPortNotReleased,                                                                     \
    "The legacy Core port has not been released. The new Core was not started.")                   \
  /* The record is not a regular file holding exactly one of its two texts. */                     \
  X(kMigrationRecordInvalid, "The Core migration record is invalid. Automatic migration stopped.") \
  /* ---- Service controller and agent registration (registration.cpp). */                         \
  /* The app runs from a mounted disk image ("/Volumes" or below). */                              \
  X(kMoveToApplicationsFolder,                                                                     \
    "Move Kestrel to the Applications folder before enabling the background service.")             \
  /* The agent's definition is not a regular file in the bundle; %@ is the display name. */        \
  X(kBundledServiceDefinitionMissing,                                                              \
    "Kestrel.app is missing the background service definition for %@. Reinstall the application.") \
  /* The agent was already awaiting approval before registering; %@ is the display name. */        \
  X(kServiceAwaitingApproval,                                                                      \
    "%@ is registered, but you need to allow it to run in the background in System Settings → "    \
    "General → Login Items & Extensions.")                                                         \
  /* The agent awaits approval right after registering; %@ is the display name. */                 \
  X(kServiceRequiresApproval,                                                                      \
    "%@ requires permission to run in the background in System Settings → General → Login Items "  \
    "& Extensions.")                                                                               \
  /* The agent is neither enabled nor awaiting approval after registering; %@ is the display       \
     name. */                                                                                      \
  X(kServiceNotRunnableAfterRegistering,                                                           \
    "%@ registration completed, but the system did not mark it as runnable.")                      \
  /* The agent's status is none of the four known values; %@ is the display name. */               \
  X(kServiceStatusUnrecognised, "Unable to determine background service status for %@.")           \
  /* The label stayed loaded or registered for 5 s after unregistering; %@ is the label. */        \
  X(kServiceDidNotConvergeToUnregistered,                                                          \
    "Background service %@ did not converge to the unregistered state.")                           \
  /* The convergence test still failed 5 s after an unregistration. */                             \
  X(kSystemStateDidNotSettle,                                                                      \
    "System state did not settle after unregistering the background service.")                     \
  /* A launchctl command failed without output; %@ is the action ("Kestrel Core", ...). */         \
  X(kKestrelActionFailed, "Kestrel %@ failed.")                                                    \
  /* ---- Login agent (menu_login_agent_controller.cpp). */                                        \
  /* Launch at login was switched on while the app runs from a mounted volume; %@ is the           \
     product. */                                                                                   \
  X(kMoveToApplicationsBeforeLaunchAtLogin,                                                        \
    "Move %@ to Applications before enabling launch at login.")                                    \
  /* The bundle lacks the login agent's definition; %@ is the product's display name. */           \
  X(kMenuLoginDefinitionMissing,                                                                   \
    "The %@ app bundle is missing its menu bar login service definition.")                         \
  /* The bundle lacks an executable login helper; %@ is the product's display name. */             \
  X(kMenuLoginComponentMissing,                                                                    \
    "The %@ app bundle is missing its executable menu bar login component.")                       \
  /* ---- Making the Core ready (core_readiness.cpp). */                                           \
  /* kestrel.env is missing or holds no usable Core configuration. */                              \
  X(kConfigurationUnavailable, "Configuration unavailable")                                        \
  /* The Core did not become ready after the last rung of the ladder. */                           \
  X(kCoreHealthCheckDidNotPass,                                                                    \
    "Kestrel background service is enabled, but the health check did not pass.")

namespace tessel::services {

TESSEL_SERVICE_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the translation table test.
std::span<const std::string_view> serviceMessages();

}  // namespace tessel::services
