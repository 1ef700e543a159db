/*
 * Builds the sample journals that the encoding and store tests start from. productJournal() takes
 * the small journal of plainJournal() and replaces its versions and paths, then adds the build
 * bindings. Both take their times from one fixed instant, so encoded bytes can be compared exactly
 * and a fresh stamp in updatedAt can be told from the original. Each call returns a new value,
 * which a test may change freely.
 */
#pragma once

#include <string>
#include <utility>

#include "internal/updateengine/timestamp.h"
#include "internal/updateengine/transaction.h"

namespace tessel::updateengine::fixture {

// 2026-03-01T10:20:30.123Z.
inline Timestamp fixedTime() { return parseTimestamp("2026-03-01T10:20:30.123Z"); }

// A valid plain-mode darwin journal in state staged with the given identifier: no build
// bindings.
inline Transaction plainJournal(std::string transactionID = "plain-1") {
  Transaction journal;
  journal.schemaVersion = 1;
  journal.transactionID = std::move(transactionID);
  journal.platform = "darwin";
  journal.sourceVersion = "1.0.0";
  journal.targetVersion = "1.0.1";
  // State and phase go together: tests that move a journal on set both, as in "trial" with
  // "health" or "committed" with "commit".
  journal.state = "staged";
  journal.phase = "stage";
  journal.startedAt = fixedTime();
  journal.updatedAt = fixedTime();
  // The plan is optional and has to exist before the members below are reached through it.
  journal.macOS = MacOSPlan{};
  journal.macOS->targetAppPath = "/Applications/Kestrel.app";
  journal.macOS->trialAppPath = "/Applications/.Kestrel.app.trial";
  return journal;
}

// A valid production journal of a product transaction in state staged, every path set.
inline Transaction productJournal() {
  // The same identifier is a folder name in sourceArbiterPath below, so change both together.
  Transaction journal = plainJournal("0123456789abcdef0123456789abcdef");
  journal.sourceVersion = "1.4.9";
  // The leading "v" is on the target only, which shows in the expected texts that versions are
  // written as given.
  journal.targetVersion = "v1.4.10";
  MacOSPlan& plan = *journal.macOS;
  plan.sourceArbiterPath =
      "/Users/a/Library/Application Support/Tessel/update/arbiters/0123456789abcdef0123456789abcdef/kestrel-arbiter";
  plan.targetAppPath = "/Applications/Tessel.app";
  plan.trialAppPath = "/Applications/.Tessel.app.trial";
  plan.handoffPath = "/Users/a/Library/Application Support/Tessel/update-handoff.json";
  plan.resultPath = "/Users/a/Library/Application Support/Tessel/update-result.json";
  plan.serviceStatePath = "/Users/a/Library/Application Support/Tessel/update-services.json";
  plan.healthURL = "http://127.0.0.1:42371/healthz";
  plan.appWasRunning = true;
  plan.coreWasEnabled = true;
  plan.productNamespace = "app.tessel";
  plan.sourceCommit = "1111111111111111111111111111111111111111";
  plan.targetCommit = "2222222222222222222222222222222222222222";
  plan.sourceRuntimeVersion = "1.1.0";
  plan.targetRuntimeVersion = "1.2.0";
  plan.sourceArbiterSHA256 = "abababababababababababababababababababababababababababababababab";
  return journal;
}

}  // namespace tessel::updateengine::fixture
