#pragma once

#include <string_view>

#include "coding-agent-helper/installation.h"
#include "coding-agent-helper/npm_installation.h"
#include "coding-agent-helper/registry_lookup.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The prepare side of a managed preset: installing a candidate, promoting a verified one and
// discarding a rejected one, each under the preset's exclusive install lock.
class CandidatePreparation {
 public:
  // `registry` must outlive this value.
  CandidatePreparation(TesselCodingAgentInstallation installation, const RegistryLookup& registry,
                       NpmSettings npm = {});

  // Settles an existing candidate (promoting it once verified), else, when no verified current
  // package exists or `update` is given, installs the registry's latest release as the
  // candidate unless the current one already is it; returns the profile's status afterwards.
  // A profile with no slots and an external adapter is only reported (with `update`:
  // externally_managed), creating nothing. Throws TesselCodingAgentFailure (invalid_input,
  // disabled, missing_runtime, busy, unsafe_path, invalid_package, ...) and what the lookup,
  // installation and promotion throw.
  coding_agents::TesselCodingAgentStatus prepare(std::string_view profile, bool enabled,
                                                 bool externalAvailable, bool update) const;

  // Removes the candidate whose lock and entry digests are these. Throws
  // TesselCodingAgentFailure: invalid_package without a candidate or on a mismatch (the
  // candidate stays); busy, unsafe_path; TesselPrivateFileError for a preset folder that is not
  // owner-only.
  void discardCandidate(std::string_view profile, std::string_view lockDigest,
                        std::string_view entryDigest) const;

 private:
  coding_agents::TesselCodingAgentStatus installLatest(std::string_view profile, bool update) const;

  TesselCodingAgentInstallation installation_;
  const RegistryLookup& registry_;
  NpmSettings npm_;
};

// Removes an owner-only candidate folder that an interrupted installation left behind: empty, or
// still holding npm's private folder. Anything else stays for the slot reading to judge.
void removeStaleCandidate(const TesselCodingAgentInstallation& installation, std::string_view profile);

}  // namespace tessel::coding_agent_helper
