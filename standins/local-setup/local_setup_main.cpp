// tessel-local-setup <app bundle>: stands for the hosted account flow, which the app itself does
// not build, on a home of its own (HOME): the first time (no kestrel.env yet) it configures the
// bundle's Core there in local mode through the real installer. It then prints the pid of the
// home's tessel-launchd, when one runs, on a line "tessel-launchd pid N", for the caller that
// stops it. Never prints a secret.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/app_paths.h"
#include "config/deployment_metadata.h"
#include "config/product_identity.h"
#include "install/installer_runner.h"
#include "install/service_controller_installer.h"
#include "platform/environment.h"
#include "platform/home_folder.h"
#include "platform/service_management.h"
#include "services/service_controller.h"

namespace {

using namespace tessel;
namespace fs = std::filesystem;

constexpr int kExitUsage = 64;

void configureLocally(const config::AppPaths& paths, const platform::Environment& environment) {
  config::TesselDeploymentMetadata record =
      config::TesselDeploymentMetadata::parse(environment.mainBundle->infoDictionary());
  auto controller = services::makeServiceController(paths, environment);
  install::InstallerRunner installer(install::makeServiceControllerInstallerService(controller));
  install::InstallRequest request;
  request.mode = config::TunnelMode::local;
  install::InstallResult result = installer.run(request, record.serverOrigin.text,
                                                record.serverOrigin.text + "/mcp",
                                                record.sourceCommit);
  std::printf("tessel-local-setup: the Core answers at %s (version %s)\n",
              result.localMCPURL.c_str(), result.version.c_str());
}

std::optional<long> launchdPid(const fs::path& home) {
  std::ifstream file(platform::LaunchdStateFolder::forHome(home).pidFile());
  long pid = 0;
  if (file >> pid && pid > 0) return pid;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessel-local-setup <app bundle>\n");
    return kExitUsage;
  }
  const fs::path bundle = fs::absolute(argv[1]);
  const fs::path home = platform::homeFolder();
  try {
    platform::Environment environment = platform::Environment::live(bundle);
    std::optional<config::DesktopProductIdentity> identity =
        config::DesktopProductIdentity::forBundle(environment.mainBundle->bundleIdentifier(), {});
    if (!identity) {
      std::fprintf(stderr, "tessel-local-setup: %s is not a Tessel bundle\n", bundle.c_str());
      return 1;
    }
    config::AppPaths paths{home, bundle, *identity};
    if (fs::exists(paths.configurationFile())) {
      std::printf("tessel-local-setup: the Core is already set up in %s\n", home.c_str());
    } else {
      std::printf("tessel-local-setup: setting the Core up in local mode in %s\n", home.c_str());
      std::fflush(stdout);
      configureLocally(paths, environment);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tessel-local-setup: %s\n", error.what());
    return 1;
  }
  if (std::optional<long> pid = launchdPid(home)) {
    std::printf("tessel-launchd pid %ld\n", *pid);
  }
  return 0;
}
