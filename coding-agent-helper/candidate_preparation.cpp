/*
 * Decides what a prepare request does to a preset's slots and removes candidates that were
 * rejected or left half installed. prepare runs its refusals first, then takes the install lock,
 * clears a stale candidate, and either settles the candidate it finds or installs the registry's
 * latest release as a new one. Settling and promotion are left to settleCandidate, so a freshly
 * installed candidate is not promoted in the same call. The status returned is read from the slots
 * after the work is done.
 */
#include "coding-agent-helper/candidate_preparation.h"

#include "coding-agent-helper/candidate_promotion.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/install_lock.h"
#include "coding-agent-helper/installation_status.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;

// symlink_status does not follow links, so a dangling symlink counts as present and is not
// mistaken for a free slot.
bool isPresent(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// The release the registry's answer names; invalid_package when it lacks a part.
NpmRelease latestRelease(const base::Json& answer, const std::string& name) {
  std::optional<std::string> version = base::stringMember(answer, "version");
  std::optional<base::Json> dist = base::objectMember(answer, "dist");
  std::optional<std::string> integrity;
  if (dist) integrity = base::stringMember(*dist, "integrity");
  if (!version || !integrity) fail(TesselCodingAgentError::invalidPackage);
  return {name, *version, *integrity};
}

// Any failure to establish a known good package counts as having none, so a damaged current slot
// leads to a fresh install instead of blocking it.
std::optional<InstalledPackage> knownGoodOrNone(const TesselCodingAgentInstallation& installation,
                                                std::string_view profile) {
  try {
    return knownGoodPackage(installation, profile);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

CandidatePreparation::CandidatePreparation(TesselCodingAgentInstallation installation,
                                           const RegistryLookup& registry, NpmSettings npm)
    : installation_(std::move(installation)), registry_(registry), npm_(std::move(npm)) {}

coding_agents::TesselCodingAgentStatus CandidatePreparation::prepare(std::string_view profile,
                                                                     bool enabled,
                                                                     bool externalAvailable,
                                                                     bool update) const {
  // The result is unused; the call matters for what it throws, ahead of every other check.
  managedPackage(profile);
  if (!enabled) fail(TesselCodingAgentError::disabled);
  bool noSlots = !isPresent(slotFolder(installation_, profile, kSlotCurrent)) &&
                 !isPresent(slotFolder(installation_, profile, kSlotCandidate));
  if (noSlots && externalAvailable) {
    if (update) fail(TesselCodingAgentError::externallyManaged);
    return status(installation_, profile, true, true);
  }
  if (!installation_.node) fail(TesselCodingAgentError::missingRuntime);
  // Folders are created only after the refusals and the external-adapter return above, so those
  // paths leave the disk untouched.
  config::TesselPrivateFiles::createPrivateDirectory(installation_.root);
  config::TesselPrivateFiles::createPrivateDirectory(presetFolder(installation_, profile));
  TesselCodingAgentLock lock(installLockFile(installation_, profile), false);
  // Must come before the slot is read, or the remains of an interrupted install would be taken for
  // a candidate. The lock, held until this function returns, keeps a running install's folder from
  // being mistaken for such remains.
  removeStaleCandidate(installation_, profile);
  if (auto candidate = installedPackage(installation_, profile, kSlotCandidate)) {
    // A waiting candidate ends the call whether or not it was promoted, so even with `update` no
    // newer release is looked up until the slot is free.
    settleCandidate(installation_, profile, *candidate);
    return status(installation_, profile, true, false);
  }
  return installLatest(profile, update);
}

coding_agents::TesselCodingAgentStatus CandidatePreparation::installLatest(std::string_view profile,
                                                                           bool update) const {
  std::optional<InstalledPackage> knownGood = knownGoodOrNone(installation_, profile);
  // With a known good package and no `update`, the registry is not asked at all. With `update`, a
  // known good 1.4.0 and a latest 1.4.0 install nothing, while a latest 1.5.0 becomes the
  // candidate; versions are compared for equality, not order.
  if (!knownGood || update) {
    std::string name(managedPackage(profile).packageName);
    NpmRelease latest = latestRelease(registry_.latest(name), name);
    if (!knownGood || knownGood->version != latest.version) {
      installCandidate(installation_, profile, latest, npm_);
    }
  }
  return status(installation_, profile, true, false);
}

void CandidatePreparation::discardCandidate(std::string_view profile, std::string_view lockDigest,
                                            std::string_view entryDigest) const {
  config::TesselPrivateFiles::checkPrivateDirectory(presetFolder(installation_, profile));
  TesselCodingAgentLock lock(installLockFile(installation_, profile), false);
  removeStaleCandidate(installation_, profile);
  std::optional<InstalledPackage> candidate = installedPackage(installation_, profile, kSlotCandidate);
  // Both digests are compared under the lock, so a caller that judged one candidate cannot delete
  // another that has since taken its place.
  if (!candidate || candidate->lockDigest != lockDigest || candidate->entryDigest != entryDigest) {
    fail(TesselCodingAgentError::invalidPackage);
  }
  fs::remove_all(slotFolder(installation_, profile, kSlotCandidate));
}

void removeStaleCandidate(const TesselCodingAgentInstallation& installation, std::string_view profile) {
  fs::path candidate = slotFolder(installation, profile, kSlotCandidate);
  // A symlink to a folder is not a directory here, so it is left in place and its target is not
  // touched.
  if (!fs::is_directory(fs::symlink_status(candidate))) return;
  try {
    config::TesselPrivateFiles::checkPrivateDirectory(candidate);
  } catch (const config::TesselPrivateFileError&) {
    return;
  }
  // A leftover "npm-private" marks an installation that did not finish; a folder with other
  // content and no such entry is kept.
  if (fs::is_empty(candidate) || isPresent(candidate / "npm-private")) fs::remove_all(candidate);
}

}  // namespace tessel::coding_agent_helper
