#pragma once

#include <chrono>

namespace tessel::updateengine {

// The whole run of the arbiter, the wait for the transaction lock included.
inline constexpr std::chrono::seconds kRunBudget{240};

// The rollback, on a context detached from the run's: it still runs once kRunBudget is spent.
inline constexpr std::chrono::seconds kRollbackBudget{180};

// How long a starter of the arbiter (the app's recovery) lets one run go on before it ends it: a
// run may rightly spend its whole budget and then a whole rollback, plus a margin for the
// process's start, self-checks and exit.
inline constexpr std::chrono::seconds kArbiterRunLimit = kRunBudget + kRollbackBudget + std::chrono::seconds{30};

}  // namespace tessel::updateengine
