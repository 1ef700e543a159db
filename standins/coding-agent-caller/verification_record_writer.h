#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::standins::coding_agent_caller {

// Writes, as the Core does after a run it accepts, a verification record confirming `binding`
// for `profile`: "acps_<id>.json" in the profile's record folder under `runtimeHome` (folders
// 0700, the file 0600) holding schema 1, the agent, the id and a
// "tessel_candidate" with result "verified", a run id, the binding and the time; `extra` members
// are laid over the record. Returns the file.
std::filesystem::path writeVerificationRecord(const std::filesystem::path& runtimeHome,
                                              std::string_view profile,
                                              const coding_agents::TesselCodingAgentCandidate& binding,
                                              const base::Json& extra = base::Json::object());

}  // namespace tessel::standins::coding_agent_caller
