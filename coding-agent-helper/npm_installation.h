#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "coding-agent-helper/installation.h"
#include "coding-agent-helper/installed_package.h"

namespace tessel::coding_agent_helper {

// One release of an npm package, as the registry names it.
struct NpmRelease {
  std::string name;
  std::string version;
  std::string integrity;
  bool operator==(const NpmRelease&) const = default;
};

// What an installation runs npm with besides the installation itself.
struct NpmSettings {
  // The file of extra CA certificates node trusts (NODE_EXTRA_CA_CERTS), passed on when set.
  std::optional<std::string> extraCACertificates;
  // The deadlines of the lock-only run and of the clean install.
  std::chrono::milliseconds resolveTimeout{std::chrono::seconds(180)};
  std::chrono::milliseconds installTimeout{std::chrono::seconds(300)};
  bool operator==(const NpmSettings&) const = default;
};

// npm's command script for `node`: "lib/node_modules/npm/bin/npm-cli.js" beside node's folder
// when it exists, else the "npm" in node's folder with its links resolved. Throws
// TesselCodingAgentFailure (missing_runtime) unless that is a regular ".js" file.
std::filesystem::path npmScript(const std::filesystem::path& node);

// The "cafile" setting of npm's global configuration "<prefix>/etc/npmrc" for `node` (prefix:
// the parent of node's folder), as a line for an npmrc; empty when there is none.
std::string globalCAFileSetting(const std::filesystem::path& node);

// Installs `release` into the candidate slot of `profile` with the installation's node, the
// user's npm and nothing of the user's npm set-up: a private configuration, cache and home, no
// scripts, no development dependencies, every byte from the installation's registry. npm first
// only resolves a lock file, which must pass validateLock; the clean install from it must leave
// it unchanged. Returns the installed candidate. Throws TesselCodingAgentFailure
// (missing_runtime without a node or npm script, install_failed, invalid_package),
// TesselCodingAgentEngineError, and file and JSON errors as they are; after any failure past
// the candidate folder's creation, that folder is gone.
InstalledPackage installCandidate(const TesselCodingAgentInstallation& installation,
                                  std::string_view profile, const NpmRelease& release,
                                  const NpmSettings& settings = {});

}  // namespace tessel::coding_agent_helper
