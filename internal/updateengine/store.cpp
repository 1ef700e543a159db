/*
 * Keeps a transaction's journal and its outcome as JSON files under one root, and restores the
 * outcome from the journal when a result file is lost or damaged. Writes validate the record,
 * encode it and replace the file through persist; reads go through readRecord and then Validate.
 * Complete writes the journal before the two result files, so after an interruption ReadResult can
 * rebuild them from the ended journal. The files are the only shared state, and no lock is taken
 * here.
 */
#include "internal/updateengine/store.h"

#include <exception>
#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "internal/fs/atomicfile/write.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"
#include "internal/updateengine/validate.h"
#include "platform/guarded_read.h"

namespace tessel::updateengine {
namespace {

constexpr mode_t kFileMode = 0600;

// Encoding finishes before the file is touched, so a record that cannot be encoded leaves the old
// file in place.
template <typename Record>
void persist(const std::filesystem::path& path, const Record& record) {
  std::string bytes;
  try {
    bytes = encode(record);
  } catch (const std::exception& error) {
    throw wrapIn(kEncodeUpdateState, {}, error);
  }
  try {
    atomicfile::Write(path, bytes, kFileMode);
  } catch (const std::exception& error) {
    throw wrapIn(kPersistUpdateState, {path.string()}, error);
  }
}

// The decoded file; a link, folder, named pipe or file above kMaxRecordBytes is refused unread.
template <typename Decode>
auto readRecord(const std::filesystem::path& path, Decode decode) {
  platform::ReadPolicy policy;
  policy.maxBytes = kMaxRecordBytes;
  // Stays outside the try block; inside it a missing file would be reported as a parse error.
  std::string text = platform::readFile(path, policy);
  try {
    return decode(text);
  } catch (const std::exception& error) {
    throw wrapIn(kParseUpdateState, {path.string()}, error);
  }
}

bool hasCompletion(const Transaction& journal) {
  return journal.completedAt && !journal.completedAt->isZero();
}

Result readStoredResult(const std::filesystem::path& path, std::string_view transactionID) {
  Result result = readRecord(path, decodeResult);
  Validate(result);
  // A file tx-1.json whose record names tx-2 counts as unreadable, and ReadResult then tries the
  // journal.
  if (result.transactionID != transactionID) {
    throw base::Error(fillIn(kResultTransactionChanged, {result.transactionID, std::string(transactionID)}));
  }
  return result;
}

// The journal when it reads, validates and belongs to `transactionID`.
std::optional<Transaction> journalOf(const Store& store, std::string_view transactionID) {
  try {
    Transaction journal = store.ReadTransaction();
    if (journal.transactionID == transactionID) return journal;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Any failure answers false, so a missing or damaged projection is rewritten.
bool holdsCurrentResult(const Store& store, std::string_view transactionID) {
  try {
    Result current = readRecord(store.CurrentResultPath(), decodeResult);
    Validate(current);
    return current.transactionID == transactionID;
  } catch (const std::exception&) {
    return false;
  }
}

// Rewrites update/result.json from `result` when the journal ended that transaction and the
// file does not already hold a valid result of it.
void repairCurrentResult(const Store& store, const Result& result) {
  std::optional<Transaction> journal = journalOf(store, result.transactionID);
  // A journal that moved on to another transaction ends here too, so reading an old result cannot
  // overwrite a newer one's projection.
  if (!journal || !isTerminalState(journal->state) || !hasCompletion(*journal)) return;
  if (holdsCurrentResult(store, result.transactionID)) return;
  try {
    persist(store.CurrentResultPath(), result);
  } catch (const std::exception& error) {
    throw wrapIn(kRepairCurrentResult, {}, error);
  }
}

// The result rebuilt from a terminal journal of `transactionID` and written to both files;
// without such a journal, the error that made the stored result unusable.
Result rebuildResult(const Store& store, std::string_view transactionID, std::exception_ptr unreadable) {
  std::optional<Transaction> journal = journalOf(store, transactionID);
  // The caller then sees the first error, such as a missing results file, and not that no journal
  // helped.
  if (!journal) std::rethrow_exception(unreadable);
  if (!isTerminalState(journal->state)) throw base::Error(fillIn(kTransactionNotTerminal, {journal->state}));
  if (!hasCompletion(*journal)) throw base::Error(kTerminalWithoutCompletion);
  Result result = resultOf(*journal);
  // Validated before the try block, so an invalid rebuilt result is not reported as a failed
  // repair.
  Validate(result);
  try {
    store.WriteResult(result);
  } catch (const std::exception& error) {
    throw wrapIn(kRepairTerminalResult, {}, error);
  }
  return result;
}

}  // namespace

Store NewStore(std::string_view root) {
  std::string trimmed = base::trimBlanksAndLineBreaks(root);
  if (trimmed.empty()) throw base::Error(kUpdateRootRequired);
  try {
    return Store{base::standardisedPath(trimmed)};
  } catch (const std::exception& error) {
    throw wrapIn(kResolveUpdateRoot, {}, error);
  }
}

std::filesystem::path Store::TransactionPath() const { return root / "update" / "transaction.json"; }

std::filesystem::path Store::ResultPath(std::string_view transactionID) const {
  // Checked before the path is joined, since an identifier such as "../x" would lead out of the
  // results folder.
  if (!base::isPlainPathElement(transactionID)) {
    throw base::Error(fillIn(kResultIDNotFileName, {base::quoted(transactionID)}));
  }
  return root / "update" / "results" / (std::string(transactionID) + ".json");
}

std::filesystem::path Store::CurrentResultPath() const { return root / "update" / "result.json"; }

void Store::WriteTransaction(Transaction& journal) const {
  // Stamped before validation, so the record checked is the record written.
  journal.updatedAt = nowUTC();
  Validate(journal);
  persist(TransactionPath(), journal);
}

Transaction Store::ReadTransaction() const {
  Transaction journal = readRecord(TransactionPath(), decodeTransaction);
  Validate(journal);
  return journal;
}

void Store::WriteResult(const Result& result) const {
  Validate(result);
  // If the second write fails, the results file is already there and a later ReadResult can
  // restore the projection from it.
  persist(ResultPath(result.transactionID), result);
  persist(CurrentResultPath(), result);
}

Result Store::Complete(Transaction& journal, std::string_view state, std::optional<Failure> failure,
                       std::vector<std::string> warnings) const {
  if (!isTerminalState(state)) throw base::Error(fillIn(kCompleteNonTerminal, {std::string(state)}));
  journal.state = state;
  journal.completedAt = nowUTC();
  journal.failure = std::move(failure);
  journal.warnings = std::move(warnings);
  // Both rolled_back and failed end in the rollback phase.
  journal.phase = state == kStateCommitted ? kPhaseCommit : kPhaseRollback;
  WriteTransaction(journal);
  Result result = resultOf(journal);
  WriteResult(result);
  return result;
}

Result Store::ReadResult(std::string_view transactionID) const {
  // Outside the try block, so a bad identifier is refused and does not start a rebuild.
  std::filesystem::path path = ResultPath(transactionID);
  std::optional<Result> stored;
  std::exception_ptr unreadable;
  try {
    stored = readStoredResult(path, transactionID);
  } catch (const std::exception&) {
    // Keeps the error alive after the handler ends, for rebuildResult to throw again.
    unreadable = std::current_exception();
  }
  if (!stored) return rebuildResult(*this, transactionID, unreadable);
  repairCurrentResult(*this, *stored);
  return *stored;
}

}  // namespace tessel::updateengine
