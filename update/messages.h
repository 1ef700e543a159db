#pragma once

#include <exception>
#include <span>
#include <string_view>

#include "base/message_list.h"
#include "update/update_error.h"

// The user-facing English texts of the update client. Each is also its translation key in the
// Localizable.strings tables.
#define TESSEL_UPDATE_MESSAGES(X)                                                                  \
  /* Any failure without a text of its own: the manifest, the download, the artifact. */            \
  X(kUpdateNotCompleted, "Tessel update could not be completed. Try again or contact Support.")    \
  /* The running bundle cannot be replaced where it lies, or a staged file is misplaced. */        \
  X(kUpdateUnsafeLocation,                                                                         \
    "Move Tessel to a writable Applications folder, or download and install the update from the "  \
    "website.")                                                                                    \
  /* The Core or its services are not idle. */                                                     \
  X(kUpdateBusy,                                                                                   \
    "Finish active commands, browser operations and Coding Agent sessions, then try again.")       \
  /* An earlier update transaction or freeze is unfinished or inconsistent. */                     \
  X(kPreviousUpdateNeedsAttention,                                                                 \
    "The previous update needs attention. Check the connection and background services before "    \
    "updating again.")                                                                             \
  /* The user cancelled the update. */                                                             \
  X(kUpdateCancelled, "Update cancelled.")                                                         \
  /* The freeze record's or the hand-off record's temporary file could not be created. */          \
  X(kUnableToCreateUpdateServiceState, "Unable to create Kestrel update service state.")           \
  X(kUnableToCreateUpdateHandoff, "Unable to create Kestrel update handoff confirmation.")         \
  /* Renaming the record's temporary file over it failed; %@ is the system's description. */       \
  X(kUnableToSaveUpdateServiceState, "Unable to save Kestrel update service state: %@")            \
  X(kUnableToSaveUpdateHandoff, "Unable to save Kestrel update handoff confirmation: %@")          \
  /* The update log of the Core's update command could not be created. */                          \
  X(kUnableToCreateUpdateLog, "Unable to create the update log file.")

namespace tessel::update {

TESSEL_UPDATE_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the check that each has a translation in every table.
std::span<const std::string_view> updateMessages();

// The text shown for an update error of `kind`.
std::string_view updateErrorMessage(TesselUpdateError::Kind kind);

// The text shown for any failure of the update: a TesselUpdateError's own text, kUpdateCancelled
// for base::CancellationError, kUpdateNotCompleted for every other error.
std::string_view updateErrorMessage(std::exception_ptr error);

}  // namespace tessel::update
