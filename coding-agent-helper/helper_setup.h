#pragma once

#include <filesystem>
#include <string>

#include "coding-agent-helper/adapter_environment.h"
#include "coding-agent-helper/helper_location.h"
#include "coding-agent-helper/installation.h"
#include "coding-agent-helper/node_discovery.h"
#include "coding-agents/records/adapter_resolution.h"

namespace tessel::coding_agent_helper {

// What the helper takes from outside its command line.
struct HelperSeams {
  // The user's home folder.
  std::filesystem::path home;
  // The helper's own environment.
  EnvironmentMap own;
  // The registry every package comes from.
  RegistryOrigin registry = productionRegistryOrigin();
  // Where node is looked for.
  NodeSearch nodeSearch;
};

// A profile as the helper sees it after start-up.
struct HelperSetup {
  std::string profile;
  // The helper's own path.
  std::filesystem::path helper;
  // Coding agents and the profile are on.
  bool enabled = false;
  // The profile runs an adapter of its own instead of the helper.
  bool external = false;
  // The adapter found for the profile outside the helper's slots.
  coding_agents::ACPAdapterResolution resolution;
  TesselCodingAgentInstallation installation;
};

// Reads what a command needs of `profile`: the bundle's deployment record (its environment
// picks the identity), the Core's configuration file in the home's support folder (owner-only;
// a missing one is empty), the coding-agent preferences it holds, the adapter environment and
// resolution, and the installation with its node (searched only when enabled). Throws
// config::TesselDeploymentMetadataError, config::TesselPrivateFileError, config::ValidationError
// for a configuration that is not UTF-8, and the preferences' errors.
HelperSetup setUpHelper(const HelperLocation& location, const std::string& profile,
                        const HelperSeams& seams);

}  // namespace tessel::coding_agent_helper
