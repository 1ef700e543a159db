/*
 * Gathers the texts for failed checks of bundles, signatures, services and launchd records, and
 * for failed file steps, so that the code making a check only supplies the values. Placeholders
 * are filled by position, and the cause behind "%w" is handed over separately from the texts.
 * Where a text follows "%w", it stands after the cause in the message. Rewording is harmless to
 * the callers, but adding, dropping or reordering placeholders is not.
 */
#pragma once

namespace tessel::updateplatform {

// The arbiter's diagnostics of its product, process and file checks: lower-case fragments (the
// product's name aside) never shown through the translation tables. "%d", "%s", "%q" and "%w"
// stand for an integer, a text, a quoted text and the text of the wrapped error.

inline constexpr const char* kAppPathUnsafe = "Tessel App path is unsafe";
inline constexpr const char* kAppMetadataUnsafe = "Tessel App metadata is unsafe";
inline constexpr const char* kAppMetadataInvalid = "Tessel App metadata is invalid";
inline constexpr const char* kAppIdentityMismatch = "Tessel App identity does not match its release environment";
inline constexpr const char* kAppBuildMismatch = "Tessel App build metadata does not match the update transaction";
inline constexpr const char* kSignatureIdentityInvalid = "Tessel code signature identity is invalid";
inline constexpr const char* kRequirementNotFrozen =
    "Tessel designated requirement is not the frozen identifier requirement";
// The cause comes first and a further text after it, so an empty text leaves the message ending in
// a colon and a blank.
inline constexpr const char* kDesignatedRequirementFailed = "codesign designated requirement: %w: %s";
inline constexpr const char* kNoDesignatedRequirement = "codesign did not report a designated requirement";
inline constexpr const char* kComponentPathUnsafe = "Tessel component path is unsafe";
inline constexpr const char* kHashComponent = "hash Tessel component: %w";
inline constexpr const char* kInvalidUpdateNamespace = "invalid Tessel update namespace";
inline constexpr const char* kCoordinationPathUnsafe = "Tessel update coordination path is unsafe";
inline constexpr const char* kCoordinationNotOwned = "Tessel update coordination is not owned by this user";
inline constexpr const char* kUpdatePlanRequired = "Tessel update plan is required";
inline constexpr const char* kUpdateRootMismatch = "Tessel update root does not match its namespace";
inline constexpr const char* kInvalidTransactionID = "invalid Tessel transaction identifier";
inline constexpr const char* kPlanLayoutMismatch =
    "Tessel update transaction paths do not match the private product layout";

inline constexpr const char* kLaunchApp = "launch Kestrel.app: %w: %s";
// The limit is filled in as ready text, so whoever raises this has to format the duration first.
inline constexpr const char* kAppDidNotExit = "Kestrel.app did not exit within %s";
// Thrown by writePendingResult for a blank path, whereas removeIfExists takes a blank path as
// nothing to do.
inline constexpr const char* kPendingResultPathRequired = "macOS pending result path is required";
// Has a twin for the second path, so the message alone tells which argument of the swap could not
// be made absolute.
inline constexpr const char* kResolveFirstSwapPath = "resolve first swap path: %w";
inline constexpr const char* kResolveSecondSwapPath = "resolve second swap path: %w";
// Shows the resolved paths, not the ones passed in, so a relative path appears with the folder it
// was taken to be in.
inline constexpr const char* kSwapNeedsSiblings = "atomic swap requires sibling paths: %s, %s";
inline constexpr const char* kAtomicSwap = "atomic swap %s <-> %s: %w";
// This and the next report trouble with flushing the folder. Both are raised after the exchange
// has succeeded, unlike the texts above, which mean that nothing was swapped.
inline constexpr const char* kOpenSwapParent = "open atomic swap parent: %w";
inline constexpr const char* kSyncSwapParent = "sync atomic swap parent: %w";

inline constexpr const char* kHandoffNotBound = "Tessel handoff is not bound to the expected product build";
inline constexpr const char* kInvalidHealthEndpoint = "invalid Tessel local health endpoint";
inline constexpr const char* kInvalidHealthPort = "invalid Tessel local health port";
inline constexpr const char* kTunnelPIDNotRegistered = "Tessel Tunnel handoff PID does not own its registered service";
inline constexpr const char* kFreezeNotBound = "Tessel service journal is not bound to the source transaction";
inline constexpr const char* kOldServiceAlive = "Tessel old service PID has not exited";
inline constexpr const char* kRegistrationUninspectable = "Tessel service registration could not be inspected";
inline constexpr const char* kInvalidLaunchdPID = "invalid Tessel launchd PID";
inline constexpr const char* kNoNewServicePID = "Tessel handoff has no new service PID";
inline constexpr const char* kServiceNotInstalledHelper = "Tessel service PID does not execute the installed helper";
inline constexpr const char* kCoreNotListenerOwner = "Tessel new Core PID does not own its listener";
inline constexpr const char* kTunnelChildrenUnverified = "Tessel Tunnel launcher children could not be verified";
inline constexpr const char* kTunnelLauncherChanged = "Tessel Tunnel launcher changed during verification";
inline constexpr const char* kTunnelChildNotInstalledHelper =
    "Tessel Tunnel child does not execute the installed helper";
inline constexpr const char* kInvalidChildPID = "invalid Tessel child PID";
inline constexpr const char* kExecutableUnavailable = "Tessel service executable path is unavailable";
inline constexpr const char* kInvalidServiceRecord = "invalid Tessel service record: %w";

inline constexpr const char* kAppBundleUnavailable = "App Bundle is unavailable: %s";
// The quotes keep an empty or blank-padded identifier visible in the message.
inline constexpr const char* kUnexpectedBundleIdentifier = "unexpected Bundle Identifier: %q";
// The version found goes first and the wanted one second, for example "App version is 1.4, want
// 1.5"; kAppCoreVersionMismatch keeps the same order.
inline constexpr const char* kAppVersionMismatch = "App version is %s, want %s";
inline constexpr const char* kAppHelperUnavailable = "required App helper is unavailable: %s";
inline constexpr const char* kAppSignatureFailed = "App signature verification failed: %w: %s";
inline constexpr const char* kReadAppCoreVersion = "read App Core version: %w: %s";
inline constexpr const char* kAppCoreVersionMismatch = "App Core version is %s, want %s";
inline constexpr const char* kReadSourceRequirement = "read source %s designated requirement: %w";
// Needs three texts and no cause: two names, then the detail in brackets.
inline constexpr const char* kTargetAdHoc =
    "target %s is ad-hoc signed while the installed %s requires a stable signing identity (%s)";
// The only text of the three that belongs before the cause is the first; the second is printed
// after it, and kPlutilFailed is laid out the same way.
inline constexpr const char* kTargetUnsatisfied = "target %s does not satisfy source signing requirement: %w: %s";
inline constexpr const char* kPlutilFailed = "plutil %s: %w: %s";

// Takes a number where most texts here take words: a code of 1 reads "exit status 1".
inline constexpr const char* kExitStatus = "exit status %d";
// Kept apart from the exit status because a process ended by a signal has no exit code; signal 9
// reads "signal: 9".
inline constexpr const char* kKilledBySignal = "signal: %d";

}  // namespace tessel::updateplatform
