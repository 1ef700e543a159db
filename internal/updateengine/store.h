#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/updateengine/transaction.h"

namespace tessel::updateengine {

// The largest journal or result file read; a larger one is refused unread.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;

// The reader and writer of the journal and the results under one update root. Files are written
// atomically with mode 0600 (folders made 0700); reads refuse a link, a folder, a named pipe or
// more than kMaxRecordBytes without waiting. Read errors (a missing file: std::system_error
// ENOENT) pass through unchanged; a file that does not decode gives "parse update state <path>:
// ..."; a failed write "persist update state <path>: ...". Every failure throws.
struct Store {
  // The absolute, cleaned update root.
  std::filesystem::path root;

  // update/transaction.json.
  std::filesystem::path TransactionPath() const;
  // update/results/<transactionID>.json. Throws base::Error when the identifier is not one plain
  // path element (empty, ".", "..", or holding "/", "\" or NUL).
  std::filesystem::path ResultPath(std::string_view transactionID) const;
  // update/result.json.
  std::filesystem::path CurrentResultPath() const;

  // Stamps journal.updatedAt with now in UTC, validates and writes the journal. The caller keeps
  // the stamped record, also when validation or the write fails; an invalid journal is not
  // written.
  void WriteTransaction(Transaction& journal) const;

  // Reads, decodes and validates the journal.
  Transaction ReadTransaction() const;

  // Validates the result, then writes ResultPath of its identifier and then CurrentResultPath.
  void WriteResult(const Result& result) const;

  // The result of `transactionID`: read from its results file and the current projection
  // repaired from it when the journal ended the same transaction; rebuilt (both files) from a
  // terminal journal of that transaction when the results file is unreadable, invalid or names
  // another transaction. An identifier that is not a plain file name is refused first.
  Result ReadResult(std::string_view transactionID) const;

  // Ends the transaction: `state` must be terminal; sets the journal's state, completion time
  // (now, UTC), failure, warnings and phase (commit, or rollback), writes the journal and then
  // the result files. The journal keeps the changes also when a write fails, and is written
  // first, so a terminal journal may lack result files but never the reverse.
  Result Complete(Transaction& journal, std::string_view state, std::optional<Failure> failure,
                  std::vector<std::string> warnings) const;

  bool operator==(const Store&) const = default;
};

// The store of `root`, trimmed of white space, made absolute and cleaned. Throws base::Error for
// a blank root ("update root is required") or when it cannot be made absolute.
Store NewStore(std::string_view root);

}  // namespace tessel::updateengine
