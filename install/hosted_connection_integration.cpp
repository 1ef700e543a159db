/*
 * Carries out a hosted connection set-up from start to end: it derives the public origin, runs the
 * managed install, reads back the access key, verifies the public endpoint and then finalises the
 * Skill migration. Each step is a replaceable function that the constructor binds to the live
 * installer, controller, files and clock. The order matters: the key is read only after the
 * install has written the configuration, and the migration is finalised only after the endpoint
 * has answered. A failed verification turns the Tunnel off, while a failed finalisation is only
 * logged.
 */
#include "install/hosted_connection_integration.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "config/format.h"
#include "config/l10n.h"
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
  // A missing commit must not stop the install, so a property list error becomes nullopt; other
  // exceptions pass through.
  try {
    return base::stringMember(bundle.infoDictionary(), "TesselSourceCommit");
  } catch (const platform::PlistError&) {
    return std::nullopt;
  }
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
  // The bare throw needs an exception in flight: call this only from inside a catch block,
  // otherwise the program terminates.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// GoogleTest prints values through this function, so a failed expectation shows whether a
// credential was present but not the credential itself.
void PrintTo(const HostedConnectionTransactionInput& input, std::ostream* out) {
  *out << "HostedConnectionTransactionInput{publicEndpoint: \"" << input.publicEndpoint
       << "\", publicOrigin: \"" << input.publicOrigin << "\", serverAPIBaseURL: \""
       << input.serverAPIBaseURL << "\", tunnelCredential: "
       << (input.tunnelCredential.empty() ? "<empty>" : "<redacted>") << "}";
}

HostedConnectionIntegration::HostedConnectionIntegration(platform::Environment environment)
    : HostedConnectionIntegration(config::AppPaths::live(), std::move(environment)) {}

HostedConnectionIntegration::HostedConnectionIntegration(config::AppPaths paths,
                                                         platform::Environment environment,
                                                         net::URLSessionOptions publicClientOptions)
    : publicHTTPClient(
          std::make_shared<net::URLSessionMCPHTTPClient>(std::move(publicClientOptions))),
      log(environment.log),
      paths(std::move(paths)),
      controller(services::makeServiceController(this->paths, environment)) {
  // The functions below capture shared pointers and copies, not `this`, so they do not depend on
  // where this object lives. The bundle is held the same way because its commit is read at each
  // transaction, not here.
  std::shared_ptr<platform::MainBundle> bundle = environment.mainBundle;
  runManagedTransaction = [controller = controller, log = this->log,
                           bundle](const HostedConnectionTransactionInput& input) {
    // Hosted connections use named mode, for which prepareConfiguration demands a public address;
    // the origin serves as that address.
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
  waitBeforePublicRetry = [clock = environment.clock](std::stop_token stop) {
    // A false result means that the pause was cut short by the stop request; throwing ends the
    // retrying instead of starting another attempt at once.
    if (!clock->sleepFor(kPublicRetryPause, stop)) throw base::CancellationError();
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
    // Read back from the file and not taken from the caller, because the install may have kept an
    // existing key or generated a new one.
    accessKey = loadAccessKey();
    if (accessKey.empty()) throw config::ValidationError(config::L10n::text(kAccessKeyInvalid));
    verifyPublicEndpoint(publicEndpoint, origin, accessKey, stop);
  } catch (...) {
    // The configuration stays in named mode; only the Tunnel stops publishing it. A failure to
    // stop it propagates from here and replaces the cause.
    disableTunnel();
    // Rethrows the original exception with its type intact, so a cancellation still reaches the
    // caller as one, after the Tunnel has been turned off.
    throw;
  }

  try {
    finalizeSkillMigration();
  } catch (...) {
    // The connection is already installed and verified at this point, so the failure is logged and
    // the access key is still returned.
    log->log(config::formatMessage(kLogSkillMigrationRemainsPending, {currentErrorDescription()}));
  }
  return accessKey;
}

}  // namespace tessel::install
