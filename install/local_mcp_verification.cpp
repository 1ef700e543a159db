// The installer's proof that the Core's loopback MCP endpoint is the managed Core's and guards
// itself with the access key.
#include <optional>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/service/loopback_url.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/mcp_probe.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

// Every loopback probe gives up after this long.
constexpr double kLocalProbeTimeoutSeconds = 5;

[[noreturn]] void fail(std::string_view text) { throw config::ValidationError(config::L10n::text(text)); }

[[noreturn]] void failWithStatus(std::string_view text, int status) {
  throw config::ValidationError(config::formatMessage(config::L10n::text(text), {std::to_string(status)}));
}

// http://127.0.0.1:<port>/mcp, only for a Core configured to listen on 127.0.0.1 exactly: a
// wildcard or a name would let another address answer for the Core.
std::string verificationURL(const config::ServiceConfiguration& configuration) {
  if (configuration.host != config::kLoopbackHost) fail(kLocalMCPAddressUnavailable);
  std::optional<std::string> url = config::loopbackURL(config::kLoopbackHost, configuration.port, "/mcp");
  if (!url) fail(kLocalMCPAddressUnavailable);
  return *url;
}

}  // namespace

void InstallerRunner::verifyLocalMCP(const config::ServiceConfiguration& configuration,
                                     const std::string& accessKey, std::stop_token stop) {
  const std::string url = verificationURL(configuration);
  service->validateCoreListenerOwnership(configuration, stop);
  if (int status = localMCPStatus(url, std::nullopt, stop); status != 401) {
    failWithStatus(kLocalMCPAcceptedUnauthenticated, status);
  }
  // The listener may have changed hands while the first probe ran; the key goes out only to the
  // managed Core.
  service->validateCoreListenerOwnership(configuration, stop);
  if (int status = localMCPStatus(url, accessKey, stop); status != 202) {
    failWithStatus(kLocalMCPAccessKeyRejected, status);
  }
}

int InstallerRunner::localMCPStatus(const std::string& url, const std::optional<std::string>& accessKey,
                                    std::stop_token stop) {
  try {
    return mcpAuthenticationStatus(url, accessKey, kLocalProbeTimeoutSeconds, *localMCPHTTPClient, stop);
  } catch (const base::CancellationError&) {
    throw;
  } catch (...) {
    if (stop.stop_requested()) throw base::CancellationError();
    fail(kLocalMCPUnreachable);
  }
}

void InstallerRunner::verifyInstalledTesselLocalMCP(std::stop_token stop) {
  if (!isManaged()) fail(kLocalMCPConfigurationUnreadable);
  auto configuration = config::ServiceConfiguration::load(paths.configurationFile());
  if (!configuration || configuration->authToken.empty()) fail(kLocalMCPConfigurationUnreadable);
  verifyLocalMCP(*configuration, configuration->authToken, std::move(stop));
}

}  // namespace tessel::install
