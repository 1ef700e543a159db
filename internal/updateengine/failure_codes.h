#pragma once

#include <string_view>

namespace tessel::updateengine {

// The codes of a journal's failure, each naming what started the rollback.
// PrepareTrial failed.
inline constexpr std::string_view kTrialActivationFailed = "trial-activation-failed";
// Writing the journal with phase health failed.
inline constexpr std::string_view kTrialJournalFailed = "trial-journal-failed";
// VerifyTrial failed.
inline constexpr std::string_view kTrialVerificationFailed = "trial-verification-failed";
// Writing the journal with phase commit failed.
inline constexpr std::string_view kCommitJournalFailed = "commit-journal-failed";
// Commit failed.
inline constexpr std::string_view kCommitFailed = "commit-failed";
// A run found the journal in state trial or rolling_back.
inline constexpr std::string_view kTrialInterruptedCode = "trial-interrupted";
// The driver's Rollback failed; replaces the failure that started the rollback.
inline constexpr std::string_view kRollbackFailedCode = "rollback-failed";

}  // namespace tessel::updateengine
