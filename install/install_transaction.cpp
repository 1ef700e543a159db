#include <exception>
#include <optional>
#include <string>

#include "base/async/executor.h"
#include "base/json.h"
#include "base/url.h"
#include "config/app_version.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/service/service_configuration.h"
#include "config/service/tunnel_token_store.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/info_plist.h"
#include "services/service_controller.h"

namespace tessel::install {
namespace {

// The installed Core's loopback MCP address; none when the components make no URL.
std::optional<std::string> localMCPURL(const config::ServiceConfiguration& configuration) {
  std::string host = configuration.healthHost();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string text = "http://" + host + ":" + std::to_string(configuration.port) + "/mcp";
  if (!base::parseUrl(text)) return std::nullopt;
  return text;
}

// The given endpoint, else the public address without its outer slashes followed by "/mcp",
// else empty.
std::string publicMCPURL(const std::optional<std::string>& publicMCPEndpoint, const std::string& publicURL) {
  if (publicMCPEndpoint) return *publicMCPEndpoint;
  if (publicURL.empty()) return "";
  std::size_t first = publicURL.find_first_not_of('/');
  std::string trimmed;
  if (first != std::string::npos) {
    trimmed = publicURL.substr(first, publicURL.find_last_not_of('/') - first + 1);
  }
  return trimmed + "/mcp";
}

// The release version of the runner's own bundle; an unreadable Info.plist shows as an unknown
// version, as it does for the running app.
std::string bundleVersion(const config::AppPaths& paths) {
  base::Json info = base::Json::object();
  try {
    info = platform::readInfoPlist(paths.appBundle / "Contents" / "Info.plist");
  } catch (const platform::PlistError&) {
  }
  return config::AppVersion::current(info);
}

}  // namespace

InstallResult InstallerRunner::runWithinLifecycle(const InstallRequest& request,
                                                  const std::optional<std::string>& serverURL,
                                                  const std::optional<std::string>& providedTunnelToken,
                                                  const std::optional<std::string>& serverAPIBaseURL,
                                                  const std::optional<std::string>& publicMCPEndpoint,
                                                  const std::optional<std::string>& sourceCommit,
                                                  InstallerLifecycle& lifecycle) {
  // 1. A token that only cloudflared.env holds is saved before anything can replace that file.
  const config::TunnelTokenStore tokenStore{paths};
  if (std::optional<std::string> activeToken = tokenStore.activeTunnelToken()) {
    tokenStore.persist(*activeToken);
  }

  RecoveryRecord record;
  // 2. and 3.
  services::ServiceStatus coreStatus = service->status();
  record.coreWasRegistered = coreStatus.coreRegistered;
  record.coreAwaitedApproval = coreStatus.requiresApproval;
  record.tunnelWasRegistered = service->tunnelStatus().registered;
  // 4. Nothing has changed yet, so a failure here needs no recovery.
  record.snapshot = snapshotManagedFiles();

  const bool managed = isManaged();
  std::exception_ptr installError;
  try {
    // 5. and 6.
    lifecycle.setTunnelEnabledWithinLifecycle(false);
    if (record.coreWasRegistered || record.coreAwaitedApproval) lifecycle.stopWithinLifecycle();

    // 7.
    record.migration = service->beginLegacyMigration();

    // 8. Rendered from the snapshot's bytes of kestrel.env, so that a restore writes back
    // exactly the text this install started from.
    PreparedConfiguration prepared =
        prepareConfiguration(request, serverURL, serverAPIBaseURL, publicMCPEndpoint, providedTunnelToken,
                             std::optional<std::optional<std::string>>(record.snapshot.front().data));

    // 9.
    services::ServiceController::runInBackground([this, prepared, managed] {
      writePreparedConfiguration(prepared);
      bootstrapCoreSkills();
      if (managed) prepareCloudflaredComponent();
    });

    // 10.
    if (managed) {
      lifecycle.ensureCoreReadyWithinLifecycle(false);
    } else {
      lifecycle.startWithinLifecycle(false);
    }

    // 11.
    if (managed) {
      std::optional<config::ServiceConfiguration> configuration =
          config::ServiceConfiguration::load(paths.configurationFile());
      if (!configuration) {
        throw config::ValidationError(config::L10n::text(kLocalMCPConfigurationUnreadableAfterSave));
      }
      verifyLocalMCP(*configuration, prepared.authToken);
    }

    // 12.
    if (request.mode != config::TunnelMode::local) {
      if (!managed) {
        try {
          lifecycle.setTunnelEnabledWithinLifecycle(true);
        } catch (...) {
          log->log(config::formatMessage(kLogPlainTunnelRegistrationIncomplete,
                                         {base::describeException(std::current_exception())}));
        }
      } else {
        lifecycle.setTunnelEnabledWithinLifecycle(true);
        if (!service->waitForTunnelProcess(10)) {
          lifecycle.restartTunnelWithinLifecycle();
          if (!service->waitForTunnelProcess(10)) {
            throw config::ValidationError(config::L10n::text(kTunnelNotRunningReliably));
          }
        }
      }
    }

    // 13.
    std::string publicURL;
    if (request.mode == config::TunnelMode::named) {
      publicURL = serverURL.value_or("");
    } else if (request.mode == config::TunnelMode::quick) {
      if (managed) {
        // The wait moves its polling onto the background pool itself.
        publicURL = waitForQuickTunnelURL(35);
        std::optional<config::ServiceConfiguration> configuration =
            config::ServiceConfiguration::load(paths.configurationFile());
        if (!configuration || !service->waitForHealth(*configuration, 30)) {
          throw config::ValidationError(config::L10n::text(kQuickAddressButCoreUnhealthy));
        }
      } else {
        publicURL = currentQuickTunnelURL().value_or("");
      }
    }

    // 14.
    std::optional<std::string> localURL;
    if (std::optional<config::ServiceConfiguration> configuration =
            config::ServiceConfiguration::load(paths.configurationFile())) {
      localURL = localMCPURL(*configuration);
    }
    if (!localURL) throw config::ValidationError(config::L10n::text(kFinalLocalMCPAddressUnreadable));

    // 15. to 17.
    std::string publicMCP = publicMCPURL(publicMCPEndpoint, publicURL);
    if (sourceCommit) recordManagedServiceSourceCommit(*sourceCommit);
    if (record.migration) record.migration->commit();

    // 18.
    InstallResult result;
    result.schemaVersion = 1;
    result.ok = true;
    result.version = bundleVersion(paths);
    result.healthy = true;
    result.localMCPURL = *localURL;
    result.tunnelMode = std::string(config::rawValue(request.mode));
    result.publicURL = publicURL;
    result.publicMCPURL = publicMCP;
    result.authToken = prepared.authToken;
    result.oauthPassword = prepared.oauthPassword;
    return result;
  } catch (...) {
    installError = std::current_exception();
  }
  recoverFromFailedInstall(installError, record, lifecycle);
}

}  // namespace tessel::install
