/*
 * Builds a profile's status record from what its slots hold. The current slot is read through
 * knownGoodPackage and the candidate slot through installedPackage; their versions go into inspect
 * together with the node and external adapter flags. An error in the current slot is swallowed,
 * while one in the candidate slot reaches the caller.
 */
#include "coding-agent-helper/installation_status.h"

#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/installed_package.h"
#include "coding-agent-helper/status_inspection.h"

namespace tessel::coding_agent_helper {
namespace {

// The known-good current package; an unreadable or unverified one counts as none.
std::optional<InstalledPackage> usableCurrent(const TesselCodingAgentInstallation& installation,
                                              std::string_view profile) {
  try {
    return knownGoodPackage(installation, profile);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

coding_agents::TesselCodingAgentStatus status(const TesselCodingAgentInstallation& installation,
                                              std::string_view profile, bool enabled, bool externalAvailable) {
  // Called for its refusal of an unknown preset; it comes first so that a disabled profile is
  // checked too.
  managedPackage(profile);
  if (!enabled) {
    StatusFacts disabled;
    disabled.profile = profile;
    return inspect(disabled);
  }
  auto current = usableCurrent(installation, profile);
  auto candidate = installedPackage(installation, profile, kSlotCandidate);
  // symlink_status does not follow links, so a dangling link at the current slot still counts as
  // something there.
  if (!current && !candidate &&
      std::filesystem::exists(std::filesystem::symlink_status(slotFolder(installation, profile, kSlotCurrent)))) {
    fail(coding_agents::TesselCodingAgentError::invalidPackage);
  }
  auto record = inspect({.profile = std::string(profile),
                         .enabled = true,
                         .runtimeAvailable = installation.node.has_value(),
                         .externalAdapterAvailable = externalAvailable,
                         .installedVersion = current ? std::optional(current->version) : std::nullopt,
                         .candidateVersion = candidate ? std::optional(candidate->version) : std::nullopt});
  // inspect is given only the version texts, so the candidate's integrity and digests are added
  // here.
  if (candidate) record.candidate = bindingOf(*candidate);
  return record;
}

}  // namespace tessel::coding_agent_helper
