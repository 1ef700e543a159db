/*
 * Carries out the three commands on a HelperSetup that is already filled in. Managed profiles go
 * to the installation's slots, while external ones are answered from the adapter resolution alone
 * and refused by run. Digests in the helper's own environment steer prepare and run: a reject
 * variable turns a prepare into a discard, and a candidate variable makes a run start the
 * candidate instead of the known-good package. runCommand keeps a fixed order: folders, lock,
 * choice of package, start.
 */
#include "coding-agent-helper/helper_commands.h"

#include "coding-agent-helper/candidate_preparation.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/install_lock.h"
#include "coding-agent-helper/installation_status.h"
#include "coding-agent-helper/installed_package.h"
#include "config/private_files.h"
#include "platform/child_process.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentStatus;

std::optional<std::string> variable(const EnvironmentMap& own, std::string_view name) {
  auto found = own.find(std::string(name));
  if (found == own.end()) return std::nullopt;
  return found->second;
}

TesselCodingAgentStatus externalStatus(const HelperSetup& setup, std::string_view state) {
  TesselCodingAgentStatus record;
  record.profile = setup.profile;
  record.state = state;
  record.authentication = coding_agents::kAuthenticationNotChecked;
  return record;
}

TesselCodingAgentStatus discard(const HelperSetup& setup, bool update, const EnvironmentMap& own,
                                const RegistryLookup& registry, const std::string& lockDigest) {
  std::optional<std::string> entryDigest = variable(own, kRejectEntryVariable);
  // A discard needs both digests, lock and entry, and is refused together with --update or for an
  // external profile.
  if (setup.external || update || !entryDigest) fail(TesselCodingAgentError::invalidInput);
  CandidatePreparation(setup.installation, registry).discardCandidate(setup.profile, lockDigest, *entryDigest);
  return status(setup.installation, setup.profile, setup.enabled, setup.resolution.available);
}

// The candidate `own` names, once all three of its digests match.
InstalledPackage requestedCandidate(const HelperSetup& setup, const EnvironmentMap& own,
                                    const std::string& lockDigest) {
  std::optional<InstalledPackage> candidate =
      installedPackage(setup.installation, setup.profile, kSlotCandidate);
  // An unset entry or payload variable compares as none, which is unequal to a digest, so leaving
  // one out is refused like a wrong one.
  if (!candidate || candidate->lockDigest != lockDigest ||
      variable(own, kCandidateEntryVariable) != candidate->entryDigest ||
      variable(own, kCandidatePayloadVariable) != candidate->payloadDigest) {
    fail(TesselCodingAgentError::invalidPackage);
  }
  return *candidate;
}

// The program and arguments that start the adapter.
std::vector<std::string> adapterCommandLine(const HelperSetup& setup, const EnvironmentMap& own) {
  std::optional<InstalledPackage> package;
  // Once the lock variable is set there is no falling back: a candidate that does not match fails
  // the run rather than starting the known-good package.
  if (std::optional<std::string> lock = variable(own, kCandidateLockVariable)) {
    package = requestedCandidate(setup, own, *lock);
  } else {
    package = knownGoodPackage(setup.installation, setup.profile);
  }
  // A managed package needs node; without it the run fails even if an adapter was also found
  // elsewhere.
  if (package) {
    if (!setup.installation.node) fail(TesselCodingAgentError::missingRuntime);
    return {setup.installation.node->string(), package->entry.string()};
  }
  if (!setup.resolution.available) fail(TesselCodingAgentError::missingAdapter);
  std::vector<std::string> words{setup.resolution.command};
  words.insert(words.end(), setup.resolution.arguments.begin(), setup.resolution.arguments.end());
  return words;
}

}  // namespace

TesselCodingAgentStatus statusCommand(const HelperSetup& setup) {
  if (!setup.external) {
    return status(setup.installation, setup.profile, setup.enabled, setup.resolution.available);
  }
  if (!setup.enabled) return externalStatus(setup, coding_agents::kStateDisabled);
  return externalStatus(setup, setup.resolution.available ? coding_agents::kStateInstalled
                                                          : coding_agents::kStateMissingAdapter);
}

TesselCodingAgentStatus prepareCommand(const HelperSetup& setup, bool update, const EnvironmentMap& own,
                                       const RegistryLookup& registry, const NpmSettings& npm) {
  // Tested first, so a set reject variable replaces the normal prepare, and does so without
  // looking at whether the profile is enabled.
  if (std::optional<std::string> reject = variable(own, kRejectLockVariable)) {
    return discard(setup, update, own, registry, *reject);
  }
  if (!setup.external) {
    return CandidatePreparation(setup.installation, registry, npm)
        .prepare(setup.profile, setup.enabled, setup.resolution.available, update);
  }
  if (!setup.enabled) fail(TesselCodingAgentError::disabled);
  if (update) fail(TesselCodingAgentError::externallyManaged);
  if (!setup.resolution.available) fail(TesselCodingAgentError::missingAdapter);
  return externalStatus(setup, coding_agents::kStateInstalled);
}

int runCommand(const HelperSetup& setup, const EnvironmentMap& own) {
  if (!setup.enabled) fail(TesselCodingAgentError::disabled);
  if (setup.external) fail(TesselCodingAgentError::externallyManaged);
  // The root comes before the preset folder inside it, and both before the lock, whose open
  // creates the file but not its folders.
  config::TesselPrivateFiles::createPrivateDirectory(setup.installation.root);
  config::TesselPrivateFiles::createPrivateDirectory(presetFolder(setup.installation, setup.profile));
  // Shared, so several runs of a profile can overlap while an exclusive holder conflicts with
  // them. It is taken before the package is chosen and held by this scope until the child has
  // ended, which keeps an exclusive holder out for the whole time.
  TesselCodingAgentLock lock(installLockFile(setup.installation, setup.profile), true);
  std::vector<std::string> words = adapterCommandLine(setup, own);
  platform::ChildProcessRequest request;
  request.executable = words.front();
  request.arguments.assign(words.begin() + 1, words.end());
  request.environment = setup.installation.environment;
  request.wholeEnvironment = true;
  request.output.kind = platform::ChildOutput::Kind::inherited;
  request.error.kind = platform::ChildOutput::Kind::inherited;
  return platform::runChildProcess(request).status;
}

}  // namespace tessel::coding_agent_helper
