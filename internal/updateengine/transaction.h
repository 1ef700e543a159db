#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/updateengine/state.h"
#include "internal/updateengine/timestamp.h"

namespace tessel::updateengine {

// The only schema version of the journal, the results and the pending notice.
inline constexpr std::int64_t kSchemaVersion = 1;

// What started a rollback, or the rollback's own failure.
struct Failure {
  // One of the engine's failure codes.
  std::string code;
  // The error text.
  std::string message;
  Timestamp at;

  bool operator==(const Failure&) const = default;
};

// The macOS part of a journal. The six members from productNamespace on are the product build
// bindings: their presence selects product mode.
struct MacOSPlan {
  // The arbiter copy that must carry out this transaction.
  std::string sourceArbiterPath;
  // The installed app bundle, the one replaced.
  std::string targetAppPath;
  // The sibling holding the new bundle before the swap and the old one after it.
  std::string trialAppPath;
  // The hand-off file the new app writes.
  std::string handoffPath;
  // The pending notice file.
  std::string resultPath;
  // The app's service freeze record.
  std::string serviceStatePath;
  // The Core's loopback health endpoint.
  std::string healthURL;
  bool appWasRunning = false;
  bool coreWasEnabled = false;
  bool tunnelEnabled = false;
  // A migration transaction of a standalone installation.
  bool bootstrapMigration = false;
  // "app.tessel" or "app.tessel.test".
  std::string productNamespace;
  // 40 lowercase hex digits each.
  std::string sourceCommit;
  std::string targetCommit;
  // N.N.N each.
  std::string sourceRuntimeVersion;
  std::string targetRuntimeVersion;
  // 64 lowercase hex digits.
  std::string sourceArbiterSHA256;

  bool operator==(const MacOSPlan&) const = default;
};

// The Windows part of a journal; only its presence is checked.
struct WindowsPlan {
  std::string installRoot;
  std::string sourceGeneration;
  std::string targetGeneration;
  std::vector<std::string> healthURLs;
  std::string taskName;
  std::string privilegeMode;
  bool coreWasRunning = false;
  bool trayWasRunning = false;
  bool tunnelWasRunning = false;
  bool progressUIHandoff = false;
  bool bootstrapMigration = false;

  bool operator==(const WindowsPlan&) const = default;
};

// update/transaction.json, the journal: the only durable record of one update transaction.
// Members left out of a decoded file keep these zero values.
struct Transaction {
  std::int64_t schemaVersion = 0;
  std::string transactionID;
  // "darwin" or "windows".
  std::string platform;
  std::string sourceVersion;
  std::string targetVersion;
  // The version active after completion.
  std::string activeVersion;
  // The version to fall back to.
  std::string fallbackVersion;
  State state;
  Phase phase;
  // Set by the first writer, never changed afterwards.
  Timestamp startedAt;
  // Set to now on every write.
  Timestamp updatedAt;
  // Set when the transaction reaches a terminal state.
  std::optional<Timestamp> completedAt;
  std::optional<Failure> failure;
  // The trial verification's warnings.
  std::vector<std::string> warnings;
  std::optional<WindowsPlan> windows;
  std::optional<MacOSPlan> macOS;

  bool operator==(const Transaction&) const = default;
};

// The outcome of an ended transaction: update/results/<id>.json and update/result.json.
struct Result {
  std::int64_t schemaVersion = 0;
  std::string transactionID;
  std::string platform;
  std::string sourceVersion;
  std::string targetVersion;
  std::string activeVersion;
  std::string fallbackVersion;
  State state;
  Timestamp completedAt;
  std::optional<Failure> failure;
  std::vector<std::string> warnings;

  bool operator==(const Result&) const = default;
};

// The pending notice update-result.json, written for the user by the macOS driver and read by
// no program of this system.
struct PendingResult {
  std::int64_t schemaVersion = 0;
  std::string transactionID;
  bool ok = false;
  std::string currentVersion;
  std::string targetVersion;
  std::string message;

  bool operator==(const PendingResult&) const = default;
};

// The Result of a journal: schema 1, its identifier, platform, four versions, state, failure,
// a copy of its warnings and its completion time (the zero time when it has none).
Result resultOf(const Transaction& journal);

// The notice written as the trial starts: ok, "Kestrel is updating from <source> to <target>."
PendingResult trialNotice(const Transaction& journal);

// The notice written after a rollback: not ok, the restored-app message.
PendingResult rollbackNotice(const Transaction& journal);

}  // namespace tessel::updateengine
