#pragma once

#include <ostream>
#include <string>

namespace tessel::update {

// How the last update transaction ended, for the running build.
struct TesselUpdateOutcome {
  enum class State {
    // Committed, and the running build is its target.
    committed,
    // Rolled back, and the running build is its source.
    rolledBack,
    // Any other state, the running build being its source or its target.
    needsAttention,
  };

  // The journal's transaction id: 32 lower-case hexadecimal digits.
  std::string transactionID;
  State state = State::needsAttention;
  // For `committed`: the trial bundle still exists, so the update has not been accepted yet.
  // Always false for the other states.
  bool pendingAcceptance = false;

  bool operator==(const TesselUpdateOutcome&) const = default;
};

// The state name, for logs and test output.
const char* rawValue(TesselUpdateOutcome::State state);
void PrintTo(const TesselUpdateOutcome& outcome, std::ostream* out);

}  // namespace tessel::update
