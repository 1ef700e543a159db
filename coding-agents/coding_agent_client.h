#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/async/task.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agents {

// How long and how much the client takes from one run of the helper.
struct TesselCodingAgentClientLimits {
  // From the start; on the steady clock, so a clock set back cannot stretch it.
  std::chrono::milliseconds deadline{4000};
  // How long a helper killed at the deadline may take to end before the check gives up on it.
  std::chrono::milliseconds killWait{1000};
  // The most bytes of standard output taken as an answer.
  std::size_t outputLimit = 8192;
  bool operator==(const TesselCodingAgentClientLimits&) const = default;
};

// The record the client answers with whenever a check fails: `profile`, "check_failed",
// "not_checked", not managed, nothing optional.
TesselCodingAgentStatus checkFailedStatus(const std::string& profile);

// Asks the coding-agent helper for the state of one profile.
struct TesselCodingAgentClient {
  // The helper executable: the bundle's Contents/Helpers/TesselCodingAgent.
  std::filesystem::path helper;
  TesselCodingAgentClientLimits limits;

  // Runs `helper status <profile>` with no environment at all, null standard input and error,
  // and takes its status record. Runs on the shared background pool, so the awaiting thread
  // never blocks; lasts at most the deadline plus the kill wait. Never throws: every failure
  // (no start, no exit by the deadline, a status other than 0, no output or more than the
  // limit, no record, a record for another profile) gives checkFailedStatus(profile).
  base::Task<TesselCodingAgentStatus> status(std::string profile) const;
};

// The same check, run on the calling thread.
TesselCodingAgentStatus checkStatus(const TesselCodingAgentClient& client,
                                    const std::string& profile);

}  // namespace tessel::coding_agents
