#pragma once

namespace tessel::updateplatform {

// The driver's crash points (faulthooks::crashPoint), each reached just after the step it names
// or, for a wait, on every round of it.
inline constexpr const char* kTrialHandoffRemoved = "trial-handoff-removed";
inline constexpr const char* kTrialAppStopped = "trial-app-stopped";
inline constexpr const char* kTrialNoticeWritten = "trial-notice-written";
inline constexpr const char* kTrialSwapped = "trial-swapped";
inline constexpr const char* kTrialLaunched = "trial-launched";
inline constexpr const char* kHandoffWaitRound = "handoff-wait";
inline constexpr const char* kTrialHandoffVerified = "trial-handoff-verified";
inline constexpr const char* kServiceStopWaitRound = "service-stop-wait";
inline constexpr const char* kRollbackTunnelStopped = "rollback-tunnel-stopped";
inline constexpr const char* kRollbackCoreStopped = "rollback-core-stopped";
inline constexpr const char* kRollbackAppStopped = "rollback-app-stopped";
inline constexpr const char* kRollbackRestored = "rollback-restored";
inline constexpr const char* kRollbackHandoffRemoved = "rollback-handoff-removed";
inline constexpr const char* kRollbackNoticeWritten = "rollback-notice-written";
inline constexpr const char* kRollbackRelaunched = "rollback-relaunched";

}  // namespace tessel::updateplatform
