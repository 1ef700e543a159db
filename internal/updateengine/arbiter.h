#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "internal/context/context.h"
#include "internal/updateengine/driver.h"
#include "internal/updateengine/store.h"
#include "internal/updateengine/transaction.h"

namespace tessel::updateengine {

// update/transaction.lock under the store's root, held by a Run from before it reads the journal
// until it returns.
std::filesystem::path TransactionLockPath(const Store& store);

// What a Run ends with. The result is empty (no transaction identifier) when the run ended
// before one existed; a result and an error together tell of a trial that was rolled back.
struct RunOutcome {
  Result result;
  std::optional<base::Error> error;
};

// The engine: carries one transaction from its journal to a terminal state.
struct Arbiter {
  std::optional<Store> store;
  // Not owned; must outlive every Run.
  Driver* driver = nullptr;

  // Takes the transaction lock (waiting within `ctx`), reads the journal of `transactionID` and
  // goes on from its state: a staged journal is tried (PrepareTrial, VerifyTrial, Commit, with a
  // journal write before each) and committed; any failure on the way, or a journal found in
  // trial or rolling_back, is rolled back through the driver on a context detached from `ctx`
  // with kRollbackBudget of its own; a terminal journal gives its stored (or rebuilt) result.
  // Never throws: every failure is in the outcome.
  RunOutcome Run(const context::Context& ctx, std::string_view transactionID) const;
};

}  // namespace tessel::updateengine
