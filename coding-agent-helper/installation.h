#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "coding-agent-helper/registry_origin.h"
#include "coding-agents/records/acp_agent_preset.h"

namespace tessel::coding_agent_helper {

// The helper's installation of the managed adapters, built once per run. Under `root`:
//
//   <root>/<preset>/                 one owner-only folder (0700) per preset, "codex" and "claude"
//   <root>/<preset>/install.lock     the install lock (0600)
//   <root>/<preset>/current/         the package in use; usable once a verification record
//                                    confirms it
//   <root>/<preset>/candidate/       a package installed by prepare, waiting for verification
//   <root>/<preset>/previous/        the package that the last promotion replaced
//
// Each slot holds npm's "package-lock.json" (0600) and "node_modules/", in which the adapter
// package lies at "node_modules/" + its name.
struct TesselCodingAgentInstallation {
  // "coding-agents" in the product's support folder.
  std::filesystem::path root;
  // The accepted node program; none when there is none or the profile is disabled.
  std::optional<std::filesystem::path> node;
  // The adapter environment.
  std::map<std::string, std::string> environment;
  // The Core's state folder, where its verification records lie; none: no record is ever found.
  std::optional<std::filesystem::path> runtimeHome;
  // The registry every installed byte comes from.
  RegistryOrigin registry = productionRegistryOrigin();

  bool operator==(const TesselCodingAgentInstallation&) const = default;
};

// The slot names, the only ones accepted.
inline constexpr std::string_view kSlotCurrent = "current";
inline constexpr std::string_view kSlotCandidate = "candidate";
inline constexpr std::string_view kSlotPrevious = "previous";
// The install lock's file name in a preset folder.
inline constexpr std::string_view kInstallLockFileName = "install.lock";
// npm's lock file in a slot.
inline constexpr std::string_view kPackageLockFileName = "package-lock.json";

// The npm package of a managed preset ("codex", "claude"): its name and `bin` entry. Throws
// TesselCodingAgentFailure (invalid_input) for any other preset.
const coding_agents::ACPNodePackage& managedPackage(std::string_view profile);

// <root>/<profile>.
std::filesystem::path presetFolder(const TesselCodingAgentInstallation& installation, std::string_view profile);
// <root>/<profile>/<slot>.
std::filesystem::path slotFolder(const TesselCodingAgentInstallation& installation, std::string_view profile,
                                 std::string_view slot);
// <root>/<profile>/install.lock.
std::filesystem::path installLockFile(const TesselCodingAgentInstallation& installation, std::string_view profile);

}  // namespace tessel::coding_agent_helper
