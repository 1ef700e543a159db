#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "coding-agent-helper/installation.h"
#include "coding-agent-helper/installed_package.h"

namespace tessel::coding_agent_helper::testing {

// A sha512 integrity text that passes the lock rules.
inline const std::string kTestIntegrity = "sha512-" + std::string(86, 'A') + "==";

// Writes what npm leaves in a slot for `profile`'s package at `version` into `folder`:
// package.json, package-lock.json (its one package resolved on `registry`) and the package's
// manifest and entry file holding `entryText`.
void writePackageTree(const std::filesystem::path& folder, std::string_view profile,
                      const std::string& version, const RegistryOrigin& registry,
                      const std::string& entryText = "// adapter\n");

// Lays a package tree into `slot` of `profile` as the helper keeps it (owner-only folders, a 0600
// lock file) and returns it as read back.
InstalledPackage makeSlot(const TesselCodingAgentInstallation& installation, std::string_view profile,
                          std::string_view slot, const std::string& version);

// Writes a verification record confirming `binding` into the profile's record folder, with
// `extra` members merged in; returns its file.
std::filesystem::path writeVerificationRecord(const std::filesystem::path& runtimeHome,
                                              std::string_view profile,
                                              const coding_agents::TesselCodingAgentCandidate& binding,
                                              const base::Json& extra = base::Json::object());

// A stand-in for node running npm in `folder`: "bin/node" below "lib/node_modules/npm/bin/
// npm-cli.js". Its "install" copies package.json and package-lock.json and its "ci"
// node_modules from `templateFolder` into the working folder (and, when `folder` holds
// "ci-changes-lock", then changes the lock file). It appends its arguments to "npm-args", and
// leaves its environment in "npm-env" and the npmrc files it was given as "user.npmrc" and
// "global.npmrc" in `folder`.
std::filesystem::path writeFakeNpmNode(const std::filesystem::path& folder,
                                       const std::filesystem::path& templateFolder);

}  // namespace tessel::coding_agent_helper::testing
