/*
 * Refuses a malformed transaction journal or result by throwing base::Error at the first broken
 * rule. The journal's overload runs four groups of checks in a fixed order, and later groups lean
 * on earlier ones: the plan checks compare a platform already known to be supported, and the
 * higher-version comparison runs only once the bindings have shown both versions to be three plain
 * numbers. The result's overload applies the same identity and version rules under its own texts.
 * Nothing is changed or returned, so a normal return is the whole answer.
 */
#include "internal/updateengine/validate.h"

#include <string>

#include "base/error.h"
#include "base/text.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"
#include "internal/updateengine/version.h"

namespace tessel::updateengine {
namespace {

constexpr std::string_view kProductionNamespace = "app.tessel";
constexpr std::string_view kTestNamespace = "app.tessel.test";

bool isBlank(std::string_view text) { return base::trimBlanksAndLineBreaks(text).empty(); }

// Rethrows the version error inside `format`, so that the text tells which field was wrong. Errors
// of other types pass through unwrapped.
void checkVersion(std::string_view version, const char* format) {
  try {
    ValidateVersion(version);
  } catch (const base::Error& error) {
    throw wrapIn(format, {}, error);
  }
}

// A blank version counts as absent and passes; one that is filled in must meet the same rules as a
// required version.
void checkOptionalVersion(std::string_view version, const char* format) {
  if (!isBlank(version)) checkVersion(version, format);
}

// Capital hex digits fail, so each digest has one spelling and can be compared as text.
bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// One filled field is enough, so a plan with only some of the bindings goes on to bindingsHold and
// fails there instead of passing as unbound. `bootstrapMigration` is not counted here.
bool carriesBindings(const MacOSPlan& plan) {
  return !plan.productNamespace.empty() || !plan.sourceCommit.empty() || !plan.targetCommit.empty() ||
         !plan.sourceRuntimeVersion.empty() || !plan.targetRuntimeVersion.empty() ||
         !plan.sourceArbiterSHA256.empty();
}

// The journal's versions may carry one leading "v", the runtime versions may not: "v1.2.3" holds
// as `sourceVersion` but fails as `sourceRuntimeVersion`. Equal commits fail too, since source and
// target must be different builds.
bool bindingsHold(const Transaction& journal, const MacOSPlan& plan) {
  return journal.platform == kPlatformDarwin &&
         (plan.productNamespace == kProductionNamespace || plan.productNamespace == kTestNamespace) &&
         !plan.bootstrapMigration && isLowerHex(plan.sourceCommit, 40) &&
         isLowerHex(plan.targetCommit, 40) && plan.sourceCommit != plan.targetCommit &&
         isLowerHex(plan.sourceArbiterSHA256, 64) &&
         isProductVersion(withoutLeadingV(journal.sourceVersion)) &&
         isProductVersion(withoutLeadingV(journal.targetVersion)) &&
         isProductVersion(plan.sourceRuntimeVersion) && isProductVersion(plan.targetRuntimeVersion);
}

void checkIdentity(const Transaction& journal) {
  if (journal.schemaVersion != kSchemaVersion) {
    throw base::Error(fillIn(kUnsupportedTransactionSchema, {std::to_string(journal.schemaVersion)}));
  }
  if (isBlank(journal.transactionID)) throw base::Error(kTransactionIDRequired);
  if (!isKnownPlatform(journal.platform)) {
    throw base::Error(fillIn(kUnsupportedTransactionPlatform, {journal.platform}));
  }
}

void checkVersions(const Transaction& journal) {
  checkVersion(journal.sourceVersion, kInvalidTransactionSourceVersion);
  checkVersion(journal.targetVersion, kInvalidTransactionTargetVersion);
  checkOptionalVersion(journal.activeVersion, kInvalidTransactionActiveVersion);
  checkOptionalVersion(journal.fallbackVersion, kInvalidTransactionFallbackVersion);
}

void checkProgress(const Transaction& journal) {
  if (!isKnownState(journal.state)) throw base::Error(fillIn(kUnsupportedTransactionState, {journal.state}));
  if (!isKnownPhase(journal.phase)) throw base::Error(fillIn(kUnsupportedTransactionPhase, {journal.phase}));
  if (journal.startedAt.isZero() || journal.updatedAt.isZero()) {
    throw base::Error(kTransactionTimestampsRequired);
  }
}

void checkPlan(const Transaction& journal) {
  if (journal.platform == kPlatformWindows && !journal.windows) throw base::Error(kWindowsPlanRequired);
  if (journal.platform == kPlatformDarwin && !journal.macOS) throw base::Error(kMacOSPlanRequired);
  // A macOS plan without bindings is complete at this point. One with bindings is checked whatever
  // the platform, and bindingsHold refuses it on a journal that is not for Darwin.
  if (!journal.macOS || !carriesBindings(*journal.macOS)) return;
  if (!bindingsHold(journal, *journal.macOS)) throw base::Error(kInvalidBuildBindings);
  // Must follow bindingsHold, because the comparison needs versions that passed isProductVersion.
  // In production 1.9.0 to 1.10.0 passes and 1.9.0 to 1.9.0 throws; the test namespace may also
  // reinstall or go down.
  if (journal.macOS->productNamespace == kProductionNamespace &&
      !isHigherProductVersion(journal.targetVersion, journal.sourceVersion)) {
    throw base::Error(kProductionNeedsHigherVersion);
  }
}

}  // namespace

void Validate(const Transaction& journal) {
  checkIdentity(journal);
  checkVersions(journal);
  checkProgress(journal);
  checkPlan(journal);
}

void Validate(const Result& result) {
  if (result.schemaVersion != kSchemaVersion) {
    throw base::Error(fillIn(kUnsupportedResultSchema, {std::to_string(result.schemaVersion)}));
  }
  if (isBlank(result.transactionID)) throw base::Error(kResultTransactionIDRequired);
  if (!isKnownPlatform(result.platform)) throw base::Error(fillIn(kUnsupportedResultPlatform, {result.platform}));
  checkVersion(result.sourceVersion, kInvalidResultSourceVersion);
  checkVersion(result.targetVersion, kInvalidResultTargetVersion);
  checkOptionalVersion(result.activeVersion, kInvalidResultActiveVersion);
  checkOptionalVersion(result.fallbackVersion, kInvalidResultFallbackVersion);
  if (!isTerminalState(result.state)) throw base::Error(fillIn(kResultNotTerminal, {result.state}));
  if (result.completedAt.isZero()) throw base::Error(kResultCompletionRequired);
}

}  // namespace tessel::updateengine
