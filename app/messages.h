#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of the app's state model. Each is also its translation key in
// the Localizable.strings tables.
#define TESSEL_APP_MESSAGES(X)                                                                     \
  /* ---- The system view model: service state and switches. */                                    \
  /* A conflict on the Core's port; the services were stopped afterwards. */                       \
  X(kLocalConnectionBusy,                                                                          \
    "Another program is using the local connection Tessel needs. Quit other apps and try again. "  \
    "If the problem continues, restart your Mac or contact Support.")                              \
  /* A conflict on the Core's port, and stopping the services afterwards failed. */                \
  X(kLocalConnectionBusyRecoveryFailed,                                                            \
    "Another program is using the local connection Tessel needs, and Tessel could not fully stop " \
    "its background services. Restart your Mac or contact Support.")                               \
  /* The launch-time login item configuration failed. */                                           \
  X(kLaunchAtLoginNotConfigured, "Launch at login could not be configured.")                       \
  /* Switching launch at login failed. */                                                          \
  X(kLaunchAtLoginNotUpdated, "Launch at login could not be updated.")                             \
  /* Starting the services failed for another reason than a port conflict. */                      \
  X(kServiceNotStarted, "Tessel Service could not be started.")                                    \
  /* Stopping the services failed. */                                                              \
  X(kServiceNotStopped, "Tessel Service could not be stopped.")                                    \
  /* The "Allow background running" switch failed, in either direction. */                         \
  X(kBackgroundRunningNotUpdated, "Allow background running could not be updated.")                \
  /* Browser automation was switched on with no supported browser installed. */                    \
  X(kInstallSupportedBrowser,                                                                      \
    "Install Google Chrome, Chromium, or Microsoft Edge to enable Browser Automation.")            \
  /* Changing the browser automation flag failed. */                                               \
  X(kBrowserAutomationNotUpdated, "Browser Automation could not be updated.")                      \
  /* A coding-agent change failed. */                                                              \
  X(kCodingAgentSettingsNotSaved,                                                                  \
    "Coding Agent settings could not be saved. Finish active sessions and try again.")             \
  /* The Core could not be restarted to take up its new accessibility grant. */                    \
  X(kBackgroundPermissionNotApplied,                                                               \
    "Finish active tasks, then return here to apply the background permission.")                   \
  /* ---- The in-app update. */                                                                    \
  /* The update was applied; the app restarts now. */                                              \
  X(kUpdateApplied, "Update applied. Restarting Tessel\u2026")                                    \
  /* No newer release exists. */                                                                   \
  X(kUpToDate, "Tessel is up to date.")                                                            \
  /* The start-up upgrade of the runtime product surface failed. */                                \
  X(kStartupUpgradeFailed, "Tessel update could not be completed.")                                \
  /* The last update was rolled back. */                                                           \
  X(kUpdateRolledBack, "Update rolled back. The previous App has been restored.")                  \
  /* The last update committed and waits for its acceptance. */                                    \
  X(kUpdateVerificationPending, "App updated. Connection or service verification is pending.")  \
  /* ---- The status item's menu: the state names after the status line's mark. */               \
  X(kMenuStateChecking, "Checking\u2026")                                                         \
  X(kMenuStateRunning, "Running")                                                                  \
  X(kMenuStateStopped, "Stopped")                                                                  \
  X(kMenuStateNeedsAttention, "Needs attention")                                                   \
  /* The menu's items. */                                                                          \
  X(kMenuOpen, "Open Tessel")                                                                      \
  X(kMenuStart, "Start Tessel")                                                                    \
  X(kMenuStop, "Stop Tessel")                                                                      \
  X(kMenuUpdate, "Update Tessel\u2026")                                                           \
  X(kMenuQuit, "Quit Tessel")                                                                      \
  /* ---- Permissions: the standard folders whose access the app checks. */                      \
  X(kDesktopFolder, "Desktop")                                                                     \
  X(kDocumentsFolder, "Documents")                                                                 \
  X(kDownloadsFolder, "Downloads")

namespace tessel::app {

TESSEL_APP_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the check that each has a translation in every table.
std::span<const std::string_view> appMessages();

}  // namespace tessel::app
