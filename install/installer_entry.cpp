#include <optional>
#include <string>

#include "install/installer_runner.h"

namespace tessel::install {

InstallResult InstallerRunner::run(const InstallRequest& request,
                                   const std::optional<std::string>& tesselServerAPIBaseURL,
                                   const std::optional<std::string>& tesselPublicMCPEndpoint,
                                   const std::optional<std::string>& sourceCommit) {
  // Everything that can refuse the request runs here, on the caller's thread, so a refused
  // request never queues behind other service changes and leaves the machine untouched.
  std::optional<std::string> serverURL = request.validatedServerURL();
  std::optional<std::string> providedTunnelToken = request.validatedTunnelToken();
  std::optional<std::string> serverAPIBaseURL = validatedTesselServerAPIBaseURL(tesselServerAPIBaseURL);
  std::optional<std::string> publicMCPEndpoint = validatedTesselPublicMCPEndpoint(tesselPublicMCPEndpoint);
  validateBundledRuntime();
  service->validatePersistentAppLocation();

  return service->withLifecycleTransaction([&](InstallerLifecycle& lifecycle) {
    return runWithinLifecycle(request, serverURL, providedTunnelToken, serverAPIBaseURL,
                              publicMCPEndpoint, sourceCommit, lifecycle);
  });
}

}  // namespace tessel::install
