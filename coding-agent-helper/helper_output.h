#pragma once

#include <exception>
#include <map>
#include <string>

#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The members of the failure record for `failure`: an engine refusal's own details; "code" =
// the helper failure's code; "unsafe_path" for a refused private file; "check_failed" for
// anything else.
std::map<std::string, std::string> failureDetails(const std::exception_ptr& failure);

// Writes `status` as compact JSON, then a line feed, to standard output. Throws base::JsonError
// when the record cannot be written as JSON.
void writeStatus(const coding_agents::TesselCodingAgentStatus& status);

// Writes {"ok": false} with the failure's details merged in, then a line feed, to standard
// error; writes nothing when that cannot be serialised.
void writeFailure(const std::exception_ptr& failure);

}  // namespace tessel::coding_agent_helper
