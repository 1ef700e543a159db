#pragma once

#include <string_view>

#include "coding-agent-helper/installation.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The status record of a managed profile. A disabled profile is "disabled" without reading the
// disk. Otherwise: the known-good current package (any error counts as none), the candidate (its
// error passes through), then inspect, with the candidate's record when there is one. Throws
// TesselCodingAgentFailure: invalid_input for a preset other than codex and claude;
// invalid_package when neither package is usable yet something exists at the current slot.
// Takes no lock and changes nothing on disk.
coding_agents::TesselCodingAgentStatus status(const TesselCodingAgentInstallation& installation,
                                              std::string_view profile, bool enabled, bool externalAvailable);

}  // namespace tessel::coding_agent_helper
