/*
 * Maps a profile to its npm package and to its paths under the installation root; the path
 * functions only join names and touch no disk.
 */
#include "coding-agent-helper/installation.h"

#include "coding-agent-helper/failure.h"

namespace tessel::coding_agent_helper {

const coding_agents::ACPNodePackage& managedPackage(std::string_view profile) {
  auto preset = coding_agents::presetFromRawValue(profile);
  // An unknown word gives no preset, which differs from both values, so it is refused here and
  // `preset` holds a value below.
  if (preset != coding_agents::ACPAgentPreset::codex && preset != coding_agents::ACPAgentPreset::claude) {
    fail(coding_agents::TesselCodingAgentError::invalidInput);
  }
  return *coding_agents::adapterSearch(*preset).nodePackage;
}

std::filesystem::path presetFolder(const TesselCodingAgentInstallation& installation, std::string_view profile) {
  // `profile` must be relative: joining an absolute path would replace the root.
  return installation.root / profile;
}

std::filesystem::path slotFolder(const TesselCodingAgentInstallation& installation, std::string_view profile,
                                 std::string_view slot) {
  return presetFolder(installation, profile) / slot;
}

std::filesystem::path installLockFile(const TesselCodingAgentInstallation& installation, std::string_view profile) {
  return presetFolder(installation, profile) / kInstallLockFileName;
}

}  // namespace tessel::coding_agent_helper
