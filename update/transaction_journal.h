#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/app_paths.h"
#include "platform/system_log.h"

namespace tessel::update {

// The state of an update transaction as its journal records it.
enum class DesktopUpdateTransactionState { staged, trial, committed, rollingBack, rolledBack, failed };

// The state of a raw value ("staged", "trial", "committed", "rolling_back", "rolled_back",
// "failed"); none for any other text.
std::optional<DesktopUpdateTransactionState> transactionStateFromRawValue(std::string_view raw);
// The raw value of `state`.
std::string_view rawValue(DesktopUpdateTransactionState state);
// Whether the transaction has ended: committed, rolled_back or failed.
bool isTerminal(DesktopUpdateTransactionState state);
// Whether the first start may accept the outcome and clear the state files: committed and
// rolled_back only.
bool allowsAutomaticCleanup(DesktopUpdateTransactionState state);

// The macOS part of the journal as the app reads it; only sourceArbiterPath is required.
struct DesktopUpdateMacOSPlan {
  std::string sourceArbiterPath;
  std::optional<std::string> productNamespace;
  std::optional<std::string> sourceCommit;
  std::optional<std::string> targetCommit;
  std::optional<std::string> sourceArbiterSHA256;
  std::optional<std::string> targetAppPath;
  std::optional<std::string> trialAppPath;

  bool operator==(const DesktopUpdateMacOSPlan&) const = default;
};

// update/transaction.json as the app reads it; other keys are ignored.
struct DesktopUpdateTransactionEnvelope {
  std::int64_t schemaVersion = 0;
  std::string transactionID;
  std::string platform;
  DesktopUpdateTransactionState state = DesktopUpdateTransactionState::staged;
  std::optional<DesktopUpdateMacOSPlan> macOS;

  bool operator==(const DesktopUpdateTransactionEnvelope&) const = default;
};

// A journal the text of which does not decode: malformed JSON, a missing required key, a value
// of the wrong type or a state outside the table.
struct JournalDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The journal decoded from JSON text. Throws JournalDecodingError.
DesktopUpdateTransactionEnvelope decodeTransactionEnvelope(std::string_view json);

// The reader's refusals; what() is the user-facing description.
struct JournalError : std::runtime_error {
  enum class Kind { unsupportedSchema, unsupportedPlatform, missingTransactionID, unsafeJournal };
  // "unsupported update transaction schema: <n>".
  static JournalError unsupportedSchema(std::int64_t schema);
  // "unsupported update transaction platform: <platform>".
  static JournalError unsupportedPlatform(std::string_view platform);
  // "update transaction id is missing".
  static JournalError missingTransactionID();
  // "update transaction journal is not trusted".
  static JournalError unsafeJournal();

  Kind kind;

 private:
  JournalError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind(kind) {}
};

// What inspect found: no journal, a transaction in progress, an ended one, or a file that cannot
// be trusted or decoded. `transaction` is present exactly for nonTerminal and terminal.
struct Inspection {
  enum class Kind { absent, nonTerminal, terminal, unreadable };
  Kind kind = Kind::absent;
  std::optional<DesktopUpdateTransactionEnvelope> transaction;

  bool operator==(const Inspection&) const = default;
};

// The app's reader of the update transaction journal. Synchronous and stateless: every call
// reads the file afresh.
namespace DesktopUpdateTransactionRecovery {

// <private folder>/update/transaction.json of `paths`.
std::filesystem::path journalPath(const config::AppPaths& paths);
// The trust test: no symbolic link on the path, a regular file of mode 0600 owned by the real
// user, at most 1 MiB. Never throws.
bool privateTransactionFile(const std::filesystem::path& file);
// Reads, decodes and checks the journal of the installation `paths` describes. Throws
// JournalError, the read's std::system_error or JournalDecodingError.
DesktopUpdateTransactionEnvelope loadTransaction(const config::AppPaths& paths);
// Classifies the journal; an unreadable one is logged to `log`. Never throws.
Inspection inspect(const config::AppPaths& paths, platform::SystemLog& log);

}  // namespace DesktopUpdateTransactionRecovery

}  // namespace tessel::update
