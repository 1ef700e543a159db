#pragma once

#include "coding-agents/coding_agent_error.h"

namespace tessel::coding_agent_helper {

// Throws `error` as the helper's failure, whose code the command line prints.
[[noreturn]] inline void fail(coding_agents::TesselCodingAgentError error) {
  throw coding_agents::TesselCodingAgentFailure(error);
}

}  // namespace tessel::coding_agent_helper
