/*
 * Turns the facts about a profile into its status record. The order of the tests decides the
 * state, while the versions are copied whatever the state is, so a disabled profile still shows
 * them.
 */
#include "coding-agent-helper/status_inspection.h"

namespace tessel::coding_agent_helper {
namespace {

// The state of an enabled profile.
std::string_view enabledState(const StatusFacts& facts) {
  bool nothingInstalled = !facts.installedVersion && !facts.candidateVersion;
  if (!facts.runtimeAvailable) {
    // Without node, an external adapter counts only if no slot holds a package: installed "1.0.1"
    // plus an external adapter still gives missing_runtime.
    return nothingInstalled && facts.externalAdapterAvailable ? coding_agents::kStateInstalled
                                                              : coding_agents::kStateMissingRuntime;
  }
  // Tested before the current version: 1.0.1 with candidate 1.0.2 is candidate_pending.
  if (facts.candidateVersion) return coding_agents::kStateCandidatePending;
  if (facts.installedVersion || facts.externalAdapterAvailable) return coding_agents::kStateInstalled;
  return coding_agents::kStateMissingAdapter;
}

}  // namespace

coding_agents::TesselCodingAgentStatus inspect(const StatusFacts& facts) {
  coding_agents::TesselCodingAgentStatus status;
  status.profile = facts.profile;
  status.state = facts.enabled ? enabledState(facts) : coding_agents::kStateDisabled;
  status.authentication = coding_agents::kAuthenticationNotChecked;
  status.managed = facts.installedVersion || facts.candidateVersion;
  status.version = facts.installedVersion;
  status.candidateVersion = facts.candidateVersion;
  return status;
}

}  // namespace tessel::coding_agent_helper
