#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "config/app_paths.h"

namespace tessel::install {

// The files the installer shares with the Core and with later runs of the app. All but the
// pending marker lie in the private folder (AppPaths::applicationSupportDirectory()).

// The file into which the Core's tunnel writes a quick tunnel's public address.
inline constexpr std::string_view kQuickTunnelURLFileName = "quick-tunnel-url.txt";
// The host suffix under which the Cloudflare tunnel service hands out quick-tunnel addresses: a
// dot and the service's domain, compared case-sensitively with the end of the host.
inline constexpr std::string_view kQuickTunnelHostSuffix = ".trycloudflare.com";
// The source commit of the bundle whose Core was last installed or prepared.
inline constexpr std::string_view kManagedServiceSourceCommitFileName = "managed-service-source-commit";
// The marker of a completed product-surface preparation ("2\n").
inline constexpr std::string_view kProductSurfaceMarkerFileName = "runtime-product-surface-v2";
// The receipt the Core's Skill migration finalisation reads.
inline constexpr std::string_view kSkillMigrationReceiptFileName = "skill-migration-finalize-ready.json";

inline std::filesystem::path quickTunnelURLFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / kQuickTunnelURLFileName;
}
inline std::filesystem::path managedServiceSourceCommitFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / kManagedServiceSourceCommitFileName;
}
inline std::filesystem::path productSurfaceMarkerFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / kProductSurfaceMarkerFileName;
}
inline std::filesystem::path skillMigrationReceiptFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / kSkillMigrationReceiptFileName;
}
// The Core's own marker of a pending Skill migration, in its state folder; the app only tests
// whether it exists.
inline std::filesystem::path skillMigrationPendingMarker(const config::AppPaths& paths) {
  return paths.stateDirectory() / "migrations" / "skill-model-pending.json";
}

// The five files an install changes, in snapshot and restore order: kestrel.env,
// cloudflared.env, cloudflare-tunnel-token, quick-tunnel-url.txt, managed-service-source-commit.
inline std::vector<std::filesystem::path> managedRuntimeFiles(const config::AppPaths& paths) {
  return {paths.configurationFile(), paths.tunnelEnvironmentFile(), paths.tunnelTokenFile(),
          quickTunnelURLFile(paths), managedServiceSourceCommitFile(paths)};
}

}  // namespace tessel::install
