#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "config/product_identity.h"

namespace tessel::config {

// The variables naming the Core's work folder and its state folder to every run of its command
// line.
inline constexpr std::string_view kCoreWorkFolderVariable = "KESTREL_DEFAULT_DIR";
inline constexpr std::string_view kCoreStateFolderVariable = "KESTREL_HOME";

// The home folder, the app bundle and the product identity: the single source of every
// file-system location of the product. Each location appends components to `home` or
// `appBundle`; a trailing separator of either is ignored.
struct AppPaths {
  std::filesystem::path home;
  std::filesystem::path appBundle;
  DesktopProductIdentity productIdentity;

  bool operator==(const AppPaths&) const = default;

  // The running app's paths: the runtime context's home, the main bundle's path (empty when the
  // program runs outside a bundle) and DesktopProductIdentity::currentTessel().
  static AppPaths live();

  // home/Library/Application Support/<appSupportDirectoryName>: the private folder.
  std::filesystem::path applicationSupportDirectory() const;
  // home/Library/Logs/<logsDirectoryName>.
  std::filesystem::path logsDirectory() const;
  // home/<workDirectoryName>: the Core's work folder.
  std::filesystem::path workDirectory() const;
  // home/<stateDirectoryName>: the Core's hidden state folder.
  std::filesystem::path stateDirectory() const;

  // appBundle/Contents/MacOS/<displayName>: the app's own program, which CFBundleExecutable
  // names.
  std::filesystem::path mainExecutable() const;
  // appBundle/Contents/Helpers/kestrel.
  std::filesystem::path coreExecutable() const;
  // appBundle/Contents/Helpers/TesselCodingAgent.
  std::filesystem::path codingAgentHelperExecutable() const;
  // appBundle/Contents/Helpers/KestrelLoginHelper.
  std::filesystem::path loginHelperExecutable() const;
  // appBundle/Contents/Resources/core-skills (its index is manifest.json inside).
  std::filesystem::path coreSkillsDirectory() const;
  // appBundle/Contents/Library/LaunchAgents.
  std::filesystem::path agentDefinitionsDirectory() const;

  // The Core's configuration, kestrel.env in the private folder.
  std::filesystem::path configurationFile() const;
  // The tunnel mode file, cloudflared.env in the private folder.
  std::filesystem::path tunnelEnvironmentFile() const;
  // cloudflare-tunnel-token in the private folder.
  std::filesystem::path tunnelTokenFile() const;
  // quick-tunnel-url.txt in the private folder: the Core's tunnel writes a quick tunnel's public
  // address there and the installer reads it back.
  std::filesystem::path quickTunnelURLFile() const;
  // managed-service-source-commit in the private folder: the source commit of the bundle whose
  // Core was last installed or prepared.
  std::filesystem::path managedServiceSourceCommitFile() const;
  // runtime-product-surface-v2 in the private folder: the marker of a completed product-surface
  // preparation.
  std::filesystem::path productSurfaceMarkerFile() const;
  // skill-migration-finalize-ready.json in the private folder: the installer's receipt that the
  // Core's Skill migration finalisation reads.
  std::filesystem::path skillMigrationReceiptFile() const;
  // update-services.json in the private folder: the freeze record, which holds the Core locked
  // and idle while it exists.
  std::filesystem::path updateServiceStateFile() const;
  // migrations/skill-model-pending.json in the Core's state folder: the Core's own marker of a
  // pending Skill migration; the app only tests whether it exists.
  std::filesystem::path skillMigrationPendingMarker() const;
  // The relay device file, orrin/device.json in the Core's state folder (not the private one).
  std::filesystem::path orrinDeviceFile() const;

  // The two variables every run of the Core's command line receives: kCoreWorkFolderVariable
  // (the work folder) and kCoreStateFolderVariable (the state folder), as plain absolute paths
  // without a trailing separator.
  std::map<std::string, std::string> runtimeDirectoryEnvironment() const;
};

}  // namespace tessel::config
