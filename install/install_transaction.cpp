// The install transaction: one install of the Core's configuration inside one lifecycle
// operation, as the steps runWithinLifecycle lists, undone by recoverFromFailedInstall when a
// step after the snapshot fails.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/executor.h"
#include "base/async/run_and_wait.h"
#include "base/json.h"
#include "config/app_version.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/service/loopback_url.h"
#include "config/service/service_configuration.h"
#include "config/service/tunnel_token_store.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/info_plist.h"

namespace tessel::install {
namespace {

// Tolerances of the managed Tunnel and Core once the install enabled them.
constexpr double kTunnelProcessTimeoutSeconds = 10;
constexpr double kQuickAddressTimeoutSeconds = 35;
constexpr double kHealthAfterQuickAddressTimeoutSeconds = 30;

[[noreturn]] void fail(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

// The installed Core's loopback MCP address; none when the components make no URL.
std::optional<std::string> localMCPURL(const config::ServiceConfiguration& configuration) {
  return config::loopbackURL(configuration.healthHost(), configuration.port, "/mcp");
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

// What the caller validated for one install.
struct ValidatedInputs {
  const InstallRequest& request;
  const std::optional<std::string>& serverURL;
  const std::optional<std::string>& providedTunnelToken;
  const std::optional<std::string>& serverAPIBaseURL;
  const std::optional<std::string>& publicMCPEndpoint;
  const std::optional<std::string>& sourceCommit;
};

// The written configuration: parsed once from the bytes the install wrote, so that no later step
// reads kestrel.env again; none when those bytes hold no configuration the app can read.
using WrittenConfiguration = std::optional<config::ServiceConfiguration>;

// The steps of one install, each a member, over the runner and the lifecycle operation it runs
// in. runWithinLifecycle calls them in order and keeps the recovery record.
class InstallTransaction {
 public:
  InstallTransaction(InstallerRunner& runner, ValidatedInputs inputs, InstallerLifecycle& lifecycle)
      : runner_(runner), inputs_(inputs), lifecycle_(lifecycle), managed_(runner.isManaged()) {}

  // A token that only cloudflared.env holds is saved before anything can replace that file.
  void saveTokenOnlyCloudflaredEnvHolds() const {
    const config::TunnelTokenStore tokenStore{runner_.paths};
    if (std::optional<std::string> activeToken = tokenStore.activeTunnelToken()) {
      tokenStore.persist(*activeToken);
    }
  }

  // The agents' registrations and the managed files as the install found them. Nothing has
  // changed yet, so a failure here needs no recovery.
  RecoveryRecord recordStateBeforeInstall() const {
    RecoveryRecord record;
    services::ServiceStatus coreStatus = runner_.service->status();
    record.coreWasRegistered = coreStatus.coreRegistered;
    record.coreAwaitedApproval = coreStatus.requiresApproval;
    record.tunnelWasRegistered = runner_.service->tunnelStatus().registered;
    record.snapshot = runner_.snapshotManagedFiles();
    return record;
  }

  void stopServices(const RecoveryRecord& record) {
    lifecycle_.setTunnelEnabledWithinLifecycle(false);
    if (record.coreWasRegistered || record.coreAwaitedApproval) lifecycle_.stopWithinLifecycle();
  }

  // Rendered from the snapshot's bytes of kestrel.env, so that a restore writes back exactly the
  // text this install started from.
  PreparedConfiguration prepareConfiguration(const RecoveryRecord& record) const {
    return runner_.prepareConfiguration(inputs_.request, inputs_.serverURL, inputs_.serverAPIBaseURL,
                                        inputs_.publicMCPEndpoint, inputs_.providedTunnelToken,
                                        std::optional<std::optional<std::string>>(record.snapshot.front().data));
  }

  // The files written, the Core's Skills bootstrapped and, in managed mode, the tunnel component
  // installed, all on the background pool.
  WrittenConfiguration writeConfiguration(const PreparedConfiguration& prepared) const {
    base::runAndWait([&runner = runner_, prepared, managed = managed_] {
      runner.writePreparedConfiguration(prepared);
      runner.bootstrapCoreSkills();
      if (managed) runner.prepareCloudflaredComponent();
    });
    return config::ServiceConfiguration::fromText(prepared.environment);
  }

  void startCore() {
    if (managed_) {
      lifecycle_.ensureCoreReadyWithinLifecycle(false);
    } else {
      lifecycle_.startWithinLifecycle(false);
    }
  }

  // Managed mode: the loopback endpoint is the managed Core's and takes exactly the new key.
  void verifyLocalMCP(const WrittenConfiguration& written, const std::string& accessKey) const {
    if (!managed_) return;
    if (!written) fail(kLocalMCPConfigurationUnreadableAfterSave);
    runner_.verifyLocalMCP(*written, accessKey);
  }

  // Any mode but local: the Tunnel agent registered. A managed Tunnel must run steadily, after
  // one restart at most; a plain one that does not register is only logged.
  void enableTunnel() {
    if (inputs_.request.mode == config::TunnelMode::local) return;
    if (!managed_) {
      try {
        lifecycle_.setTunnelEnabledWithinLifecycle(true);
      } catch (...) {
        runner_.log->log(config::formatMessage(kLogPlainTunnelRegistrationIncomplete,
                                               {base::describeException(std::current_exception())}));
      }
      return;
    }
    lifecycle_.setTunnelEnabledWithinLifecycle(true);
    if (runner_.service->waitForTunnelProcess(kTunnelProcessTimeoutSeconds)) return;
    lifecycle_.restartTunnelWithinLifecycle();
    if (!runner_.service->waitForTunnelProcess(kTunnelProcessTimeoutSeconds)) fail(kTunnelNotRunningReliably);
  }

  // The typed origin in named mode, the Tunnel's quick address in quick mode (waited for, and
  // the Core healthy after it, in managed mode), empty in local mode.
  std::string publicURL(const WrittenConfiguration& written) const {
    if (inputs_.request.mode == config::TunnelMode::named) return inputs_.serverURL.value_or("");
    if (inputs_.request.mode != config::TunnelMode::quick) return "";
    if (!managed_) return runner_.currentQuickTunnelURL().value_or("");
    // The wait moves its polling onto the background pool itself.
    std::string address = runner_.waitForQuickTunnelURL(kQuickAddressTimeoutSeconds);
    if (!written || !runner_.service->waitForHealth(*written, kHealthAfterQuickAddressTimeoutSeconds)) {
      fail(kQuickAddressButCoreUnhealthy);
    }
    return address;
  }

  static std::string finalLocalMCPURL(const WrittenConfiguration& written) {
    std::optional<std::string> url = written ? localMCPURL(*written) : std::nullopt;
    if (!url) fail(kFinalLocalMCPAddressUnreadable);
    return *url;
  }

  void recordSourceCommit() const {
    if (inputs_.sourceCommit) runner_.recordManagedServiceSourceCommit(*inputs_.sourceCommit);
  }

  InstallResult result(const PreparedConfiguration& prepared, const std::string& localURL,
                       const std::string& publicURL) const {
    return InstallResult{
        .schemaVersion = 1,
        .ok = true,
        .version = bundleVersion(runner_.paths),
        .healthy = true,
        .localMCPURL = localURL,
        .tunnelMode = std::string(config::rawValue(inputs_.request.mode)),
        .publicURL = publicURL,
        .publicMCPURL = publicMCPURL(inputs_.publicMCPEndpoint, publicURL),
        .authToken = prepared.authToken,
        .oauthPassword = prepared.oauthPassword,
    };
  }

 private:
  InstallerRunner& runner_;
  const ValidatedInputs inputs_;
  InstallerLifecycle& lifecycle_;
  const bool managed_;
};

}  // namespace

InstallResult InstallerRunner::runWithinLifecycle(const InstallRequest& request,
                                                  const std::optional<std::string>& serverURL,
                                                  const std::optional<std::string>& providedTunnelToken,
                                                  const std::optional<std::string>& serverAPIBaseURL,
                                                  const std::optional<std::string>& publicMCPEndpoint,
                                                  const std::optional<std::string>& sourceCommit,
                                                  InstallerLifecycle& lifecycle) {
  InstallTransaction install(
      *this, {request, serverURL, providedTunnelToken, serverAPIBaseURL, publicMCPEndpoint, sourceCommit},
      lifecycle);
  install.saveTokenOnlyCloudflaredEnvHolds();
  RecoveryRecord record = install.recordStateBeforeInstall();

  std::exception_ptr installError;
  try {
    install.stopServices(record);
    record.migration = service->beginLegacyMigration();
    const PreparedConfiguration prepared = install.prepareConfiguration(record);
    const WrittenConfiguration written = install.writeConfiguration(prepared);
    install.startCore();
    install.verifyLocalMCP(written, prepared.authToken);
    install.enableTunnel();
    const std::string publicURL = install.publicURL(written);
    const std::string localURL = InstallTransaction::finalLocalMCPURL(written);
    install.recordSourceCommit();
    if (record.migration) record.migration->commit();
    return install.result(prepared, localURL, publicURL);
  } catch (...) {
    installError = std::current_exception();
  }
  recoverFromFailedInstall(installError, record, lifecycle);
}

}  // namespace tessel::install
