#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "config/deployment_metadata.h"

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

  // The outcome of the journal `data` (update/transaction.json) for the build `metadata`
  // describes, running from the bundle `app`; `trialExists` answers whether anything exists at
  // the transaction's trial path. Every binding to the build is checked: namespace of its
  // environment, bundle path, trial path, commits. Throws TesselUpdateError needsAttention when
  // the journal is larger than 1 MiB or not an outcome of this build, base::JsonError when it
  // is not JSON.
  static TesselUpdateOutcome parse(std::string_view data,
                                   const config::TesselDeploymentMetadata& metadata,
                                   const std::filesystem::path& app,
                                   const std::function<bool(const std::filesystem::path&)>&
                                       trialExists);
};

// The state name, for logs and test output.
const char* rawValue(TesselUpdateOutcome::State state);
void PrintTo(const TesselUpdateOutcome& outcome, std::ostream* out);

}  // namespace tessel::update
