#pragma once

#include <optional>
#include <string>

#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The plain facts a profile's state is decided from.
struct StatusFacts {
  std::string profile;
  bool enabled = false;
  // A usable node program was found.
  bool runtimeAvailable = false;
  // An adapter for the preset is installed outside the helper's slots.
  bool externalAdapterAvailable = false;
  // The known-good current package's version.
  std::optional<std::string> installedVersion;
  // The candidate package's version.
  std::optional<std::string> candidateVersion;

  bool operator==(const StatusFacts&) const = default;
};

// The status record of `facts` by the state table, first matching row winning: disabled; no node
// gives missing_runtime unless nothing is installed and an external adapter exists (installed);
// a candidate gives candidate_pending; a current version or an external adapter installed;
// otherwise missing_adapter. Authentication is always not_checked, `managed` true exactly when a
// version is present, no candidate record. Never fails.
coding_agents::TesselCodingAgentStatus inspect(const StatusFacts& facts);

}  // namespace tessel::coding_agent_helper
