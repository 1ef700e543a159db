#pragma once

#include <filesystem>
#include <vector>

#include "config/app_paths.h"

namespace tessel::install {

// The five files an install changes, in snapshot and restore order: kestrel.env,
// cloudflared.env, cloudflare-tunnel-token, quick-tunnel-url.txt, managed-service-source-commit.
inline std::vector<std::filesystem::path> managedRuntimeFiles(const config::AppPaths& paths) {
  return {paths.configurationFile(), paths.tunnelEnvironmentFile(), paths.tunnelTokenFile(),
          paths.quickTunnelURLFile(), paths.managedServiceSourceCommitFile()};
}

}  // namespace tessel::install
