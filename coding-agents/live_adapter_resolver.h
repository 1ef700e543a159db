#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "coding-agents/records/adapter_resolution.h"

namespace tessel::coding_agents {

// The folders searched for adapters after the home's ".local/bin" and before the PATH.
struct AdapterSearchFolders {
  std::vector<std::filesystem::path> fixedFolders = {"/opt/homebrew/bin", "/usr/local/bin",
                                                     "/usr/bin"};
};

// The resolver that looks at the file system: a configured absolute command, the presets'
// programs in the search folders, and for codex and claude their npm packages run by node.
class LiveAdapterResolver : public AdapterResolver {
 public:
  explicit LiveAdapterResolver(AdapterSearchFolders folders = {});

  // The configured adapter for custom; for the other presets the configured adapter unless it
  // is missing or the detected one is the same file with the same arguments, in which case the
  // detected one. Not available when neither exists. Never fails.
  ACPAdapterResolution resolveAdapter(
      ACPAgentPreset preset, const std::string& configuredCommand,
      const std::vector<std::string>& configuredArguments, const std::filesystem::path& home,
      const std::map<std::string, std::string>& environment) const override;

  // The folders searched, in order: home's ".local/bin", the fixed folders, then each non-empty
  // piece of the environment's PATH; standardised, each path only once (the first stays).
  std::vector<std::filesystem::path> searchDirectories(
      const std::filesystem::path& home,
      const std::map<std::string, std::string>& environment) const;

 private:
  AdapterSearchFolders folders_;
};

// The folders where an npm package named `packageName` ("@scope/name" gives two components)
// may be installed for the search folders: each folder's "node_modules", and for a folder named
// "bin" its parent's "lib/node_modules" too; each path only once, in order.
std::vector<std::filesystem::path> npmPackageRoots(
    std::string_view packageName, const std::vector<std::filesystem::path>& folders);

}  // namespace tessel::coding_agents
