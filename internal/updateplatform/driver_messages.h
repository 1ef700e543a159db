/*
 * Keeps the texts of the trial, the hand-off wait and the rollback in one place, as constants that
 * the steps pass on when they fail or warn. Texts with "%w" are made for wrapIn, which adds the
 * cause; texts with "%s" go through fillIn, whose list of values follows the order of the
 * placeholders. A change to the number or order of placeholders therefore has to be made together
 * with the calls that fill them.
 */
#pragma once

namespace tessel::updateplatform {

// The driver's diagnostics and the texts it writes for the user. The diagnostics are lower-case
// fragments (the product's name aside) never shown through the translation tables; the warnings
// are full sentences that the journal and the results carry. "%s" and "%w" stand for a text and
// the text of the wrapped error.
inline constexpr const char* kMacOSUpdateRootRequired = "macOS update root is required";
inline constexpr const char* kMacOSPlanRequired = "macOS Arbiter requires a macOS transaction plan";
inline constexpr const char* kAppPathsRequired = "macOS transaction App paths are required";
inline constexpr const char* kAppsMustBeSiblings = "macOS target and trial App must be siblings";
inline constexpr const char* kCoordinationPathsRequired = "macOS transaction coordination paths are required";

// This and the next two come from checks made before the installed app is stopped, so with them
// the source build is still in place.
inline constexpr const char* kSourceAppUnusable = "source App is not usable: %w";
inline constexpr const char* kTargetTrialUnusable = "target App trial is not usable: %w";
inline constexpr const char* kSigningIdentityMismatch = "target App signing identity does not match the source App: %w";
inline constexpr const char* kRemoveStaleHandoff = "remove stale macOS handoff: %w";
inline constexpr const char* kStopSourceApp = "stop source App: %w";
inline constexpr const char* kWriteTrialResult = "write macOS trial result: %w";
// By the time this is thrown the bundles have been exchanged: the rejected build is at the
// installed path, not yet opened, and the source build is at the trial path.
inline constexpr const char* kActiveAppInvalid = "active App after atomic swap is invalid: %w";

// Both waits use this text. In a rollback it follows the prefix of kSourceRollbackHandoffFailed,
// and the app that stayed silent is then the restored one.
inline constexpr const char* kHandoffTimeout =
    "new Kestrel.app did not acknowledge the update transaction before timeout";
inline constexpr const char* kParseHandoff = "parse macOS handoff: %w";
// Also thrown when the hand-off's schema version is not 1, even if the transaction identifier
// matches.
inline constexpr const char* kHandoffOtherTransaction = "macOS handoff belongs to another update transaction";
// The reported version comes first and the wanted one second, both as written: "macOS handoff
// version 1.4 does not match target 1.5". In a rollback the second is the source version.
inline constexpr const char* kHandoffVersionMismatch = "macOS handoff version %s does not match target %s";

inline constexpr const char* kTrialNeedsHealthURL = "macOS trial requires a Core health URL when Core is enabled";
inline constexpr const char* kTargetCoreHealthFailed = "target Core health/version check failed: %w";
// The placeholder takes the registration word from the hand-off, so an empty word leaves nothing
// after the colon.
inline constexpr const char* kTargetCoreRegistrationUnusable = "target Core registration did not become usable: %s";

inline constexpr const char* kStopTargetApp = "stop target App: %w";
inline constexpr const char* kAtomicRollbackSwap = "atomic rollback App swap: %w";
inline constexpr const char* kRestoreMissingActiveApp = "restore missing active App from rollback slot: %w";
// All four placeholders are of the same kind, so values given in the wrong order would still
// produce a plausible but misleading text.
inline constexpr const char* kCannotProveRollbackState =
    "cannot prove safe App rollback state: active=%s trial=%s source=%s target=%s";
// Appears only when stopping the app and restoring the bundle both went through.
inline constexpr const char* kRestoredSourceAppInvalid = "restored source App is invalid: %w";
inline constexpr const char* kRemoveTargetHandoff = "remove target handoff: %w";
inline constexpr const char* kWriteRollbackResult = "write rollback result: %w";
inline constexpr const char* kRestartSourceApp = "restart source App: %w";
inline constexpr const char* kSourceRollbackHandoffFailed = "source App rollback handoff failed: %w";
inline constexpr const char* kRollbackNeedsHealthURL = "macOS rollback requires a Core health URL when Core was enabled";
inline constexpr const char* kRestoredCoreHealthFailed = "restored source Core health/version check failed: %w";
inline constexpr const char* kSourceCoreRegistrationUnusable =
    "source Core registration did not become usable after rollback: %s";
inline constexpr const char* kServiceNotStopped = "Tessel target service could not be stopped for rollback";
inline constexpr const char* kServicePIDDidNotExit = "Tessel target service PID did not exit before rollback";

// The trial's warnings.
inline constexpr const char* kReauthorizationWarning =
    "Kestrel was updated from an ad-hoc signed macOS build. Accessibility, Screen Recording, or Automation "
    "permissions may require reauthorization because the App or Core code identity changed.";
// Goes into the warnings that VerifyTrial returns and not into an error, so the update can still
// succeed.
inline constexpr const char* kApprovalWarning = "Kestrel Core requires background-item approval in System Settings.";

}  // namespace tessel::updateplatform
