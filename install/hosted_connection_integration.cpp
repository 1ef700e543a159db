#include "install/hosted_connection_integration.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/runtime_context.h"
#include "config/validation_error.h"
#include "install/installer_records.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/service_controller_installer.h"
#include "platform/info_plist.h"

namespace tessel::install {
namespace {

constexpr std::chrono::milliseconds kPublicRetryPause{500};

// TesselSourceCommit of the bundle's Info.plist when it is a string; an unreadable Info.plist
// has no commit either.
std::optional<std::string> sourceCommitOf(const platform::MainBundle& bundle) {
  try {
    return base::stringMember(bundle.infoDictionary(), "TesselSourceCommit");
  } catch (const platform::PlistError&) {
    return std::nullopt;
  }
}

// The running program's bundle: the runtime context's, else the one around the executable.
std::shared_ptr<platform::MainBundle> runningBundle() {
  auto context = config::currentRuntimeContext();
  if (context && context->bundle) return context->bundle;
  return platform::makeLiveMainBundle();
}

// A runner of its own for one call, over `controller`, as the installer is meant to be used.
InstallerRunner freshRunner(const std::shared_ptr<services::ServiceController>& controller,
                            const std::shared_ptr<platform::SystemLog>& log) {
  InstallerOptions options;
  options.log = log;
  return InstallerRunner(makeServiceControllerInstallerService(controller), std::move(options));
}

// The description of the exception in flight, for a log line.
std::string currentErrorDescription() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// The live platform with the bundle at `appBundle` as the running bundle too, so the controller
// expects the Core version of that bundle rather than of the calling program.
services::ServicePlatform platformOfBundle(const std::filesystem::path& appBundle) {
  services::ServicePlatform platform = services::ServicePlatform::live(appBundle);
  platform.mainBundle = platform::makeBundleAt(appBundle);
  return platform;
}

}  // namespace

void PrintTo(const HostedConnectionTransactionInput& input, std::ostream* out) {
  *out << "HostedConnectionTransactionInput{publicEndpoint: \"" << input.publicEndpoint
       << "\", publicOrigin: \"" << input.publicOrigin << "\", serverAPIBaseURL: \""
       << input.serverAPIBaseURL << "\", tunnelCredential: "
       << (input.tunnelCredential.empty() ? "<empty>" : "<redacted>") << "}";
}

HostedConnectionIntegration::HostedConnectionIntegration()
    : HostedConnectionIntegration(config::AppPaths::live(), services::ServicePlatform::live(),
                                  std::make_shared<net::URLSessionMCPHTTPClient>(), nullptr,
                                  runningBundle()) {}

HostedConnectionIntegration::HostedConnectionIntegration(
    config::AppPaths paths, net::URLSessionOptions publicClientOptions,
    std::shared_ptr<platform::SystemLog> log)
    : HostedConnectionIntegration(
          paths, platformOfBundle(paths.appBundle),
          std::make_shared<net::URLSessionMCPHTTPClient>(std::move(publicClientOptions)),
          std::move(log), platform::makeBundleAt(paths.appBundle)) {}

HostedConnectionIntegration::HostedConnectionIntegration(
    config::AppPaths paths, services::ServicePlatform platform,
    std::shared_ptr<services::MCPHTTPClient> publicClient, std::shared_ptr<platform::SystemLog> log,
    std::shared_ptr<platform::MainBundle> bundle)
    : publicHTTPClient(std::move(publicClient)),
      log(log ? std::move(log) : std::make_shared<platform::StandardSystemLog>()),
      paths(std::move(paths)),
      controller(services::makeServiceController(this->paths, nullptr, std::move(platform))) {
  runManagedTransaction = [controller = controller, log = this->log,
                           bundle](const HostedConnectionTransactionInput& input) {
    InstallRequest request{config::TunnelMode::named, input.publicOrigin, input.tunnelCredential};
    freshRunner(controller, log)
        .run(request, input.serverAPIBaseURL, input.publicEndpoint, sourceCommitOf(*bundle));
  };
  finalizeSkillMigration = [controller = controller, log = this->log] {
    freshRunner(controller, log).finalizeTesselSkillMigrationAfterHealthyService();
  };
  loadAccessKey = [file = this->paths.configurationFile()] { return loadStoredAccessKey(file); };
  loadCurrentHostConfiguration = [file = this->paths.configurationFile()] {
    return loadStoredHostConfiguration(file);
  };
  disableTunnel = [controller = controller] { controller->setTunnelEnabled(false); };
  waitBeforePublicRetry = [](std::stop_token stop) {
    base::SteadyClock clock;
    if (!clock.sleepFor(kPublicRetryPause, stop)) throw base::CancellationError();
  };
}

std::string HostedConnectionIntegration::configure(const std::string& serverAPIBaseURL,
                                                   const std::string& publicEndpoint,
                                                   const std::string& tunnelCredential,
                                                   std::stop_token stop) {
  std::string origin = publicOrigin(publicEndpoint);
  runManagedTransaction(
      HostedConnectionTransactionInput{publicEndpoint, origin, serverAPIBaseURL, tunnelCredential});

  std::string accessKey;
  try {
    accessKey = loadAccessKey();
    if (accessKey.empty()) throw config::ValidationError(config::L10n::text(kAccessKeyInvalid));
    verifyPublicEndpoint(publicEndpoint, origin, accessKey, stop);
  } catch (...) {
    // The configuration stays in named mode; only the Tunnel stops publishing it. A failure to
    // stop it propagates from here and replaces the cause.
    disableTunnel();
    throw;
  }

  try {
    finalizeSkillMigration();
  } catch (...) {
    log->log(config::formatMessage(kLogSkillMigrationRemainsPending, {currentErrorDescription()}));
  }
  return accessKey;
}

}  // namespace tessel::install
