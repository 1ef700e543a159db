/*
 * Derives the product's file locations by appending fixed or identity-given names to the home
 * folder or the app bundle path. live() fills the three inputs from the running process; the other
 * methods are const, compute their result afresh from those fields and don't touch the disk.
 * Private files hang off applicationSupportDirectory() and the Core's own records off
 * stateDirectory(), so a change to either base moves everything below it.
 */
#include "config/app_paths.h"

#include "config/runtime_context.h"

namespace tessel::config {
namespace {

// "/h/" and "/h" must give the same locations, so trailing separators are dropped first.
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& folder) {
  // The size check keeps the root: "/h//" becomes "/h", while "/" stays "/" and an empty path
  // stays empty.
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

AppPaths AppPaths::live() {
  auto context = currentRuntimeContext();
  AppPaths paths;
  paths.home = currentHomeFolder();
  // With an empty bundle path the bundle locations come out relative, such as
  // "Contents/Helpers/kestrel", and so resolve against the working directory.
  if (context && context->bundle) paths.appBundle = context->bundle->bundlePath().value_or("");
  paths.productIdentity = DesktopProductIdentity::currentTessel();
  return paths;
}

// The identity's folder names must be relative, because operator/ drops the whole left side when
// its right operand is absolute.
std::filesystem::path AppPaths::applicationSupportDirectory() const {
  return withoutTrailingSeparator(home) / "Library" / "Application Support" /
         productIdentity.appSupportDirectoryName;
}

std::filesystem::path AppPaths::logsDirectory() const {
  return withoutTrailingSeparator(home) / "Library" / "Logs" / productIdentity.logsDirectoryName;
}

std::filesystem::path AppPaths::workDirectory() const {
  return withoutTrailingSeparator(home) / productIdentity.workDirectoryName;
}

std::filesystem::path AppPaths::stateDirectory() const {
  return withoutTrailingSeparator(home) / productIdentity.stateDirectoryName;
}

// The file name follows the identity's display name, unlike the helpers below, whose names are the
// same for every identity.
std::filesystem::path AppPaths::mainExecutable() const {
  return withoutTrailingSeparator(appBundle) / "Contents" / "MacOS" / productIdentity.displayName;
}

std::filesystem::path AppPaths::coreExecutable() const {
  return withoutTrailingSeparator(appBundle) / "Contents" / "Helpers" / "kestrel";
}

std::filesystem::path AppPaths::codingAgentHelperExecutable() const {
  return withoutTrailingSeparator(appBundle) / "Contents" / "Helpers" / "TesselCodingAgent";
}

std::filesystem::path AppPaths::loginHelperExecutable() const {
  return withoutTrailingSeparator(appBundle) / "Contents" / "Helpers" / "KestrelLoginHelper";
}

std::filesystem::path AppPaths::coreSkillsDirectory() const {
  return withoutTrailingSeparator(appBundle) / "Contents" / "Resources" / "core-skills";
}

std::filesystem::path AppPaths::agentDefinitionsDirectory() const {
  return withoutTrailingSeparator(appBundle) / "Contents" / "Library" / "LaunchAgents";
}

std::filesystem::path AppPaths::configurationFile() const {
  return applicationSupportDirectory() / "kestrel.env";
}

std::filesystem::path AppPaths::tunnelEnvironmentFile() const {
  return applicationSupportDirectory() / "cloudflared.env";
}

std::filesystem::path AppPaths::tunnelTokenFile() const {
  return applicationSupportDirectory() / "cloudflare-tunnel-token";
}

std::filesystem::path AppPaths::quickTunnelURLFile() const {
  return applicationSupportDirectory() / "quick-tunnel-url.txt";
}

std::filesystem::path AppPaths::managedServiceSourceCommitFile() const {
  return applicationSupportDirectory() / "managed-service-source-commit";
}

std::filesystem::path AppPaths::productSurfaceMarkerFile() const {
  return applicationSupportDirectory() / "runtime-product-surface-v2";
}

std::filesystem::path AppPaths::updateServiceStateFile() const {
  return applicationSupportDirectory() / "update-services.json";
}

std::filesystem::path AppPaths::skillMigrationReceiptFile() const {
  return applicationSupportDirectory() / "skill-migration-finalize-ready.json";
}

std::filesystem::path AppPaths::skillMigrationPendingMarker() const {
  return stateDirectory() / "migrations" / "skill-model-pending.json";
}

std::filesystem::path AppPaths::orrinDeviceFile() const {
  return stateDirectory() / "orrin" / "device.json";
}

// The values come from the same two methods that give the app its own paths, so the Core and the
// app agree on both folders. With home "/h/" and a work folder name "w" the first value is "/h/w".
std::map<std::string, std::string> AppPaths::runtimeDirectoryEnvironment() const {
  return {{std::string(kCoreWorkFolderVariable), workDirectory().string()},
          {std::string(kCoreStateFolderVariable), stateDirectory().string()}};
}

}  // namespace tessel::config
