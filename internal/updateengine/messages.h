/*
 * Holds the texts of the update errors and user notices as constants, many of them templates for
 * fillIn. Values go in by position from the left, so a caller must list them in the order of the
 * directives. wrapIn adds the inner error's text after the caller's values, which is why %w stands
 * last in the wrapped texts. Tests spell out some of these texts, so a rewording has to be made
 * there too.
 */
#pragma once

namespace tessel::updateengine {

// The journal's and the store's error texts: the arbiter's own diagnostics, lower-case fragments
// never shown through the translation tables. "%d", "%s", "%q" and "%w" stand for an integer, a
// text, a quoted text and the text of the wrapped error.
inline constexpr const char* kUnsupportedTransactionSchema = "unsupported update transaction schema: %d";
inline constexpr const char* kTransactionIDRequired = "update transaction id is required";
inline constexpr const char* kUnsupportedTransactionPlatform =
    "unsupported update transaction platform: %s";
// With kVersionRequired as the inner error this reads "invalid transaction source version: version
// is required".
inline constexpr const char* kInvalidTransactionSourceVersion = "invalid transaction source version: %w";
inline constexpr const char* kInvalidTransactionTargetVersion = "invalid transaction target version: %w";
inline constexpr const char* kInvalidTransactionActiveVersion = "invalid transaction active version: %w";
inline constexpr const char* kInvalidTransactionFallbackVersion =
    "invalid transaction fallback version: %w";
inline constexpr const char* kUnsupportedTransactionState = "unsupported update transaction state: %s";
inline constexpr const char* kUnsupportedTransactionPhase = "unsupported update transaction phase: %s";
inline constexpr const char* kTransactionTimestampsRequired = "update transaction timestamps are required";
inline constexpr const char* kWindowsPlanRequired = "windows update transaction requires windows plan";
inline constexpr const char* kMacOSPlanRequired = "macOS update transaction requires macOS plan";
inline constexpr const char* kInvalidBuildBindings =
    "Tessel update transaction has incomplete or invalid build bindings";
inline constexpr const char* kProductionNeedsHigherVersion =
    "Tessel Production update requires a higher product version";

inline constexpr const char* kVersionRequired = "version is required";
// fillIn adds no quotes of its own, so the value for %q has to be quoted by the caller, as
// ResultPath does with base::quoted.
inline constexpr const char* kVersionPathUnsafe = "version contains path-unsafe characters: %q";
inline constexpr const char* kVersionWhitespace = "version contains whitespace or control characters: %q";
inline constexpr const char* kVersionEndsWithDot = "version cannot end with a dot: %q";

inline constexpr const char* kUnsupportedResultSchema = "unsupported update result schema: %d";
inline constexpr const char* kResultTransactionIDRequired = "update result transaction id is required";
inline constexpr const char* kUnsupportedResultPlatform = "unsupported update result platform: %s";
inline constexpr const char* kInvalidResultSourceVersion = "invalid result source version: %w";
inline constexpr const char* kInvalidResultTargetVersion = "invalid result target version: %w";
inline constexpr const char* kInvalidResultActiveVersion = "invalid result active version: %w";
inline constexpr const char* kInvalidResultFallbackVersion = "invalid result fallback version: %w";
inline constexpr const char* kResultNotTerminal = "update result is not terminal: %s";
inline constexpr const char* kResultCompletionRequired = "update result completion timestamp is required";

// Store::Complete throws this before it touches the journal; the value is the refused state, such
// as trial.
inline constexpr const char* kCompleteNonTerminal =
    "cannot complete update transaction with non-terminal state %s";
// The first value is the identifier found in the results file, the second the one asked for.
inline constexpr const char* kResultTransactionChanged = "update result transaction changed: got %s, want %s";
inline constexpr const char* kRepairCurrentResult = "repair current update result projection: %w";
// Thrown when a result has to be rebuilt but the matching journal has not ended, for example
// "update transaction is not terminal: trial".
inline constexpr const char* kTransactionNotTerminal = "update transaction is not terminal: %s";
// Also covers a completion time that is present but zero.
inline constexpr const char* kTerminalWithoutCompletion =
    "terminal update transaction has no completion timestamp";
inline constexpr const char* kRepairTerminalResult = "repair terminal update result: %w";
inline constexpr const char* kResultIDNotFileName =
    "update result transaction id is not a plain file name: %q";

inline constexpr const char* kUpdateRootRequired = "update root is required";
inline constexpr const char* kResolveUpdateRoot = "resolve update root: %w";
inline constexpr const char* kEncodeUpdateState = "encode update state: %w";
// Takes the path first and the write error second; kEncodeUpdateState has no path because nothing
// was written yet.
inline constexpr const char* kPersistUpdateState = "persist update state %s: %w";
// Used for decoding errors alone; errors from reading the file or from Validate do not get this
// prefix.
inline constexpr const char* kParseUpdateState = "parse update state %s: %w";

inline constexpr const char* kInvalidTimestamp = "invalid RFC 3339 timestamp: %q";

// The pending notices' messages, full sentences written for the user into update-result.json.
inline constexpr const char* kTrialNotice = "Kestrel is updating from %s to %s.";
inline constexpr const char* kRollbackNotice = "Kestrel update failed and the previous App was restored.";

// The engine's and the health wait's error texts.
inline constexpr const char* kStoreAndDriverRequired = "update arbiter requires store and platform driver";
inline constexpr const char* kArbiterTransactionIDRequired = "update arbiter transaction id is required";
inline constexpr const char* kReadTransaction = "read update transaction: %w";
inline constexpr const char* kTransactionChanged = "update transaction changed: got %s, want %s";
// Begins both the run's error and the failure message in the journal when a run starts from trial
// or rolling_back.
inline constexpr const char* kTrialInterrupted = "previous update trial was interrupted before commit";
inline constexpr const char* kPersistRollbackJournal = "persist rollback journal: %w";
// This prefix appears in the run's error only; the journal's failure message holds the driver's
// rollback error without it.
inline constexpr const char* kRollbackFailed = "update rollback failed: %w";
inline constexpr const char* kHealthReportsVersion = "%s reports version %s (ok=%t), target is %s";
inline constexpr const char* kNoHealthyEndpoint = "no healthy Kestrel health endpoint";
inline constexpr const char* kHealthHTTPStatus = "%s returned HTTP %d";
inline constexpr const char* kParseHealth = "parse %s: %w";

}  // namespace tessel::updateengine
