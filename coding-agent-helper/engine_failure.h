#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::coding_agent_helper {

// npm refused the node or npm it runs on. `details` holds "code" = "missing_runtime" and at
// least one of the pairs "required_node"/"current_node" and "required_npm"/"current_npm"; the
// command line prints them as its failure record.
struct TesselCodingAgentEngineError : std::exception {
  explicit TesselCodingAgentEngineError(std::map<std::string, std::string> details)
      : details(std::move(details)) {}
  const char* what() const noexcept override { return "missing_runtime"; }

  std::map<std::string, std::string> details;
};

// The details of an engine refusal in npm's JSON output `bytes` (an "error" whose "code" is
// "EBADENGINE" and whose "detail" lines "Required:" and "Actual:" carry JSON objects of
// versions): a pair for each of node and npm whose required range and current version look
// like versions. None for any other output, or when no pair qualifies.
std::optional<std::map<std::string, std::string>> engineFailure(std::string_view bytes);

}  // namespace tessel::coding_agent_helper
