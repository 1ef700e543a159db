#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace tessel::standins {

// Starts, on a thread of its own, the transaction's arbiter copy `arbiter` as the app's recovery
// does: --root `root`, --transaction-id `transactionID`, --recover-if-unlocked, standard streams
// on the null device, ended once kArbiterRunLimit has passed. Returns at once a flag that turns
// true when the run has ended (or could not start).
std::shared_ptr<const std::atomic<bool>> startRecovery(const std::filesystem::path& arbiter,
                                                       const std::filesystem::path& root,
                                                       const std::string& transactionID);

}  // namespace tessel::standins
