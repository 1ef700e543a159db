#pragma once

namespace tessel::updateengine {

// The engine's crash points (faulthooks::crashPoint), each reached just before the step it names;
// a failure injected there counts as that step's failure.
inline constexpr const char* kBeforeTrialJournal = "journal-trial";
inline constexpr const char* kBeforePrepareTrial = "prepare-trial";
inline constexpr const char* kBeforeHealthJournal = "journal-health";
inline constexpr const char* kBeforeVerifyTrial = "verify-trial";
inline constexpr const char* kBeforeCommitJournal = "journal-commit";
inline constexpr const char* kBeforeCommit = "commit";
inline constexpr const char* kBeforeRollbackJournal = "journal-rollback";
inline constexpr const char* kBeforeRollback = "rollback";
inline constexpr const char* kBeforeComplete = "complete";

}  // namespace tessel::updateengine
