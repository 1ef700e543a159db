/*
 * Builds the records derived from a journal: the result and the two pending notices. The functions
 * only read the journal, and they stamp the current schema version instead of copying the
 * journal's.
 */
#include "internal/updateengine/transaction.h"

#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"

namespace tessel::updateengine {
namespace {

PendingResult noticeOf(const Transaction& journal, bool ok, std::string message) {
  return PendingResult{kSchemaVersion, journal.transactionID, ok,
                       journal.sourceVersion, journal.targetVersion, std::move(message)};
}

}  // namespace

Result resultOf(const Transaction& journal) {
  // The values are matched to the members of Result by position. Several neighbours are strings,
  // so a changed order would still compile and mix up versions.
  return Result{kSchemaVersion,
                journal.transactionID,
                journal.platform,
                journal.sourceVersion,
                journal.targetVersion,
                journal.activeVersion,
                journal.fallbackVersion,
                journal.state,
                journal.completedAt.value_or(Timestamp{}),
                journal.failure,
                journal.warnings};
}

PendingResult trialNotice(const Transaction& journal) {
  // The source version fills the first place in the message and the target the second.
  return noticeOf(journal, true, fillIn(kTrialNotice, {journal.sourceVersion, journal.targetVersion}));
}

PendingResult rollbackNotice(const Transaction& journal) {
  return noticeOf(journal, false, kRollbackNotice);
}

}  // namespace tessel::updateengine
