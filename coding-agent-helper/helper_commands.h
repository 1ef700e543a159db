#pragma once

#include "coding-agent-helper/helper_setup.h"
#include "coding-agent-helper/npm_installation.h"
#include "coding-agent-helper/registry_lookup.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The variables with which the Core names the candidate a `run` starts and the one a `prepare`
// discards.
inline constexpr std::string_view kCandidateLockVariable = "TESSEL_ACP_CANDIDATE_LOCK_SHA256";
inline constexpr std::string_view kCandidateEntryVariable = "TESSEL_ACP_CANDIDATE_ENTRY_SHA256";
inline constexpr std::string_view kCandidatePayloadVariable = "TESSEL_ACP_CANDIDATE_PAYLOAD_SHA256";
inline constexpr std::string_view kRejectLockVariable = "TESSEL_ACP_REJECT_CANDIDATE_LOCK_SHA256";
inline constexpr std::string_view kRejectEntryVariable = "TESSEL_ACP_REJECT_CANDIDATE_ENTRY_SHA256";

// The status record of the profile: an external profile's from its resolution, a managed one's
// from its installation. Takes no lock and creates nothing.
coding_agents::TesselCodingAgentStatus statusCommand(const HelperSetup& setup);

// Discards the candidate the reject variables of `own` name, or prepares the managed profile
// (an external one is only reported); returns the status afterwards. Throws the helper's
// failures and what preparation throws.
coding_agents::TesselCodingAgentStatus prepareCommand(const HelperSetup& setup, bool update,
                                                      const EnvironmentMap& own,
                                                      const RegistryLookup& registry,
                                                      const NpmSettings& npm);

// Runs the profile's adapter (the candidate that `own` names, the known-good package, or the
// adapter found elsewhere) with the helper's standard streams and working folder and the
// adapter environment, holding the install lock shared until it ends; returns its exit code or
// the number of the signal that ended it. Throws the helper's failures, and std::system_error
// when it cannot start.
int runCommand(const HelperSetup& setup, const EnvironmentMap& own);

}  // namespace tessel::coding_agent_helper
