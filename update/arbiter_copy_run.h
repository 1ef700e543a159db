#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessel::update {

// How a run of the arbiter copy ended: its exit code or the signal that ended it, or none when
// it outstayed its time and was ended.
struct ArbiterCopyExit {
  std::optional<int> status;

  bool operator==(const ArbiterCopyExit&) const = default;
};

// Runs `program` with `arguments` in a session of its own, standard input, output and error on
// the null device and the app's environment, looking every `pollInterval` whether it has exited.
// Still running after `limit` (negative counts as 0): SIGTERM, SIGKILL at once, reaped. No child
// outlives the call. Throws std::system_error when the program cannot be started.
ArbiterCopyExit runArbiterCopy(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               std::chrono::duration<double> limit,
                               std::chrono::duration<double> pollInterval);

}  // namespace tessel::update
