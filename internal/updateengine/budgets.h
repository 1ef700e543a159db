#pragma once

#include <chrono>

namespace tessel::updateengine {

// The whole run of the arbiter, the wait for the transaction lock included.
inline constexpr std::chrono::seconds kRunBudget{240};

// The rollback, on a context detached from the run's: it still runs once kRunBudget is spent.
inline constexpr std::chrono::seconds kRollbackBudget{180};

}  // namespace tessel::updateengine
