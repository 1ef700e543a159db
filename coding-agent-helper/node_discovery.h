#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "coding-agent-helper/adapter_environment.h"

namespace tessel::coding_agent_helper {

// The processor name node reports (process.arch) for the machine this build runs on.
#if defined(__aarch64__)
inline constexpr std::string_view kNodeArchitecture = "arm64";
#else
inline constexpr std::string_view kNodeArchitecture = "x64";
#endif

// The oldest node major version the adapters run on.
inline constexpr int kMinimumNodeMajor = 22;

// Where and how long resolveNode looks.
struct NodeSearch {
  // The folders holding a "node" to probe, in order; empty: those of the fixed search path.
  std::vector<std::filesystem::path> folders;
  // The longest one probe may run before it is killed.
  std::chrono::milliseconds probeLimit{500};
  // No probe starts once this much time has passed since the search began.
  std::chrono::milliseconds searchLimit{2000};
};

// The node program the adapters run on: the first "node" of the search folders that, run as a
// probe (working folder `home`, the adapter environment of `home` and `own` without mapped keys,
// standard input the null device), ends in time with status 0 and prints, in under 4,096 bytes, only a
// JSON object reporting a major version of at least kMinimumNodeMajor, kNodeArchitecture and an
// absolute executable path, which is the answer. None when no candidate passes. Never fails; a
// probe never outlives the call.
std::optional<std::filesystem::path> resolveNode(const std::filesystem::path& home,
                                                 const EnvironmentMap& own,
                                                 const NodeSearch& search = {});

}  // namespace tessel::coding_agent_helper
