#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "coding-agent-helper/installation.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The most bytes of a package's manifest and of its adapter entry file.
inline constexpr std::uintmax_t kMaximumManifestBytes = 1'048'576;
inline constexpr std::uintmax_t kMaximumEntryBytes = 8'388'608;

// The verified contents of one slot.
struct InstalledPackage {
  // Strictly three dot-separated numbers.
  std::string version;
  // The package's integrity text from the lock file.
  std::string integrity;
  // The adapter's `bin` entry file, standardised (links not resolved).
  std::filesystem::path entry;
  // SHA-256 (64 lower-case hex digits) of the lock file's bytes, of the entry's bytes, and the
  // slot's payload digest.
  std::string lockDigest;
  std::string entryDigest;
  std::string payloadDigest;

  bool operator==(const InstalledPackage&) const = default;
};

// The binding of `package`: version, integrity and the three digests.
coding_agents::TesselCodingAgentCandidate bindingOf(const InstalledPackage& package);

// The package in `slot` of `profile`, read and checked; none when nothing exists at the slot's
// path. Throws TesselCodingAgentFailure: invalid_input for another preset or slot name;
// invalid_package for a lock file or manifest that breaks the rules or an entry file larger than
// kMaximumEntryBytes when read; unsafe_path for an entry outside the package folder (directly or
// through a link), too large by its size or not a regular file. Refusals of the owner-only slot
// folder and lock file pass through as TesselPrivateFileError, parse failures as base::JsonError,
// and the payload digest's errors unchanged. Changes nothing on disk.
std::optional<InstalledPackage> installedPackage(const TesselCodingAgentInstallation& installation,
                                                 std::string_view profile, std::string_view slot);

// The current slot's package when a verification record confirms its binding; none when the
// slot does not exist. Throws TesselCodingAgentFailure (invalid_package) when no record confirms
// it; installedPackage's and the record lookup's errors pass through.
std::optional<InstalledPackage> knownGoodPackage(const TesselCodingAgentInstallation& installation,
                                                 std::string_view profile);

}  // namespace tessel::coding_agent_helper
