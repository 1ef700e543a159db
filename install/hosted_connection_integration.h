#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

#include "config/app_paths.h"
#include "config/host_configuration.h"
#include "net/url_session_mcp_http_client.h"
#include "platform/environment.h"
#include "platform/system_log.h"
#include "services/mcp_http_client.h"
#include "services/service_controller.h"

namespace tessel::install {

// What one hosted install is asked to publish. The credential is a secret: PrintTo masks it.
struct HostedConnectionTransactionInput {
  // The public MCP endpoint exactly as configure received it.
  std::string publicEndpoint;
  // Its origin, as HostedConnectionIntegration::publicOrigin derives it.
  std::string publicOrigin;
  // The server API base URL as configure received it.
  std::string serverAPIBaseURL;
  // The named tunnel's credential, untrimmed; blank asks the install to reuse its saved token.
  std::string tunnelCredential;

  bool operator==(const HostedConnectionTransactionInput&) const = default;
};
void PrintTo(const HostedConnectionTransactionInput& input, std::ostream* out);

// Publishes the local Core under a public MCP endpoint served by a named tunnel, in one call:
// the named-mode install, the access key read back, the public endpoint verified from outside,
// a pending Skill migration finalised. Also reports the stored endpoint with its reachability.
//
// Every collaborator is a field the integration calls through; the constructors bind the
// defaults over the environment, and a test may replace any of them before calling. The defaults capture the paths, the
// controller and the log, never the integration itself. Holds no other state; calls may overlap,
// and only their service changes are serialised (by the controller's lifecycle coordinator).
class HostedConnectionIntegration {
 public:
  // The running app's integration in `environment`: the runtime context's paths
  // (config::AppPaths::live()), a controller of its own (with its own coordinator) on the
  // environment, and a public client with the system's CA store.
  explicit HostedConnectionIntegration(platform::Environment environment);
  // An integration for `paths` in `environment`, whose public client trusts and routes as
  // `publicClientOptions` say (a test CA, CONNECT_TO entries). The environment's main bundle
  // stands for the running app: the controller expects that bundle's Core version, and
  // TesselSourceCommit comes from its Info.plist at each install.
  HostedConnectionIntegration(config::AppPaths paths, platform::Environment environment,
                              net::URLSessionOptions publicClientOptions = {});
  HostedConnectionIntegration(const HostedConnectionIntegration&) = delete;
  HostedConnectionIntegration& operator=(const HostedConnectionIntegration&) = delete;

  // ---- The collaborators (hosted_connection_integration.cpp binds the defaults).

  // The named-mode install of `input`; its result is dropped, its error passed on unchanged.
  // Default: InstallerRunner::run on a fresh runner over the controller.
  std::function<void(const HostedConnectionTransactionInput&)> runManagedTransaction;
  // Finalises a pending Skill migration. Default: a fresh runner's
  // finalizeTesselSkillMigrationAfterHealthyService.
  std::function<void()> finalizeSkillMigration;
  // The access key of kestrel.env. Default: loadStoredAccessKey of the paths' kestrel.env.
  std::function<std::string()> loadAccessKey;
  // The stored host configuration. Default: loadStoredHostConfiguration of kestrel.env.
  std::function<std::optional<config::KestrelHostConfiguration>()> loadCurrentHostConfiguration;
  // Unregisters the Tunnel agent. Default: the controller's setTunnelEnabled(false).
  std::function<void()> disableTunnel;
  // Every public request. Default: a URLSessionMCPHTTPClient (TLS verified, no proxy, no
  // redirect followed).
  std::shared_ptr<services::MCPHTTPClient> publicHTTPClient;
  // The pause between readiness probes. Default: 0.5 s on the environment's clock; throws
  // base::CancellationError when `stop` is requested first.
  std::function<void(std::stop_token stop)> waitBeforePublicRetry;
  // Where a tolerated failure is written (a Skill finalisation that failed); default the
  // environment's log.
  std::shared_ptr<platform::SystemLog> log;

  // The paths every default reads and installs under.
  const config::AppPaths paths;
  // The controller of the default transaction, finalisation and Tunnel switch-off.
  const std::shared_ptr<services::ServiceController> controller;

  // ---- The hosted connection (hosted_connection_integration.cpp).

  // Derives the origin, runs the install, reads the access key, verifies the public endpoint,
  // finalises the Skill migration and returns the key. After a successful install, a failure
  // to read the key or to verify first unregisters the Tunnel agent (whose own failure then
  // replaces the cause). A failed finalisation is only logged.
  std::string configure(const std::string& serverAPIBaseURL, const std::string& publicEndpoint,
                        const std::string& tunnelCredential, std::stop_token stop = {});

  // ---- Stored host configuration (host_configuration_store.cpp).

  // The stored endpoint and key with `connected` when one keyed probe answers 202, `unavailable`
  // for any other answer or failure; none, without a request, when there is no kestrel.env.
  // Throws loadCurrentHostConfiguration's error, and base::CancellationError when stopped.
  std::optional<config::KestrelHostConfiguration> currentHostConfiguration(std::stop_token stop = {});

  // The origin of an https endpoint whose path is exactly /mcp: scheme, host and port exactly as
  // typed, no trailing "/". Throws ValidationError kPublicEndpointInvalid for anything else, and
  // kCannotDerivePublicOrigin when no origin can be rendered.
  static std::string publicOrigin(const std::string& publicEndpoint);
  // The hosted configuration kept in `file` (a kestrel.env), with `unavailable`; none when no
  // file exists there. Throws ValidationError kHostConfigurationInvalid when the file cannot be
  // read, is not UTF-8, lacks the endpoint or a valid configuration, has an empty access key or
  // an OAuth password other than it, or a server URL other than the endpoint's origin; and
  // publicOrigin's error for a bad stored endpoint.
  static std::optional<config::KestrelHostConfiguration> loadStoredHostConfiguration(
      const std::filesystem::path& file);
  // The access key of the kestrel.env in `file`, unchanged. Throws ValidationError
  // kCannotReadAccessKey when the configuration cannot be loaded or its key is empty.
  static std::string loadStoredAccessKey(const std::filesystem::path& file);

  // ---- Public endpoint verification (public_endpoint_verification.cpp). Each throws a
  // ---- ValidationError with its looked-up message, or base::CancellationError when stopped.

  // Readiness, the keyed probe, /healthz, then the two discovery documents, in that order.
  void verifyPublicEndpoint(const std::string& publicEndpoint, const std::string& publicOrigin,
                            const std::string& accessKey, std::stop_token stop = {});
  // Up to 20 unkeyed probes until one answers 401, with waitBeforePublicRetry between them;
  // 502, 503, 504, 530 and failed probes are retried.
  void waitForPublicMCPReadiness(const std::string& url, std::stop_token stop = {});
  // One probe (8 s) through publicHTTPClient; every failure but cancellation becomes
  // kCannotCompletePublicMCPVerification.
  int mcpStatus(const std::string& url, const std::optional<std::string>& accessKey,
                std::stop_token stop = {});
  // `origin` with its path replaced by `path`; kCannotGenerateOAuthMetadataURL when none can be
  // formed.
  static std::string metadataURL(const std::string& origin, const std::string& path);
  // The body of a 200 answer to GET `url` (8 s, only "Accept: application/json");
  // kPublicOAuthMetadataRequestFailed for any other status.
  std::string metadata(const std::string& url, std::stop_token stop = {});
  // Sends `request` through publicHTTPClient and returns the answer when it is for the request's
  // URL (kPublicVerificationInvalidResponse otherwise); a transport failure becomes
  // kCannotCompletePublicVerification.
  services::MCPHTTPResponse publicData(const services::MCPHTTPRequest& request,
                                       std::stop_token stop = {});

};

}  // namespace tessel::install
